// Cancel, time-out, truncation, lost backends and closing during a query, on
// the private PostgreSQL and MariaDB servers: one table of engines.

#include "core/data/cancel_scope.hpp"
#include "tests/core/data/live_servers.hpp"

#include <future>
#include <iostream>

using namespace dorvane::tests::live;
using namespace dorvane::core::data;

namespace {

using dorvane::core::connections::ProfilePtr;

// One row per engine; every test loops over kEngines, and the texts holding @id or @m get those
// values bound through the parameter list passed to Scalar.
struct LiveEngine {
    const char* name;
    std::function<ProfilePtr()> profile;
    std::function<dorvane::core::connections::ConnectionSecrets()> secrets;
    // Builds a statement that sleeps the given number of seconds; the tests use 30 for cancels, 20
    // for the time-out and 5 for the cancel before start.
    std::string (*sleep)(int seconds);
    // A one-second statement whose one cell is 42.
    const char* sleep_then_42;
    // Five million rows, produced as they are read.
    const char* many_rows;
    // This connection's backend, and how another connection ends it.
    const char* backend_id;
    // Run on a second session, with @id bound to the value that backend_id returned on the session
    // being ended.
    const char* terminate;       // with @id
    // Polled after a Dispose until it reaches 0.
    const char* backend_present; // count of backends with @id
    // The statements of other sessions whose text holds @m.
    const char* running_with_marker;
    // Both statements in one command text, or null where the client sends
    // one statement at a time.
    const char* sleep_then_insert;
};

// The order matters: the killed-backend test takes kEngines[0] as PostgreSQL and kEngines[1] as
// MariaDB to pair each with its client's message. MariaDB has no sleep_then_insert, so the
// two-statement check runs on PostgreSQL only.
const LiveEngine kEngines[] = {
    {"PostgreSQL", [] { return PostgresProfile(); }, PostgresSecrets,
     [](int s) { return "SELECT pg_sleep(" + std::to_string(s) + ")"; }, "SELECT 42 FROM pg_sleep(1)",
     "SELECT g, repeat('x', 40) FROM (SELECT generate_series(1, 5000000) AS g) s", "SELECT pg_backend_pid()",
     "SELECT pg_terminate_backend(@id)", "SELECT count(*) FROM pg_stat_activity WHERE pid = @id",
     "SELECT count(*) FROM pg_stat_activity WHERE strpos(query, @m) > 0 AND pid <> pg_backend_pid()",
     "SELECT pg_sleep(30); INSERT INTO dv_cancel_side VALUES (1)"},
    {"MariaDB", MariaDbProfile, MariaDbSecrets,
     [](int s) { return "SELECT SLEEP(" + std::to_string(s) + ")"; }, "SELECT 42 FROM (SELECT SLEEP(1)) s",
     "SELECT seq, REPEAT('x', 40) FROM seq_1_to_5000000", "SELECT CONNECTION_ID()", "KILL CONNECTION @id",
     "SELECT count(*) FROM information_schema.processlist WHERE id = @id",
     "SELECT count(*) FROM information_schema.processlist WHERE INSTR(info, @m) > 0 AND id <> "
     "CONNECTION_ID()",
     nullptr},
};

std::unique_ptr<DbSession> Open(const LiveEngine& e) {
    // The empty stop token means nothing can stop the open.
    return DbSession::OpenAsync(e.profile(), e.secrets(), {});
}

std::int64_t AsInt(const DbValue& v) {
    if (const auto d = v.ToDouble()) {
        return static_cast<std::int64_t>(*d);
    }
    return -1;
}

// Starts cmd on a worker, waits until it has been on the server a moment,
// runs stop() and returns how long the worker took after that to end.
milliseconds StopAfterStart(DbCommand& cmd, std::stop_token token, const std::function<void()>& stop,
                            Ending& ending, std::string& message) {
    // The lambda captures cmd, token and message by reference; worker.get() below joins before
    // this function returns, so they stay alive.
    auto worker = std::async(std::launch::async, [&] { return RunToEnd(cmd, token, &message); });
    // Gives the statement time to reach the server before the stop; the check after it fails if
    // the worker had already ended, since the timing would then mean nothing.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(worker.wait_for(milliseconds(0)), std::future_status::timeout) << "ended before the cancel";
    // The clock starts just before stop(), so the 500 ms wait is not counted.
    const auto asked = Clock::now();
    stop();
    // Blocks until RunToEnd returns and rethrows anything it threw.
    ending = worker.get();
    return milliseconds(MillisSince(asked));
}

} // namespace

