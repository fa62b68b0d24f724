// The history with recording fake events: what is replayed in which order, what the
// stacks hold afterwards, which signals fire in which order and what the user is shown.

#include "core/history_manager.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace tovrax;

namespace {

// Everything observable, in the order it happened.
using Log = std::shared_ptr<QStringList>;

// Where a fake event throws. The two Validate values raise HistoryExecutionError, whose own text
// is expected in the box; the other failing values raise foreign errors, for which failed_replay
// expects a fixed text instead.
enum class Fail { None, ValidateUndo, Undo, ValidateRedo, Redo, OtherInValidateUndo, OtherInRedo };

// Each override writes its log line before it may throw, so a call that fails still shows up in
// the log. The prefixes are vu and vr for the validations, u and r for the replays, followed by
// the name given at construction.
class FakeTrainEvent final : public BaseEvent {
public:
    // The name goes to the base class and is read back as train_id. The log pointer is shared with
    // the test object, which is why the const overrides below can still append to it.
    FakeTrainEvent(Log log, QString name, Fail fail = Fail::None)
        : BaseEvent(QStringLiteral("R"), QStringLiteral("outbound"), name), log_(std::move(log)), fail_(fail) {}
    EventKind kind() const override { return EventKind::ChangeTrainNote; }
    void validate_undo(TovraxProject&) const override {
        log_->append(QStringLiteral("vu ") + train_id);
        if (fail_ == Fail::ValidateUndo)
            throw HistoryExecutionError(QStringLiteral("refused ") + train_id);
        // This is no HistoryExecutionError, so its text "broken" must not reach the user: the
        // matching row expects the fixed undo message.
        if (fail_ == Fail::OtherInValidateUndo)
            throw std::out_of_range("broken");
    }
    void validate_redo(TovraxProject&) const override {
        log_->append(QStringLiteral("vr ") + train_id);
        if (fail_ == Fail::ValidateRedo)
            throw HistoryExecutionError(QStringLiteral("refused ") + train_id);
    }
    void undo(TovraxProject&) const override {
        log_->append(QStringLiteral("u ") + train_id);
        // Only a catch-all handler stops an int. The log line above is already written, so the row
        // for this case expects "u 5" before the failure is handled.
        if (fail_ == Fail::Undo)
            throw 42;  // not even a std::exception
    }
    void redo(TovraxProject&) const override {
        log_->append(QStringLiteral("r ") + train_id);
        if (fail_ == Fail::Redo || fail_ == Fail::OtherInRedo)
            throw std::runtime_error("broken");
    }

private:
    Log log_;
    Fail fail_;
};

// A second event family that never fails. It lets a test put events with different base classes
// into one step; here the name is read back as operation_id.
class FakeStablingEvent final : public BaseTemporaryStablingEvent {
public:
    FakeStablingEvent(Log log, QString name)
        : BaseTemporaryStablingEvent(QStringLiteral("D"), name), log_(std::move(log)) {}
    EventKind kind() const override { return EventKind::AddTemporaryStabling; }
    void validate_undo(TovraxProject&) const override { log_->append(QStringLiteral("vu ") + operation_id); }
    void validate_redo(TovraxProject&) const override { log_->append(QStringLiteral("vr ") + operation_id); }
    void undo(TovraxProject&) const override { log_->append(QStringLiteral("u ") + operation_id); }
    void redo(TovraxProject&) const override { log_->append(QStringLiteral("r ") + operation_id); }

private:
    Log log_;
};

// Builds a step with one event per name, in push order. The failing position counts from zero, and
// the default -1 matches no index, so no event fails. With names {"3", "4"} and position 0, "3"
// fails, which an undo reaches second because it starts at the back.
EventStep step_of(const Log& log, const QStringList& names, int failing = -1, Fail fail = Fail::None) {
    EventStep step;
    for (int i = 0; i < names.size(); ++i)
        step.push_back(std::make_unique<FakeTrainEvent>(log, names[i], i == failing ? fail : Fail::None));
    return step;
}

}  // namespace

// The project is not renewed between tests. The fake events never touch its data, but replays move
// its revision, so the tests compare revisions with an earlier reading and not with fixed numbers.
class TestHistoryManager : public QObject {
    Q_OBJECT

    TovraxProject project{nullptr};
    // Events keep their own share of the log they were built with, while the handlers in watch
    // read this member when they run. Clearing the list in place therefore keeps both writing to
    // the same log; assigning a new one would part them.
    Log log;
    std::unique_ptr<HistoryManager> history;

