#include "common/gui_utils.h"

#include <QApplication>
#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QColor>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace tovrax {

HtmlDelegate::HtmlDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void HtmlDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);

    painter->save();

    QTextDocument doc;
    doc.setDefaultFont(opt.font);
    doc.setHtml(opt.text);

    // The style draws background, selection and focus; the document draws the text.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    const qreal offset = (text_rect.height() - doc.size().height()) / 2.0;
    painter->translate(text_rect.left(), text_rect.top() + offset);
    doc.drawContents(painter);

    painter->restore();
}

QSize HtmlDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant own = index.data(Qt::SizeHintRole);
    if (own.isValid())
        return own.toSize();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);

    QTextDocument doc;
    doc.setDefaultFont(opt.font);
    doc.setHtml(opt.text);
    return QSize(static_cast<int>(doc.idealWidth()), static_cast<int>(doc.size().height()) + 4);
}

namespace {

QScreen* screen_at(const QWidget* window, const QPoint& pos) {
    if (QScreen* screen = QGuiApplication::screenAt(pos))
        return screen;
    if (QScreen* screen = window->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

// The top-left corner that keeps a frame of this size inside the area, as close to pos
// as it can. Right and bottom first, so that a window larger than the screen keeps its
// top-left corner (title bar, first rows) in view.
QPoint clamp_into(const QPoint& pos, const QSize& size, const QRect& area) {
    return QPoint(std::max(std::min(pos.x(), area.x() + area.width() - size.width()), area.x()),
                  std::max(std::min(pos.y(), area.y() + area.height() - size.height()), area.y()));
}

// Once the window is shown its frame (title bar, borders) and where the platform really
// put it are known: shift it by what still sticks out.
class OnScreenKeeper : public QObject {
public:
    OnScreenKeeper(QWidget* window, const QPoint& wanted, const QPoint& requested)
        : QObject(window), _wanted(wanted), _requested(requested) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            window->removeEventFilter(this);
            // After the show has been handled: a move from inside it does not stick.
            QTimer::singleShot(0, this, [this, window] {
                if (QScreen* screen = screen_at(window, _wanted)) {
                    const QRect frame = window->frameGeometry();
                    const QPoint place = clamp_into(frame.topLeft(), frame.size(), screen->availableGeometry());
                    if (place != frame.topLeft())
                        window->move(_requested + (place - frame.topLeft()));
                }
                deleteLater();
            });
        }
        return false;
    }

private:
    QPoint _wanted;
    QPoint _requested;
};

// Watches every widget of a dialog for children polished into it (a widget is polished
// before it can be shown or take the focus), so that buttons made after the dialog was set
// up follow the same rule; and for Enter in its spin boxes.
class AcceptButtonGuard : public QObject {
public:
    static constexpr const char* NAME = "accept_button_guard";

    explicit AcceptButtonGuard(QDialog* dialog) : QObject(dialog) { setObjectName(QLatin1String(NAME)); }

    QPointer<QPushButton> accept;

    // The widget and what it holds, up to the windows inside it: a form opened from the
    // dialog has its own accept button.
    void cover(QWidget* widget) {
        QWidget* dialog = static_cast<QWidget*>(parent());
        if (widget->window() != dialog)
            return;
        watch(widget);
        for (QWidget* child : widget->findChildren<QWidget*>())
            if (child->window() == dialog)
                watch(child);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            return _button_enter(watched, key) || _spin_box_enter(watched, key);
        }
        // A child added while it is still being made is seen again once it is polished;
        // one that was polished elsewhere is covered when it arrives.
        if (event->type() == QEvent::ChildPolished || event->type() == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child && child->isWidgetType()) {
                auto* widget = static_cast<QWidget*>(child);
                if (event->type() == QEvent::ChildPolished || widget->testAttribute(Qt::WA_WState_Polished))
                    cover(widget);
            }
        }
        return false;
    }

private:
    // Enter on a focused button that is not the accept button: Qt would hand it to the
    // dialog, which presses the accept button, so a user who tabbed to キャンセル would
    // accept. It does nothing instead; Space still presses the focused button.
    bool _button_enter(QObject* watched, QKeyEvent* event) {
        auto* button = qobject_cast<QPushButton*>(watched);
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        return button && button != accept && enter;
    }

    // Enter in a spin box sends its value again even when nothing changed, and an editor
    // that writes at once takes that for an edit. Here it only settles typed text (as
    // leaving the box does), then goes on to the dialog like Enter in any other field.
    bool _spin_box_enter(QObject* watched, QKeyEvent* event) {
        auto* spin = qobject_cast<QAbstractSpinBox*>(watched);
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (!spin || !enter || modifiers != Qt::NoModifier)
            return false;
        spin->interpretText();
        if (auto* dialog = qobject_cast<QDialog*>(parent()))
            QCoreApplication::sendEvent(dialog, event);
        return true;
    }

    void watch(QWidget* widget) {
        if (auto* button = qobject_cast<QPushButton*>(widget); button && button != accept) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
        // Installing again only moves the filter to the front.
        widget->installEventFilter(this);
    }
};

}  // namespace

void set_accept_button(QDialog* dialog, QPushButton* accept) {
    if (!dialog)
        return;
    auto* guard = static_cast<AcceptButtonGuard*>(
        dialog->findChild<QObject*>(QLatin1String(AcceptButtonGuard::NAME), Qt::FindDirectChildrenOnly));
    if (!guard)
        guard = new AcceptButtonGuard(dialog);
    guard->accept = accept;
    guard->cover(dialog);
    if (accept) {
        accept->setAutoDefault(true);
        accept->setDefault(true);
    }
}

void move_onto_screen(QWidget* window, const QPoint& global_pos) {
    if (!window)
        return;
    QPoint pos = global_pos;
    if (QScreen* screen = screen_at(window, global_pos))
        pos = clamp_into(global_pos, window->frameGeometry().size(), screen->availableGeometry());
    window->move(pos);
    if (!window->isVisible())
        window->installEventFilter(new OnScreenKeeper(window, global_pos, pos));
}

QString html_color(const QString& color, const QString& fallback) {
    const QColor c(color);
    return c.isValid() ? c.name() : fallback;
}

QColor record_color(const QString& text, const QColor& fallback) {
    if (text.size() != 4 && text.size() != 7)
        return fallback;
    if (text.at(0) != QLatin1Char('#'))
        return fallback;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return fallback;
    }
    const QColor color(text);
    return color.isValid() ? color : fallback;
}

QString record_color_name(const QString& text, const QString& fallback) {
    return record_color(text, QColor(fallback)).name();
}

QPixmap create_color_square_pixmap(const QString& color, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(QColor(color));
    return pixmap;
}

}  // namespace tovrax
