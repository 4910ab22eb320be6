/*
 * Tests AsyncGate, a coroutine lock whose acquire yields a Lease, and runOnPool, which runs a
 * callable on WorkerPool. The gate admits one holder at a time in arrival order. A holder frees it
 * by calling release on the lease or by leaving the coroutine, even through an exception. The next
 * waiter is resumed later from the event loop, not inside release. runOnPool returns a QFuture
 * that a coroutine can await: the callable runs off the calling thread, and the coroutine resumes
 * on the caller with the result or the original exception.
 */
#include "core/util/errors.hpp"
#include "desktop/mvvm/async_gate.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

using dorvane::core::util::DbException;
using dorvane::core::util::OperationCanceledError;
using dorvane::desktop::mvvm::AsyncGate;
using dorvane::desktop::mvvm::runOnPool;
using dorvane::desktop::mvvm::WorkerPool;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;

namespace {

struct Door {
    QPromise<void> promise;
    QFuture<void> future;
    // start keeps the future unfinished until Open calls finish.
    Door() {
        future = promise.future();
        promise.start();
    }
    void Open() { promise.finish(); }
};

// One user of the gate: takes it, logs, waits at its door, optionally
// throws while holding it.
QCoro::Task<> UseGate(AsyncGate* gate, std::string name, QFuture<void> door, bool fail,
                      std::vector<std::string>* log) {
    // "asks" is logged before acquire, so the log shows arrival order apart from admission order.
    log->push_back(name + " asks");
    auto lease = co_await gate->acquire();
    log->push_back(name + " in");
    co_await door;
    log->push_back(name + " out");
    if (fail) {
        throw DbException("catalogue failed");
    }
}

// The first holder: after its release, before anyone else runs, it lets a
// late user arrive.
QCoro::Task<> FirstUser(AsyncGate* gate, QFuture<void> door, std::vector<std::string>* log,
                        std::function<void()> after_release) {
    auto lease = co_await gate->acquire();
    log->push_back("A in");
    co_await door;
    log->push_back("A out");
    // The explicit release hands the slot to B before after_release runs, so D arrives while the
    // slot belongs to B but B has not resumed.
    lease.release();
    after_release();
}

} // namespace

TEST(AsyncGateTest, OneHolderAtATimeInArrivalOrderWithoutBarging) {
    AsyncGate gate;
    std::vector<std::string> log;
    Door a, b, c, d;
    // Optional because D's task is created later, inside A's after_release callback.
    std::optional<QCoro::Task<>> td;
    // The slot now belongs to B, which has not resumed yet: the late D must
    // queue behind C instead of slipping in.
    auto ta = FirstUser(&gate, a.future, &log, [&] { td = UseGate(&gate, "D", d.future, false, &log); });
    EXPECT_EQ(log.back(), "A in") << "a free gate is taken without suspending";
    auto tb = UseGate(&gate, "B", b.future, true, &log);
    auto tc = UseGate(&gate, "C", c.future, false, &log);
    // B and C are both queued behind A.
    EXPECT_EQ(gate.waiting(), 2);

    a.Open();
    syncWait(std::move(ta));
    ASSERT_TRUE(td.has_value());
    b.Open();
    c.Open();
    d.Open();
    // B throws while holding the gate, yet C and D are still admitted afterwards.
    EXPECT_THROW(syncWait(std::move(tb)), DbException);
    syncWait(std::move(tc));
    syncWait(std::move(*td));
    // D asks right after "A out" but gets in only after C, so the admission order is B, C, D.
    EXPECT_EQ(log, (std::vector<std::string>{"A in", "B asks", "C asks", "A out", "D asks", "B in", "B out",
                                             "C in", "C out", "D in", "D out"}));
    EXPECT_FALSE(gate.isHeld()) << "the failing holder released the gate";
}

