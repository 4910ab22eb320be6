/*
 * Tests the MVVM command types and the coroutine helpers around them. RelayCommand runs a
 * synchronous body only when its predicate allows it. AsyncCommand runs a QCoro task body, reports
 * its state through IsRunning, runningChanged and canExecuteChanged, and refuses to start again
 * while a run is in progress. Failures from either go to an ErrorSink instead of escaping the
 * command. Door lets a test decide when a waiting coroutine resumes, and syncWait and waitUntil
 * wait for a task or a condition.
 */
#include "core/util/errors.hpp"
#include "desktop/mvvm/async_command.hpp"
#include "desktop/mvvm/command.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QFuture>
#include <QPromise>
#include <gtest/gtest.h>
#include <memory>

using dorvane::core::util::InvalidDataError;
using dorvane::core::util::OperationCanceledError;
using dorvane::desktop::mvvm::AsyncCommand;
using dorvane::desktop::mvvm::ErrorSink;
using dorvane::desktop::mvvm::RelayCommand;
using dorvane::desktop::mvvm::spawn;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;

namespace {

// A door a coroutine waits at until the test opens it.
struct Door {
    QPromise<void> promise;
    QFuture<void> future;
    // start puts the promise into the running state, so the future stays unfinished until Open
    // calls finish.
    Door() {
        future = promise.future();
        promise.start();
    }
    void Open() { promise.finish(); }
};

// Counts its entry before suspending, so the count shows that the body started even while it is
// stuck at the door.
QCoro::Task<> WaitAt(QFuture<void> door, int* entered) {
    ++*entered;
    co_await door;
}

// Sleeps first, so the exception surfaces only after the task has suspended, not synchronously on
// the first call.
template <class E> QCoro::Task<> ThrowLater() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw E("failed on purpose");
}

struct Sink {
    std::vector<std::exception_ptr> errors;
    // The lambda holds this, so the Sink must outlive every command or spawn that is given its
    // ErrorSink.
    ErrorSink Get() {
        return [this](std::exception_ptr e) { errors.push_back(e); };
    }
};

