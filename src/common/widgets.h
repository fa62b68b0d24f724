#pragma once
// Widgets shared by the editors: a clickable colour label, the colour picker with its
// history of recent colours, the preview of a train type's line and a collapsible section.

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QFrame;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QVBoxLayout;

namespace tovrax {

class AppSettings;

class ClickableColorLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableColorLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The recent colours live in the settings store and are shared by every picker; a picker
// rebuilds its own row when it is built and when it applies a colour itself.
class ColorPickerWidget : public QWidget {
    Q_OBJECT
public:
    explicit ColorPickerWidget(const QString& default_color = QStringLiteral("#333333"), QWidget* parent = nullptr);
    ~ColorPickerWidget() override;

    // Shows the colour without telling anyone: editors call it when they load a record.
    void set_color(const QString& color);
    QString get_color() const;
    void refresh_history();

signals:
    // Only for a colour the user picked.
    void colorChanged(const QString& color);

private:
    void _on_pick_clicked();
    void _on_swatch_clicked(const QString& color);
    void _apply_color(const QString& color);

    std::unique_ptr<AppSettings> settings;
    QString current_color;
    ClickableColorLabel* color_square = nullptr;
    QPushButton* color_button = nullptr;
    QFrame* history_frame = nullptr;
    QHBoxLayout* swatch_layout = nullptr;
};

class LineSampleWidget : public QWidget {
    Q_OBJECT
public:
    explicit LineSampleWidget(QWidget* parent = nullptr);

    void set_line_properties(const QString& color, const QString& weight, const QString& style);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString line_color = QStringLiteral("#333333");
    QString line_weight = QStringLiteral("normal");
    QString line_style = QStringLiteral("solid");
};

class AccordionWidget : public QWidget {
    Q_OBJECT
public:
    explicit AccordionWidget(const QString& title = QString(), QWidget* parent = nullptr);

    void set_title(const QString& title);
    QString title() const;
    // The previous content widget is deleted by the event loop, never at once: the call
    // may come from inside one of its own handlers.
    void set_content_widget(QWidget* widget);
    void set_content_layout(QLayout* layout);
    void toggle();
    void set_expanded(bool expanded);
    bool is_expanded() const;

signals:
    void toggled(bool expanded);

private:
    void _update_arrow();

    QVBoxLayout* main_layout = nullptr;
    QPushButton* header_button = nullptr;
    QString _title;
    QWidget* content_widget = nullptr;
    bool expanded = false;
};

}  // namespace tovrax