TEST(AsyncGateTest, TheNextHolderResumesFromTheEventLoopNotInsideTheRelease) {
    AsyncGate gate;
    std::vector<std::string> log;
    Door b;
    std::optional<AsyncGate::Lease> first;
    // The lease is moved into an optional outside the coroutine, so the gate stays held after the
    // task has ended.
    auto take = [](AsyncGate* g, std::optional<AsyncGate::Lease>* out) -> QCoro::Task<> {
        *out = co_await g->acquire();
    };
    syncWait(take(&gate, &first));
    auto tb = UseGate(&gate, "B", b.future, false, &log);
    // B is waiting, so release passes the slot to it: isHeld stays true, but B has not run yet.
    first->release();
    EXPECT_EQ(log, (std::vector<std::string>{"B asks"})) << "B must not run inside release()";
    EXPECT_TRUE(gate.isHeld());
    // Only when the event loop runs does B resume and log "B in".
    ASSERT_TRUE(waitUntil([&] { return log.back() == "B in"; }));
    b.Open();
    syncWait(std::move(tb));
    EXPECT_FALSE(gate.isHeld());
}

TEST(RunOnPoolTest, RunsOffTheCallerAndResumesOnItKeepingExceptionTypes) {
    auto* ui = QThread::currentThread();
    QThread* worker = nullptr;
    QThread* resumed = nullptr;
    auto job = [&]() -> QCoro::Task<int> {
        // The callable runs on a pool thread, and the awaiting coroutine comes back on the test's
        // thread.
        const int value = co_await runOnPool([&worker] {
            worker = QThread::currentThread();
            return 42;
        });
        resumed = QThread::currentThread();
        co_return value;
    };
    EXPECT_EQ(syncWait(job()), 42);
    EXPECT_NE(worker, ui);
    EXPECT_EQ(resumed, ui);

    auto cancelled = []() -> QCoro::Task<> {
        // Both the exception type and its message must survive the trip through the pool.
        co_await runOnPool([] { throw OperationCanceledError("Query cancelled."); });
    };
    try {
        syncWait(cancelled());
        FAIL() << "expected the pool job's exception";
    } catch (const OperationCanceledError& e) {
        EXPECT_STREQ(e.what(), "Query cancelled.");
    }
    auto move_only = []() -> QCoro::Task<std::string> {
        auto owned = std::make_unique<std::string>("moved in");
        // runOnPool accepts a move-only callable, here one that owns a unique_ptr.
        co_return co_await runOnPool([p = std::move(owned)] { return *p; });
    };
    EXPECT_EQ(syncWait(move_only()), "moved in");
}

TEST(RunOnPoolTest, ManyBlockingJobsRunAtOnceWhateverTheCoreCount) {
    // Twenty jobs that each block until all twenty have started: with a pool
    // capped at the core count (two under taskset) this never finishes.
    constexpr int kJobs = 20;
    // The pool must allow at least 20 threads at once, whatever the core count.
    EXPECT_GE(WorkerPool().maxThreadCount(), kJobs);
    auto started = std::make_shared<std::atomic<int>>(0);
    std::vector<QFuture<int>> futures;
    for (int i = 0; i < kJobs; ++i) {
        futures.push_back(runOnPool([started, i] {
            ++*started;
            // Bounded, so a starved pool fails the test instead of hanging it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (started->load() < kJobs && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // -1000 turns a starved pool into a wrong sum instead of a hang.
            return started->load() < kJobs ? -1000 : i;
        }));
    }
    auto gather = [](std::vector<QFuture<int>> fs) -> QCoro::Task<int> {
        int sum = 0;
        for (auto& f : fs) {
            sum += co_await f;
        }
        co_return sum;
    };
    // The expected sum is 0 + 1 + ... + 19 = 20 * 19 / 2 = 190, given a time limit of 10000.
    EXPECT_EQ(syncWait(gather(std::move(futures)), 10000), kJobs * (kJobs - 1) / 2);
}