// For each engine, three ways of stopping a 30 s sleep on one connection. Each must end it within
// 2 s and leave the connection ready for the next statement.
TEST(ServerCancelLiveTest, EachWayOfCancellingEndsASleepWithinTwoSeconds) {
    for (const auto& engine : kEngines) {
        auto session = Open(engine);
        auto c = session->Connection();
        // A live token given to RunToEnd reports Cancelled. The scope and Cancel() instead make
        // the server abort the statement, which comes back as a DbError.
        const struct {
            const char* how;
            Ending expected;
        } ways[] = {{"stop token", Ending::Cancelled},
                    {"cancel scope (the executor's way)", Ending::DbError},
                    {"Cancel()", Ending::DbError}};
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(engine.name) + ", " + way.how);
            auto cmd = Command(*c, engine.sleep(30));
            std::stop_source source;
            // Optional, so a scope exists only in its own branch and can be destroyed before the
            // follow-up statement.
            std::optional<CancelScope> scope;
            // Stays a token with no stop state except in the stop-token branch. So only that
            // branch lets RunToEnd see the stop itself.
            std::stop_token token;
            std::function<void()> stop;
            const std::string how = way.how;
            if (how == "stop token") {
                token = source.get_token();
                stop = [&] { source.request_stop(); };
            } else if (how == "Cancel()") {
                stop = [&] { cmd->Cancel(); };
            } else {
                // Ties the source's token to cmd. request_stop then reaches the command through
                // the scope, while RunToEnd gets the default token.
                scope.emplace(source.get_token(), *cmd);
                stop = [&] { source.request_stop(); };
            }
            Ending ending = Ending::Finished;
            std::string message;
            const auto took = StopAfterStart(*cmd, token, stop, ending, message);
            EXPECT_EQ(ending, way.expected) << ToText(ending) << ": " << message;
            // 2000 ms against a 30 s sleep: the cancel must have cut it short.
            EXPECT_LT(took.count(), 2000);
            std::cout << "[ figures  ] " << engine.name << ", " << how << ": ended " << took.count()
                      << " ms after the cancel\n";
            // The scope is destroyed before the timed check, so the follow-up runs with no scope
            // attached to cmd.
            scope.reset();
            // The next statement on the same connection runs at once: no
            // late cancel lands on it.
            const auto start = Clock::now();
            // The statement sleeps 1 s, so the 1800 ms bound allows one sleep plus overhead. A
            // stray cancel would give an error instead of 42.
            EXPECT_EQ(AsInt(Scalar(*c, engine.sleep_then_42)), 42);
            EXPECT_LT(MillisSince(start), 1800);
        }
    }
}

TEST(ServerCancelLiveTest, ACancelJustBeforeTheStatementStopsIt) {
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        auto session = Open(engine);
        auto c = session->Connection();
        // A fresh side table per engine; its row count shows whether any cancelled insert ran.
        Exec(*c, "DROP TABLE IF EXISTS dv_cancel_side");
        Exec(*c, "CREATE TABLE dv_cancel_side(x INT)");

        // Cancel() first: neither a long nor a short statement runs.
        auto sleep = Command(*c, engine.sleep(5));
        // Cancel() before the command ever runs. The 5 s sleep must then fail in under 1000 ms, so
        // it never slept.
        sleep->Cancel();
        auto start = Clock::now();
        EXPECT_EQ(RunToEnd(*sleep), Ending::DbError);
        EXPECT_LT(MillisSince(start), 1000);
        auto insert = Command(*c, "INSERT INTO dv_cancel_side VALUES (1)");
        insert->Cancel();
        EXPECT_EQ(RunToEnd(*insert), Ending::DbError);
        // A stopped token, directly and through the executor's scope.
        std::stop_source stopped;
        stopped.request_stop();
        // The same insert command is reused here. A token that is already stopped ends it as
        // Cancelled, before anything is sent.
        EXPECT_EQ(RunToEnd(*insert, stopped.get_token()), Ending::Cancelled);
        {
            auto cmd = Command(*c, "INSERT INTO dv_cancel_side VALUES (2)");
            // The scope binds an already stopped token; it is destroyed at the closing brace,
            // before the count.
            const CancelScope scope(stopped.get_token(), *cmd);
            EXPECT_EQ(RunToEnd(*cmd), Ending::DbError);
        }
        // 0 proves that none of the three cancelled inserts wrote a row.
        EXPECT_EQ(AsInt(Scalar(*c, "SELECT count(*) FROM dv_cancel_side")), 0);

        // The cancel belonged to that execution only.
        EXPECT_EQ(RunToEnd(*insert), Ending::Finished);
        EXPECT_EQ(AsInt(Scalar(*c, "SELECT count(*) FROM dv_cancel_side")), 1);

        if (engine.sleep_then_insert != nullptr) {
            // Cancelled in the first statement of a text: the second never runs.
            Exec(*c, "DELETE FROM dv_cancel_side");
            auto both = Command(*c, engine.sleep_then_insert);
            Ending ending = Ending::Finished;
            std::string message;
            // The elapsed time it returns is not needed here; the default token leaves Cancel() as
            // the only stop.
            StopAfterStart(
                *both, {}, [&] { both->Cancel(); }, ending, message);
            EXPECT_EQ(ending, Ending::DbError) << message;
            EXPECT_EQ(AsInt(Scalar(*c, "SELECT count(*) FROM dv_cancel_side")), 0);
        }
        Exec(*c, "DROP TABLE dv_cancel_side");
    }
}

