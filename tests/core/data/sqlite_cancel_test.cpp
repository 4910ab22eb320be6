// Cancelling SQLite statements from another thread, and closing a connection
// while a statement runs on it.

#include "core/data/cancel_scope.hpp"
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace dorvane::core::data;
namespace util = dorvane::core::util;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Runs for minutes unless it is stopped.
constexpr const char* kLongQuery = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                                   "2000000000) SELECT count(*) FROM c";

std::unique_ptr<SqliteConnection> OpenAt(const std::filesystem::path& file, const std::string& more = "") {
    SqliteConnectionStringBuilder b;
    b.SetDataSource(file.string());
    auto c = std::make_unique<SqliteConnection>(b.ToString() + (more.empty() ? "" : ";" + more));
    c->Open({});
    return c;
}

std::unique_ptr<DbCommand> Command(DbConnection& c, const std::string& sql) {
    auto cmd = c.CreateCommand();
    cmd->SetCommandText(sql);
    return cmd;
}

// Runs the statement, returns the type of what ended it.
enum class Ending { Finished, Cancelled, DbError, InvalidOperation, Other };

Ending RunToEnd(DbCommand& cmd, std::stop_token token = {}) {
    try {
        cmd.ExecuteNonQuery(token);
        return Ending::Finished;
    } catch (const util::OperationCanceledError&) {
        return Ending::Cancelled;
    } catch (const util::DbException&) {
        return Ending::DbError;
    } catch (const util::InvalidOperationError&) {
        return Ending::InvalidOperation;
    } catch (...) {
        return Ending::Other;
    }
}

// Starts the long query on a worker, waits until it is inside the engine,
// runs stop() and returns how long the worker took after that to end.
milliseconds StopAfterStart(DbCommand& cmd, std::stop_token token, const std::function<void()>& stop,
                            Ending& ending) {
    auto worker = std::async(std::launch::async, [&] { return RunToEnd(cmd, token); });
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(worker.wait_for(milliseconds(0)), std::future_status::timeout) << "ended before the cancel";
    const auto asked = Clock::now();
    stop();
    ending = worker.get();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
}

} // namespace

TEST(SqliteCancelTest, EachWayOfCancellingEndsALongQueryWithinASecond) {
    dorvane::tests::TempDir dir;
    auto c = OpenAt(dir / "cancel.db");
    // A stopped token the command sees is a cancellation; the other ways end
    // the statement with the engine's "interrupted".
    const struct {
        const char* how;
        Ending expected;
    } ways[] = {{"token", Ending::Cancelled},
                {"cancel scope on the command", Ending::DbError},
                {"Cancel()", Ending::DbError},
                {"connection Interrupt()", Ending::DbError}};
    for (const auto& way : ways) {
        auto cmd = Command(*c, kLongQuery);
        std::stop_source source;
        std::optional<CancelScope> scope;
        std::stop_token token;
        std::function<void()> stop;
        const std::string how = way.how;
        if (how == "token") {
            token = source.get_token();
            stop = [&] { source.request_stop(); };
        } else if (how == "cancel scope on the command") {
            // The executor's way: the token only reaches the command through
            // the scope.
            scope.emplace(source.get_token(), *cmd);
            stop = [&] { source.request_stop(); };
        } else if (how == "Cancel()") {
            stop = [&] { cmd->Cancel(); };
        } else {
            stop = [&] { c->Interrupt(); };
        }
        Ending ending = Ending::Finished;
        const auto took = StopAfterStart(*cmd, token, stop, ending);
        EXPECT_EQ(ending, way.expected) << how;
        EXPECT_LT(took.count(), 1000) << how;
        scope.reset();
        // The connection is usable at once afterwards.
        EXPECT_EQ(Command(*c, "SELECT 6 * 7")->ExecuteScalar({}), DbValue(std::int64_t{42})) << how;
    }
}

