#pragma once
// One train with the trains that continue it and that it continues (up to five links
// either way): one table per train, in order of their first times, with links between.

#include "core/project.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

class QCheckBox;
class QTextBrowser;

namespace tovrax {

struct RelatedTrain {
    QString route_id;
    QString direction;
    QString train_id;
    std::optional<std::int64_t> first_time;  // seconds; nothing sorts last
    QString train_number;
    QString train_type_id;
    std::optional<std::int64_t> named_train_number;
};

// The name of a train's table anchor: "train_", route id, direction and train id joined
// by "_", each part percent-encoded.
QString train_detail_anchor(const QString& route_id, const QString& direction, const QString& train_id);

// The shown train and every train up to `max_depth` subsequent links after it or
// preceding links before it, those with a master train, sorted by first time and then
// train number.
std::vector<RelatedTrain> collect_related_trains(const TovraxProject& project, const QString& route_id,
                                                 const QString& direction, const QString& train_id,
                                                 int max_depth = 5);

struct TrainDetailOptions {
    bool show_seconds = false;  // "秒まで表示"
    bool show_pass = false;     // "通過時刻も表示"
};

// The whole document for the collected trains; empty without any.
QString train_detail_html(const TovraxProject& project, const std::vector<RelatedTrain>& trains,
                          const TrainDetailOptions& options);
// A stop's time as shown: nothing for an empty text, hours and minutes (and seconds), or
// the text unchanged when it is not made of numbers.
QString format_detail_time(const Value& time, bool show_seconds);

class TrainDetailPreviewDialog : public QDialog {
    Q_OBJECT

public:
    TrainDetailPreviewDialog(QWidget* parent, TovraxProject& project, const QString& route_id,
                             const QString& direction, const QString& train_id);

    TovraxProject& project;
    QString route_id;
    QString direction;
    QString train_id;

    QCheckBox* chk_show_seconds = nullptr;
    QCheckBox* chk_show_pass = nullptr;
    QTextBrowser* text_browser = nullptr;

    std::vector<RelatedTrain> _collect_related_trains() const;
    void _update_content();

public slots:
    void _on_anchor_clicked(const QUrl& url);
};

}  // namespace tovrax