TEST(ServerCancelLiveTest, TheCommandTimeOutStopsTheStatement) {
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        auto session = Open(engine);
        auto c = session->Connection();
        auto cmd = Command(*c, engine.sleep(20));
        // One second against a 20 s sleep.
        cmd->SetTimeout(1);
        const auto start = Clock::now();
        try {
            cmd->ExecuteNonQuery({});
            ADD_FAILURE() << "ran to its end";
        } catch (const dorvane::core::util::DbException& e) {
            // rfind at position 0 checks that the message starts with this text.
            EXPECT_EQ(std::string(e.what()).rfind("Command timeout expired after 1 s", 0), 0u) << e.what();
        }
        const auto took = MillisSince(start);
        // The lower bound shows the time-out waited its full second; the upper bound shows it did
        // not wait for the sleep.
        EXPECT_GE(took, 900);
        EXPECT_LT(took, 3000);
        // The connection still works after the time-out.
        EXPECT_EQ(AsInt(Scalar(*c, "SELECT 7")), 7);
    }
}

TEST(ServerCancelLiveTest, ClosingAReaderAfter101Of5MillionRowsIsQuick) {
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        auto session = Open(engine);
        auto c = session->Connection();
        auto cmd = Command(*c, engine.many_rows);
        const auto started = Clock::now();
        auto reader = cmd->ExecuteReader({});
        int rows = 0;
        // rows < 101 is tested first, so no 102nd Read is issued.
        while (rows < 101 && reader->Read({})) {
            // The first column counts from 1, so row n (from 0) must hold n + 1.
            EXPECT_EQ(AsInt(reader->GetValue(0)), rows + 1);
            ++rows;
        }
        const auto first_rows = MillisSince(started);
        EXPECT_EQ(rows, 101);
        const auto closing = Clock::now();
        reader->Close();
        const auto close_ms = MillisSince(closing);
        // The figure for the record; the bound is generous on purpose.
        std::cout << "[ figures  ] " << engine.name << ": 101 rows after " << first_rows
                  << " ms, Close() took " << close_ms << " ms\n";
        // Only Close() is bounded, not the time for the first rows. kSlowdown widens the bound.
        EXPECT_LT(close_ms, 5000 * kSlowdown);
        // The connection is usable once the reader is closed.
        EXPECT_EQ(AsInt(Scalar(*c, "SELECT 5")), 5);
    }
}

TEST(ServerCancelLiveTest, AKilledBackendGivesTheEnginesErrorAndTheSessionReopens) {
    // Each engine is paired with a piece of the message its client gives when the backend is
    // ended.
    const struct {
        const LiveEngine& engine;
        const char* message_part;
    } cases[] = {{kEngines[0], "terminating connection due to administrator command"},
                 {kEngines[1], "Lost connection to server during query"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.engine.name);
        // Two sessions: the observer ends the victim's backend from outside.
        auto victim = Open(k.engine);
        auto observer = Open(k.engine);
        // The backend id is read on the victim before its sleep starts, then bound as @id for
        // terminate.
        const DbValue id = Scalar(*victim->Connection(), k.engine.backend_id);
        auto cmd = Command(*victim->Connection(), k.engine.sleep(30));
        auto worker = std::async(std::launch::async, [&] {
            std::string message;
            const Ending e = RunToEnd(*cmd, {}, &message);
            return std::make_pair(e, message);
        });
        std::this_thread::sleep_for(milliseconds(500));
        const auto start = Clock::now();
        // Only the side effect matters; the result of the terminate statement is ignored.
        Scalar(*observer->Connection(), k.engine.terminate, {{"@id", id}});
        // ASSERT stops the test on a hang instead of blocking on get().
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "hangs";
        const auto [ending, message] = worker.get();
        // Measured from the terminate, not from the start of the sleep.
        EXPECT_LT(MillisSince(start), 3000);
        EXPECT_EQ(ending, Ending::DbError) << message;
        EXPECT_NE(message.find(k.message_part), std::string::npos) << message;
        // The dead connection says so, at once, instead of hanging.
        std::string again;
        // A second statement on the dead connection must fail with a message rather than finish.
        EXPECT_NE(RunToEnd(*Command(*victim->Connection(), "SELECT 1"), {}, &again), Ending::Finished);
        EXPECT_FALSE(again.empty());
        // The broken session is disposed, then a new one must open and run a statement.
        victim->Dispose();
        auto reopened = Open(k.engine);
        EXPECT_EQ(AsInt(Scalar(*reopened->Connection(), "SELECT 3")), 3);
    }
}