TEST(SqliteCancelTest, ACancelJustBeforeTheStatementIsNotLost) {
    dorvane::tests::TempDir dir;
    auto c = OpenAt(dir / "early.db");
    Command(*c, "CREATE TABLE side(x)")->ExecuteNonQuery({});

    // A stopped token: nothing runs, not even a short statement.
    std::stop_source stopped;
    stopped.request_stop();
    auto insert = Command(*c, "INSERT INTO side VALUES (1)");
    EXPECT_EQ(RunToEnd(*insert, stopped.get_token()), Ending::Cancelled);
    {
        // The scope of a stopped token cancels the command at registration.
        auto cmd = Command(*c, "INSERT INTO side VALUES (2)");
        const CancelScope scope(stopped.get_token(), *cmd);
        EXPECT_EQ(RunToEnd(*cmd), Ending::DbError);
    }
    EXPECT_EQ(Command(*c, "SELECT count(*) FROM side")->ExecuteScalar({}), DbValue(std::int64_t{0}));

    // Cancel() before the long query starts: it ends at once instead of
    // running through (sqlite3_interrupt alone would be lost here).
    auto cmd = Command(*c, kLongQuery);
    cmd->Cancel();
    const auto start = Clock::now();
    EXPECT_EQ(RunToEnd(*cmd), Ending::DbError);
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count(), 1000);
    // The cancel belonged to that execution only.
    cmd->SetCommandText("SELECT 1");
    EXPECT_EQ(RunToEnd(*cmd), Ending::Finished);
    EXPECT_EQ(RunToEnd(*insert), Ending::Finished);
}

TEST(SqliteCancelTest, ACancelEndsAWaitForAnotherConnectionsLock) {
    dorvane::tests::TempDir dir;
    auto holder = OpenAt(dir / "locked.db");
    Command(*holder, "CREATE TABLE t(x)")->ExecuteNonQuery({});
    Command(*holder, "BEGIN IMMEDIATE")->ExecuteNonQuery({});

    auto waiter = OpenAt(dir / "locked.db", "Default Timeout=60");
    auto cmd = Command(*waiter, "INSERT INTO t VALUES (1)");
    std::stop_source source;
    Ending ending = Ending::Finished;
    const auto took = StopAfterStart(
        *cmd, source.get_token(), [&] { source.request_stop(); }, ending);
    EXPECT_EQ(ending, Ending::DbError); // "database is locked": the wait gave up
    EXPECT_LT(took.count(), 1000);

    // The command time-out bounds the wait, with the engine's message.
    auto timed = Command(*waiter, "INSERT INTO t VALUES (1)");
    timed->SetTimeout(1);
    try {
        timed->ExecuteNonQuery({});
        ADD_FAILURE() << "the lock was not held";
    } catch (const util::DbException& e) {
        EXPECT_STREQ(e.what(), "database is locked");
    }
    EXPECT_THROW(timed->SetTimeout(-1), util::ArgumentError);
}

TEST(SqliteCancelTest, CloseDuringARunningQueryWaitsForTheWorker) {
    dorvane::tests::TempDir dir;
    // The race is short, so it is run several times: a Close that frees the
    // handle without waiting shows up under ASan as a use after free.
    for (int round = 0; round < 40; ++round) {
        const bool reading_rows = round % 4 != 0;
        auto c = OpenAt(dir / "close.db");
        // Either one long step, or a stream of cheap rows read one by one.
        auto cmd =
            Command(*c, reading_rows ? "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                       "SELECT x, printf('%0100d', x) FROM c"
                                     : kLongQuery);
        std::promise<void> started;
        auto worker = std::async(std::launch::async, [&] {
            try {
                auto reader = cmd->ExecuteReader({});
                started.set_value();
                while (reader->Read({})) {
                    (void)reader->GetValue(1);
                }
                return Ending::Finished;
            } catch (const util::DbException&) {
                return Ending::DbError;
            } catch (const util::InvalidOperationError&) {
                return Ending::InvalidOperation;
            }
        });
        if (reading_rows) {
            started.get_future().wait();
        }
        std::this_thread::sleep_for(milliseconds(reading_rows ? 5 : 30));
        const auto asked = Clock::now();
        c->Close();
        // Close returned, so the worker has left the engine; it ends with an
        // error of its own and never touches the freed handle.
        const Ending ending = worker.get();
        EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - asked).count(), 1000);
        EXPECT_TRUE(ending == Ending::DbError || ending == Ending::InvalidOperation) << round;
        EXPECT_EQ(c->State(), ConnectionState::Closed);
        EXPECT_THROW(cmd->ExecuteReader({}), util::InvalidOperationError);
        c.reset();
        cmd.reset();
    }
}