// Rethrows to test the exception's dynamic type, which an exception_ptr cannot tell directly.
template <class E> bool Holds(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TEST(RelayCommandTest, RunsOnlyWhenAllowedAndCatchesAtItsBoundary) {
    bool allowed = false;
    int runs = 0;
    Sink sink;
    RelayCommand command(
        [&](const QVariant& p) {
            ++runs;
            if (p.toString() == "boom") {
                throw InvalidDataError("bad");
            }
        },
        [&](const QVariant&) { return allowed; }, sink.Get());
    // allowed is still false here, so the body must not run.
    command.execute();
    EXPECT_EQ(runs, 0);
    allowed = true;
    command.execute(QStringLiteral("boom"));
    command.execute();
    EXPECT_EQ(runs, 2);
    // Only the "boom" run reached the sink. The plain run added no error.
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_TRUE(Holds<InvalidDataError>(sink.errors[0]));
}

TEST(AsyncCommandTest, RefusesASecondStartWhileItsRunIsInProgress) {
    Door door;
    int entered = 0;
    AsyncCommand command([&](QVariant) { return WaitAt(door.future, &entered); });
    std::vector<bool> running;
    int can_changes = 0;
    QObject::connect(&command, &AsyncCommand::runningChanged, [&](bool r) { running.push_back(r); });
    QObject::connect(&command, &AsyncCommand::canExecuteChanged, [&] { ++can_changes; });

    EXPECT_TRUE(command.canExecute());
    command.execute();
    EXPECT_TRUE(command.IsRunning());
    EXPECT_FALSE(command.canExecute());
    command.execute();
    syncWait(command.executeAsync()); // refused: completes at once
    // entered stays 1, so neither the second execute nor the executeAsync call started the body.
    EXPECT_EQ(entered, 1);

    door.Open();
    ASSERT_TRUE(waitUntil([&] { return !command.IsRunning(); }));
    // One true-then-false pair for the single run. canExecuteChanged fired twice, once at the
    // start and once at the end.
    EXPECT_EQ(running, (std::vector<bool>{true, false}));
    EXPECT_EQ(can_changes, 2);

    Door again;
    AsyncCommand second([&](QVariant) { return WaitAt(again.future, &entered); });
    auto run = second.executeAsync();
    again.Open();
    syncWait(std::move(run));
    EXPECT_EQ(entered, 2) << "a new run starts after the first ended";
}

// The sink receives the exact exception types, and OperationCanceledError is passed on like any
// other failure.
TEST(AsyncCommandTest, FailuresReachTheSinkWithTheirTypeAndTheCommandRecovers) {
    Sink sink;
    int calls = 0;
    bool can_run_during_sink = false;
    AsyncCommand* self = nullptr;
    AsyncCommand command(
        [&](QVariant p) {
            ++calls;
            if (p.toString() == "cancel") {
                return ThrowLater<OperationCanceledError>();
            }
            return ThrowLater<InvalidDataError>();
        },
        {},
        [&](std::exception_ptr e) {
            // self is filled in after construction. The sink reads canExecute to check that the
            // running state was already cleared.
            can_run_during_sink = self->canExecute();
            sink.errors.push_back(e);
        });
    self = &command;
    syncWait(command.executeAsync(QStringLiteral("cancel")));
    syncWait(command.executeAsync());
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(sink.errors.size(), 2u);
    EXPECT_TRUE(Holds<OperationCanceledError>(sink.errors[0]));
    EXPECT_TRUE(Holds<InvalidDataError>(sink.errors[1]));
    EXPECT_TRUE(can_run_during_sink) << "the running state is cleared before the sink runs";
    EXPECT_FALSE(command.IsRunning());

    // A body that throws before returning its task is caught the same way.
    AsyncCommand eager([](QVariant) -> QCoro::Task<> { throw InvalidDataError("at once"); }, {}, sink.Get());
    syncWait(eager.executeAsync());
    EXPECT_EQ(sink.errors.size(), 3u);
}

namespace {

// An owner whose command is its member, as the view models build them.
class Editor : public std::enable_shared_from_this<Editor> {
public:
    // The destructor sets the flag, so the test can see when the last shared_ptr to the Editor is
    // released.
    explicit Editor(bool* destroyed) : destroyed_(destroyed) {}
    ~Editor() { *destroyed_ = true; }

    // The command is created lazily because weak_from_this is empty until a shared_ptr owns the
    // Editor, which is not yet true in the constructor. The weak pointer becomes the command's
    // owner.
    AsyncCommand& Test() {
        if (!test_) {
            test_ = std::make_unique<AsyncCommand>([this](QVariant) { return TestAsync(); },
                                                   AsyncCommand::Predicate{}, ErrorSink{}, weak_from_this());
        }
        return *test_;
    }
    QFuture<void> door;
    QString status;

private:
    // Writes into the Editor after resuming, which is why the run must keep its owner alive until
    // it ends.
    QCoro::Task<> TestAsync() {
        co_await door;
        status = QStringLiteral("tested"); // writes into the owner after the wait
    }

    bool* destroyed_;
    std::unique_ptr<AsyncCommand> test_;
};

} // namespace

TEST(AsyncCommandTest, PinsItsOwnerUntilTheRunHasEnded) {
    bool destroyed = false;
    Door door;
    auto editor = std::make_shared<Editor>(&destroyed);
    editor->door = door.future;
    AsyncCommand* command = &editor->Test();
    bool running_when_destroyed = false;
    command->execute();
    // Connected after execute, so only the end-of-run emission is seen. Storing r || destroyed
    // records whether either was still true at that moment.
    QObject::connect(command, &AsyncCommand::runningChanged,
                     [&](bool r) { running_when_destroyed = r || destroyed; });
    editor.reset(); // the dialog closed: the run holds the last reference
    EXPECT_FALSE(destroyed);
    door.Open();
    ASSERT_TRUE(waitUntil([&] { return destroyed; }));
    EXPECT_FALSE(running_when_destroyed) << "the owner died only after the running state was cleared";

    // An owner that is already gone refuses the start.
    bool gone = false;
    auto other = std::make_shared<Editor>(&gone);
    // The start is refused because the owner behind this weak pointer is released before
    // executeAsync, so the body never runs.
    std::weak_ptr<void> weak = other;
    int runs = 0;
    AsyncCommand orphan(
        [&](QVariant) -> QCoro::Task<> {
            ++runs;
            co_return;
        },
        {}, {}, weak);
    other.reset();
    syncWait(orphan.executeAsync());
    EXPECT_EQ(runs, 0);
}

// spawn runs a task without waiting for it. Only a failure reaches the sink, and a successful task
// sends nothing.
TEST(SpawnTest, HandsAFailureToTheSinkAndNothingElse) {
    Sink sink;
    spawn(ThrowLater<OperationCanceledError>(), sink.Get());
    spawn(QCoro::sleepFor(std::chrono::milliseconds(1)), sink.Get());
    ASSERT_TRUE(waitUntil([&] { return !sink.errors.empty(); }));
    // The extra wait lets the sleeping task finish, so a second, wrong sink call would be caught.
    syncWait(QCoro::sleepFor(std::chrono::milliseconds(20)));
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_TRUE(Holds<OperationCanceledError>(sink.errors[0]));
}

TEST(SyncWaitTest, RethrowsAndGivesUpAfterItsTimeLimit) {
    EXPECT_THROW(syncWait(ThrowLater<InvalidDataError>()), InvalidDataError);
    Door never;
    int entered = 0;
    // The door never opens, so syncWait gives up after its limit of 50 and throws
    // std::runtime_error.
    EXPECT_THROW(syncWait(WaitAt(never.future, &entered), 50), std::runtime_error);
    never.Open(); // the abandoned task finishes later without harm
    // A short wait so the abandoned task completes within this test.
    syncWait(QCoro::sleepFor(std::chrono::milliseconds(10)));
}
