#pragma once
// Duplicating trains of the timetable grid: plain copies ("この列車を複製") and copies
// shifted in time, renumbered, with their subsequent trains and repeated until a time
// ("条件を指定して列車を複製"). All records change first; the clones then go into the
// history as one step and the grid is laid out again.

#include "common/prompts.h"
#include "core/record.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QRadioButton;
class QSpinBox;

namespace tovrax {

class TimetableModel;

// The most clones one repeated duplication may make.
inline constexpr std::int64_t MAX_REPEATED_CLONES = 5000;

// Clones the trains of the given columns after the rightmost of them, as one undo step.
// With a limit (seconds from midnight) and an offset above 0 the clones are made again
// and again, each pass a further offset later, until a selected train would start after
// the limit. Returns the text of a refusal (nothing changed, nothing pushed) when a
// repetition could not end or would make too many trains; nothing when it ran.
std::optional<QString> duplicate_trains(TimetableModel* model, const QList<int>& columns, int offset_minutes = 0,
                                        bool duplicate_subsequent = false, std::int64_t train_num_inc = 0,
                                        std::int64_t named_num_inc = 0,
                                        std::optional<std::int64_t> repeat_until_seconds = std::nullopt);
void duplicate_train(TimetableModel* model, int column, int offset_minutes = 0, bool duplicate_subsequent = false);

// A 16-character id that the set does not hold.
QString _generate_unique_train_id(const QSet<QString>& used);
// The number of a clone: the first run of decimal digits raised by the increment (not
// negative) and padded to the run's length, or the number followed by "のコピー".
QString _format_shifted_train_number(const QString& number, std::int64_t increment);
// A time moved by whole minutes ("HH:MM:SS", never below 00:00:00, hours not wrapped);
// null for an empty or null time, the time itself when it cannot be read.
Value _shift_time_str(const Value& time, std::int64_t offset_minutes);
// The named number of a clone: the source's plus the increment, or null.
Value _shift_named_number(const Value& named_number, std::int64_t increment);
// "HH:MM" or "HH:MM:SS" as seconds.
std::optional<std::int64_t> _time_text_seconds(const QString& time);
// The earliest departure (else arrival) of a master's stops, in seconds.
std::optional<std::int64_t> _earliest_time_seconds(const ObjectRef& master);

class DuplicateTrainWithConditionsDialog : public QDialog {
    Q_OBJECT

public:
    // The refusal of OK goes through `message` (a plain message box when it is not set).
    explicit DuplicateTrainWithConditionsDialog(QWidget* parent = nullptr, decltype(AppPrompts::message) message = {});

    int get_offset_minutes() const;
    bool should_duplicate_subsequent() const;
    int get_train_num_increment() const;
    int get_named_num_increment() const;
    bool is_repeat_until_enabled() const;
    int get_repeat_until_time_seconds() const;

    QButtonGroup* offset_group = nullptr;
    QRadioButton* custom_radio = nullptr;
    QSpinBox* custom_spin = nullptr;
    QCheckBox* subsequent_check = nullptr;
    QSpinBox* train_num_spin = nullptr;
    QSpinBox* named_num_spin = nullptr;
    QCheckBox* repeat_check = nullptr;
    QSpinBox* repeat_hour_spin = nullptr;
    QSpinBox* repeat_minute_spin = nullptr;

private slots:
    void _on_ok();
    void _on_minute_changed(int value);

private:
    decltype(AppPrompts::message) message_;
};

}  // namespace tovrax