    // Records signals and the warning box into the log, in order.
    void watch() {
        // The history is both sender and context object, so these connections end when init
        // replaces it and no handler of an earlier test writes into a later log.
        connect(history.get(), &HistoryManager::historyChanged, history.get(),
                [this] { log->append(QStringLiteral("historyChanged")); });
        connect(history.get(), &HistoryManager::undone, history.get(),
                [this](const EventStepPtr&) { log->append(QStringLiteral("undone")); });
        connect(history.get(), &HistoryManager::redone, history.get(),
                [this](const EventStepPtr&) { log->append(QStringLiteral("redone")); });
        connect(history.get(), &HistoryManager::replayFailed, history.get(),
                [this] { log->append(QStringLiteral("replayFailed")); });
        // The presenter stands in for a real message box. It asks the history for its state at the
        // moment of the call, so the logged line proves that both stacks were emptied before the
        // user was told, not just by the time undo or redo returned.
        history->set_error_presenter([this](const QString& title, const QString& text) {
            // The history is already empty when the box is up.
            log->append(QStringLiteral("box %1: %2 (undo %3, redo %4)")
                            .arg(title, text)
                            .arg(history->can_undo())
                            .arg(history->can_redo()));
        });
    }

private slots:
    // Qt Test runs this before each test function and again before each data row, so stacks and
    // log start out empty every time.
    void init() {
        log = std::make_shared<QStringList>();
        history = std::make_unique<HistoryManager>();
        watch();
    }

    // Pushing an empty step must not count as an edit. The redo stack is filled first because an
    // ordinary push would discard it, and the log is cleared so that any signal from the empty
    // push would be noticed.
    void empty_push_is_ignored() {
        history->push_events(step_of(log, {"a"}));
        QVERIFY(history->undo(project));
        log->clear();
        history->push_events({});
        QCOMPARE(*log, QStringList{});
        QVERIFY(history->can_redo());
        QVERIFY(!history->can_undo());
    }

    // Steps "0" to "100" are pushed, one more than the limit, so the oldest has to go.
    void bounded_to_a_hundred_steps() {
        for (int i = 0; i < 101; ++i)
            history->push_events(step_of(log, {QString::number(i)}));
        QCOMPARE(history->undo_steps().size(), std::size_t(100));
        log->clear();
        for (int i = 0; i < 100; ++i)
            QVERIFY(history->undo(project));
        // The 101st attempt finds nothing and logs nothing, so the end of the log still belongs to
        // the oldest kept step. The filter below matches anywhere in the text and keeps "vu 1" as
        // well as "u 1"; the undo itself comes later, so last() picks it.
        QVERIFY(!history->undo(project));
        // The first push is the one that was dropped.
        QCOMPARE(log->filter(QStringLiteral("u ")).last(), QStringLiteral("u 1"));
        // The undone steps have all moved across; the limit drops none of them on the way.
        QCOMPARE(history->redo_steps().size(), std::size_t(100));
    }

    void push_after_undo_empties_redo() {
        history->push_events(step_of(log, {"a"}));
        history->push_events(step_of(log, {"b"}));
        QVERIFY(history->undo(project));
        QVERIFY(history->undo(project));
        QVERIFY(history->can_redo());
        // One new edit discards both undone steps, not only the latest. They were recorded against
        // a state the new edit has left behind.
        history->push_events(step_of(log, {"c"}));
        QVERIFY(!history->can_redo());
        QVERIFY(!history->redo(project));
        QCOMPARE(history->undo_steps().size(), std::size_t(1));
    }

    // Having nothing to replay is no failure: the calls return false, but there is no signal and
    // no box.
    void nothing_to_replay_is_silent() {
        QVERIFY(!history->undo(project));
        QVERIFY(!history->redo(project));
        QCOMPARE(*log, QStringList{});
    }

    // The first clear meets empty stacks and must signal all the same; the second has a step to
    // drop.
    void clear_always_signals() {
        history->clear();
        QCOMPARE(*log, QStringList{"historyChanged"});
        history->push_events(step_of(log, {"a"}));
        history->clear();
        QVERIFY(!history->can_undo());
        QVERIFY(!history->can_redo());
    }