TEST(ServerCancelLiveTest, DisposingTheSessionDuringAQueryLeavesNoBackend) {
    for (const auto& engine : kEngines) {
        // One observer per engine outlives every round; it polls for the rounds' backends and
        // statements.
        auto observer = Open(engine);
        // Repeated, so that a Close that frees the handle under the worker
        // shows up under ASan. The rounds sleep, stream rows, or close while
        // the sleep is still being sent (a Close must not then wait for the
        // whole statement).
        for (int round = 0; round < 9; ++round) {
            SCOPED_TRACE(std::string(engine.name) + " round " + std::to_string(round));
            // round % 3 picks the case: 0 sleeps with a 400 ms wait, 1 streams with a 50 ms wait,
            // 2 races with a wait of round % 2 ms. That gives 0 ms in rounds 2 and 8 and 1 ms in
            // round 5.
            const bool streaming = round % 3 == 1;
            const bool racing_the_send = round % 3 == 2;
            // The marker goes into an SQL comment in the statement text. running_with_marker can
            // then find any copy of it still running in another session.
            const std::string marker = "dv-close-" + std::to_string(round);
            auto session = Open(engine);
            const DbValue id = Scalar(*session->Connection(), engine.backend_id);
            const std::string sql =
                (streaming ? std::string(engine.many_rows) : engine.sleep(30)) + " /* " + marker + " */";
            // A copy of the session's connection for the worker. It is released only after the
            // worker has ended.
            std::shared_ptr<DbConnection> c = session->Connection();
            // Set once the statement is about to run, or once the reader is open when streaming.
            // So the Dispose always comes after the worker got that far.
            std::promise<void> started;
            auto worker = std::async(std::launch::async, [&] {
                auto cmd = Command(*c, sql);
                try {
                    if (streaming) {
                        auto reader = cmd->ExecuteReader({});
                        started.set_value();
                        while (reader->Read({})) {
                            (void)reader->GetValue(1);
                        }
                        return Ending::Finished;
                    }
                    started.set_value();
                    return RunToEnd(*cmd);
                } catch (const dorvane::core::util::DbException&) {
                    return Ending::DbError;
                } catch (const dorvane::core::util::InvalidOperationError&) {
                    return Ending::InvalidOperation;
                }
            });
            started.get_future().wait();
            // The sleep rounds wait 400 ms so the statement is surely on the server. The racing
            // rounds wait 0 or 1 ms, so the Dispose can land while the statement is still being
            // sent.
            std::this_thread::sleep_for(milliseconds(streaming ? 50 : racing_the_send ? round % 2 : 400));
            const auto start = Clock::now();
            session->Dispose();
            EXPECT_LT(MillisSince(start), 3000);
            ASSERT_EQ(worker.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "hangs";
            const Ending ending = worker.get();
            // A racing round may end in any way, so only the other rounds must not finish.
            if (!racing_the_send) {
                EXPECT_NE(ending, Ending::Finished);
            }
            // Drops the last reference held here before polling, so nothing in the test keeps the
            // connection alive.
            c.reset();
            // Repeats the count until the engine no longer lists the disposed session's backend
            // id.
            EXPECT_TRUE(Eventually([&] {
                return AsInt(Scalar(*observer->Connection(), engine.backend_present, {{"@id", id}})) == 0;
            })) << "the backend is still there";
            // No other session may still be running a statement whose text holds this round's
            // marker.
            EXPECT_EQ(
                AsInt(Scalar(*observer->Connection(), engine.running_with_marker, {{"@m", DbValue(marker)}})),
                0);
        }
    }
}