    // Undo walks the step from back to front, redo from front to back. Each event is validated
    // right before its own replay, not the whole step up front, so a refusal can come when other
    // events are already replayed. The specific signal precedes historyChanged.
    void successful_replay_order_and_signals() {
        history->push_events(step_of(log, {"1", "2", "3"}));
        log->clear();
        QVERIFY(history->undo(project));
        QCOMPARE(*log, (QStringList{"vu 3", "u 3", "vu 2", "u 2", "vu 1", "u 1", "undone", "historyChanged"}));
        log->clear();
        QVERIFY(history->redo(project));
        QCOMPARE(*log, (QStringList{"vr 1", "r 1", "vr 2", "r 2", "vr 3", "r 3", "redone", "historyChanged"}));
    }

    void undone_and_redone_carry_the_pushed_step() {
        EventStep step = step_of(log, {"1", "2"});
        // Taken before the step is moved away. Moving passes on the owning pointers but leaves the
        // events where they are, so this address can later prove that the signals carry the very
        // same events and no copies.
        const EditEvent* first = step[0].get();
        history->push_events(std::move(step));
        QSignalSpy undone(history.get(), &HistoryManager::undone);
        QSignalSpy redone(history.get(), &HistoryManager::redone);
        EventStepPtr seen_in_undone;
        // The lambda refers to a local variable, so the history must not undo again after this
        // test returns. A failed QCOMPARE in here marks the test as failed but only leaves the
        // lambda.
        connect(history.get(), &HistoryManager::undone, this, [&](const EventStepPtr& s) {
            // Receivers run before undo returns, with the step already on the redo stack.
            QCOMPARE(history->redo_steps().back(), s);
            seen_in_undone = s;
        });
        QVERIFY(history->undo(project));
        QVERIFY(history->redo(project));
        QCOMPARE(undone.count(), 1);
        QCOMPARE(redone.count(), 1);
        const auto in_undone = undone.at(0).at(0).value<EventStepPtr>();
        const auto in_redone = redone.at(0).at(0).value<EventStepPtr>();
        QCOMPARE(in_undone, in_redone);
        QCOMPARE(in_undone, seen_in_undone);
        QCOMPARE(in_undone->front().get(), first);
        // After the redo the same step object is back on the undo stack.
        QCOMPARE(history->undo_steps().back(), in_redone);
    }

    // Receivers of the replay's signals already see the new revision; a replay that
    // changed nothing leaves it.
    void replay_bumps_the_revision_before_its_signals() {
        history->push_events(step_of(log, {"1"}));
        std::uint64_t seen = 0;
        // Each receiver stores the revision it sees when the signal fires. Equality with the
        // revision after the call shows that it was raised before the signal and not again
        // afterwards.
        connect(history.get(), &HistoryManager::undone, this, [&] { seen = project.revision(); });
        connect(history.get(), &HistoryManager::redone, this, [&] { seen = project.revision(); });
        std::uint64_t before = project.revision();
        QVERIFY(history->undo(project));
        QVERIFY(project.revision() != before);
        QCOMPARE(seen, project.revision());
        before = project.revision();
        QVERIFY(history->redo(project));
        QVERIFY(project.revision() != before);
        QCOMPARE(seen, project.revision());

        before = project.revision();
        QVERIFY(!history->redo(project));  // nothing to replay
        QCOMPARE(project.revision(), before);
        history->push_events(step_of(log, {"2"}, 0, Fail::ValidateUndo));
        QVERIFY(!history->undo(project));  // refused before anything changed
        QCOMPARE(project.revision(), before);
        // The refusal above emptied the history, so this step stands alone. Position 0 is "3",
        // which undo reaches only after "4" has been taken back, so this failure has changed the
        // project and the revision must move.
        history->push_events(step_of(log, {"3", "4"}, 0, Fail::ValidateUndo));
        QVERIFY(!history->undo(project));  // "4" was taken back before "3" refused
        QVERIFY(project.revision() != before);
    }

    void mixed_families_replay_as_one_unit() {
        EventStep step;
        step.push_back(std::make_unique<FakeTrainEvent>(log, QStringLiteral("t1")));
        step.push_back(std::make_unique<FakeStablingEvent>(log, QStringLiteral("op")));
        step.push_back(std::make_unique<FakeTrainEvent>(log, QStringLiteral("t2")));
        history->push_events(std::move(step));
        log->clear();
        QVERIFY(history->undo(project));
        // The anchor keeps "u t2" but drops the validation line "vu t2", which contains the same
        // letters.
        QCOMPARE(log->filter(QRegularExpression("^u ")), (QStringList{"u t2", "u op", "u t1"}));
        log->clear();
        QVERIFY(history->redo(project));
        QCOMPARE(log->filter(QRegularExpression("^r ")), (QStringList{"r t1", "r op", "r t2"}));
    }

    // Each row lists the full log of one failing replay. The order is historyChanged, then the
    // box, then replayFailed. The last one is expected only if an undo or redo was at least
    // entered, because only then may the project differ from what the views show.
    void failed_replay_data() {
        QTest::addColumn<bool>("is_undo");
        QTest::addColumn<int>("failing");  // position in the step of five
        // Travels as an int and is cast back in failed_replay, so the local enum needs no
        // metatype.
        QTest::addColumn<int>("fail");
        QTest::addColumn<QStringList>("expected");

        // What the user reads when the error is not a HistoryExecutionError: no further undo, or
        // redo, is possible because the project data changed. The comparison is exact, so a change
        // of wording in the history has to be repeated here.
        const QString undo_fixed = QStringLiteral("プロジェクトデータが変更されたためこれ以上操作を元に戻すことができません");
        const QString redo_fixed = QStringLiteral("プロジェクトデータが変更されたためこれ以上操作をやり直すことができません");
        // The two zeros are part of the expectation: both stacks are empty while the box is shown.
        auto box = [](const QString& text) { return QStringLiteral("box エラー: %1 (undo 0, redo 0)").arg(text); };

        // Five and four stay taken back, the third refuses before it changes anything.
        QTest::newRow("third refuses undo")
            << true << 2 << int(Fail::ValidateUndo)
            << QStringList{"vu 5", "u 5", "vu 4", "u 4", "vu 3", "historyChanged", box("refused 3"), "replayFailed"};
        // Nothing was replayed yet: the project is as the views show it.
        QTest::newRow("first replayed refuses undo")
            << true << 4 << int(Fail::ValidateUndo)
            << QStringList{"vu 5", "historyChanged", box("refused 5")};
        // The fixed text does not imply replayFailed. The error came from a validation, before any
        // event was replayed.
        QTest::newRow("other error in a validation")
            << true << 4 << int(Fail::OtherInValidateUndo) << QStringList{"vu 5", "historyChanged", box(undo_fixed)};
        // A fault inside a replay may have changed part of the project already.
        QTest::newRow("unknown error inside an undo")
            << true << 4 << int(Fail::Undo) << QStringList{"vu 5", "u 5", "historyChanged", box(undo_fixed), "replayFailed"};
        QTest::newRow("third refuses redo")
            << false << 2 << int(Fail::ValidateRedo)
            << QStringList{"vr 1", "r 1", "vr 2", "r 2", "vr 3", "historyChanged", box("refused 3"), "replayFailed"};
        // The very first event fails, yet replayFailed is expected, since its redo had already
        // started.
        QTest::newRow("error inside a redo")
            << false << 0 << int(Fail::OtherInRedo)
            << QStringList{"vr 1", "r 1", "historyChanged", box(redo_fixed), "replayFailed"};
    }

    void failed_replay() {
        QFETCH(bool, is_undo);
        QFETCH(int, failing);
        QFETCH(int, fail);
        QFETCH(QStringList, expected);

        // An older, harmless step lies underneath, so the test also shows that a failure discards
        // the whole history and not just the failing step. In the redo rows it is still on the
        // undo stack while the other waits on the redo stack.
        history->push_events(step_of(log, {"0"}));
        history->push_events(step_of(log, {"1", "2", "3", "4", "5"}, failing, static_cast<Fail>(fail)));
        if (!is_undo)
            QVERIFY(history->undo(project));  // failing steps only fail in the direction under test
        log->clear();
        QVERIFY(!(is_undo ? history->undo(project) : history->redo(project)));
        QCOMPARE(*log, expected);
        QVERIFY(!history->can_undo());
        QVERIFY(!history->can_redo());
    }

    // Without a presenter there is no box, but the refusal must still return false and empty the
    // undo stack.
    void failed_replay_without_presenter() {
        history->set_error_presenter({});
        history->push_events(step_of(log, {"1"}, 0, Fail::ValidateUndo));
        QVERIFY(!history->undo(project));
        QVERIFY(!history->can_undo());
    }

    // An exception from the box must end inside the history. If it left undo, the test would fail
    // before QVERIFY got its false.
    void throwing_presenter_does_not_escape() {
        history->set_error_presenter([](const QString&, const QString&) { throw std::runtime_error("box"); });
        history->push_events(step_of(log, {"1"}, 0, Fail::ValidateUndo));
        QVERIFY(!history->undo(project));
    }
};

// No GUI application is needed, because the presenter set in watch replaces the message box.
QTEST_GUILESS_MAIN(TestHistoryManager)
#include "tst_history_manager.moc"
