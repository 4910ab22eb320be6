// Whole scripts through the executor on the private PostgreSQL and MariaDB
// servers, as the query document runs them: one result per statement with
// the engine's own error texts, the row limit, the time-out and cancelling.

#include "core/query/query_executor.hpp"
#include "tests/core/data/live_servers.hpp"

#include <future>
#include <gtest/gtest.h>

using namespace dorvane::tests::live;
using dorvane::core::data::DbSession;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::QueryResult;

namespace {

// Each entry gathers what differs between the two servers: how a session is opened, the statements
// that only one dialect has, and the exact message texts that the error test compares. Every test
// loops over kEngines and reads these fields by name, so a new server needs every field filled in.
struct Engine {
    const char* name;
    std::function<std::unique_ptr<DbSession>()> open;
    // Used with a one-second time-out and with a cancel after 500 ms, so it has to outlast both by
    // a clear margin.
    const char* sleep_5;   // a five-second statement
    // Ends only because the executor stops reading at the row limit. With no limit, the statement
    // would not return.
    const char* many_rows; // rows made as they are read, more than any client could read
    // The engine's messages for the statements of ErrorsAreTheEnginesOwnTexts.
    const char* missing_table;
    // The error test inserts id 1 twice into dv_exec, whose primary key is id. Each text names
    // that key in its server's own way.
    const char* duplicate_key;
    const char* syntax;
};

// The PostgreSQL row puts generate_series in the select list, where it streams rows, and not in
// FROM, as the comment in the row-limit test explains.
const Engine kEngines[] = {
    {"PostgreSQL", [] { return DbSession::OpenAsync(PostgresProfile(), PostgresSecrets(), {}); },
     "SELECT pg_sleep(5)", "SELECT generate_series(1, 1000000000000) AS g",
     "relation \"dv_missing\" does not exist",
     "duplicate key value violates unique constraint \"dv_exec_pkey\"",
     "syntax error at or near \"SELEC\""},
    {"MariaDB", [] { return DbSession::OpenAsync(MariaDbProfile(), MariaDbSecrets(), {}); }, "SELECT SLEEP(5)",
     "SELECT seq FROM seq_1_to_1000000000000", "Table 'dorvane_test.dv_missing' doesn't exist",
     "Duplicate entry '1' for key 'PRIMARY'",
     "You have an error in your SQL syntax; check the manual that corresponds to your MariaDB server version for "
     "the right syntax to use near 'SELEC 1' at line 1"},
};

// With the defaults, max_rows 0 keeps every row, the time-out is 30 seconds, the stop token is
// never stopped and no progress is reported.
std::vector<QueryResult> Script(const DbSession& session, const std::string& sql, int max_rows = 0,
                             int timeout = 30, std::stop_token token = {},
                             const QueryExecutor::ProgressSink& progress = nullptr) {
    return QueryExecutor::ExecuteAsync(session, sql, max_rows, timeout, token, progress);
}

// at() throws std::out_of_range when the row or column is missing, so a short result fails the
// test and is never read out of bounds. ToString lets numbers from either server compare as text.
std::string Cell(const QueryResult& r, std::size_t row, std::size_t column) {
    return r.Rows.at(row).at(column).ToString();
}

} // namespace

TEST(QueryExecutorLiveTest, AScriptGivesOneResultPerStatementWithRowsAndCounts) {
    // Its own table: the tests of this file run side by side.
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        // Each engine gets its own session, so one server's failures leave the other's state
        // alone.
        const auto session = engine.open();
        std::vector<std::string> told;
        // The progress sink records each statement's text as the executor reports it. In the
        // cancel test, that report comes before the statement runs.
        const auto results = Script(
            *session,
            "DROP TABLE IF EXISTS dv_exec_rows;\n"
            "CREATE TABLE dv_exec_rows (id INT PRIMARY KEY, name VARCHAR(20));\n"
            "INSERT INTO dv_exec_rows VALUES (1, 'a'), (2, NULL), (3, 'c');\n"
            "SELECT * FROM dv_exec_rows ORDER BY id;\n"
            "SELECT count(*) AS n, max(id) FROM dv_exec_rows;\n"
            "UPDATE dv_exec_rows SET name = 'z' WHERE id > 1;\n"
            "DROP TABLE dv_exec_rows",
            0, 30, {}, [&](const std::string& s) { told.push_back(s); });
        // There are seven statements, so seven results: none of them fails, so the run never stops
        // early.
        ASSERT_EQ(results.size(), 7u);
        ASSERT_EQ(told.size(), 7u);
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_FALSE(results[i].Error) << results[i].Sql << ": " << results[i].Error.value_or("");
            // The reported text and the result's Sql are the same string, with the separator and
            // newline taken off.
            EXPECT_EQ(results[i].Sql, told[i]);
        }
        // results[2] is the INSERT: three rows written and no result columns.
        EXPECT_EQ(results[2].RecordsAffected, 3);
        EXPECT_TRUE(results[2].Columns.empty());

        const auto& rows = results[3];
        EXPECT_EQ(rows.Columns, (std::vector<std::string>{"id", "name"}));
        // -1 marks a statement that returned rows and not a change count.
        EXPECT_EQ(rows.RecordsAffected, -1);
        EXPECT_FALSE(rows.Truncated);
        ASSERT_EQ(rows.Rows.size(), 3u);
        EXPECT_EQ(Cell(rows, 0, 1), "a");
        // The row with id 2 was inserted with a NULL name, which reads back as a null cell and not
        // as empty text.
        EXPECT_TRUE(rows.Rows[1].at(1).IsNull());

        // The second result set of the script, with an engine-named column.
        const auto& counts = results[4];
        ASSERT_EQ(counts.Columns.size(), 2u);
        EXPECT_EQ(counts.Columns[0], "n");
        // Each server names the max(id) column in its own way, so the test only requires that it
        // has some name.
        EXPECT_FALSE(counts.Columns[1].empty());
        EXPECT_EQ(Cell(counts, 0, 0), "3");
        EXPECT_EQ(Cell(counts, 0, 1), "3");
        // The UPDATE matches ids 2 and 3, so two rows are affected.
        EXPECT_EQ(results[5].RecordsAffected, 2);
    }
}

// The run stops at the failing statement, whose result holds exactly the
// server's message; the session stays usable.
TEST(QueryExecutorLiveTest, ErrorsAreTheEnginesOwnTextsAndStopTheRun) {
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const auto session = engine.open();
        // If the DROP failed, the run would stop there and back() would be that failing result.
        // Checking back() therefore covers both statements.
        ASSERT_FALSE(Script(*session, "DROP TABLE IF EXISTS dv_exec; CREATE TABLE dv_exec (id INT PRIMARY KEY)")
                         .back()
                         .Error);
        const std::pair<std::string, const char*> cases[] = {
            {"SELECT * FROM dv_missing", engine.missing_table},
            {"INSERT INTO dv_exec VALUES (1), (1)", engine.duplicate_key},
            {"SELEC 1", engine.syntax},
        };
        for (const auto& [statement, message] : cases) {
            // Each failing statement sits between a SELECT that succeeds and an INSERT of 9 that
            // must never run.
            const auto results = Script(*session, "SELECT 1;\n" + statement + ";\nINSERT INTO dv_exec VALUES (9)");
            // Two results, not three: the run ends with the failing statement's result.
            ASSERT_EQ(results.size(), 2u) << statement;
            EXPECT_FALSE(results[0].Error);
            EXPECT_EQ(results[1].Sql, statement);
            // Plain equality, so the executor adds nothing to the server's message: no prefix, no
            // code and no statement text.
            EXPECT_EQ(results[1].Error.value_or("<no error>"), message);
            // Elapsed is measured for a failed statement too.
            EXPECT_GT(results[1].Elapsed.count(), 0);
        }
        // A count of 0 shows that the duplicate INSERT left no row and that none of the three
        // INSERTs of 9 ran. It also shows that the session still takes statements after three
        // failures.
        const auto after = Script(*session, "SELECT count(*) FROM dv_exec; DROP TABLE dv_exec");
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(Cell(after[0], 0, 0), "0") << "a statement after a failing one ran";
    }
}

TEST(QueryExecutorLiveTest, TheRowLimitKeepsMaxRowsAndStopsTheServerQuickly) {
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const auto session = engine.open();
        // seq_1_to_5 is a MariaDB sequence table with the values 1 to 5.
        const std::string five = engine.name == std::string("PostgreSQL")
                                     ? "SELECT g FROM generate_series(1, 5) AS g"
                                     : "SELECT seq FROM seq_1_to_5";
        const struct {
            int max_rows;
            std::size_t kept;
            bool truncated;
        } limits[] = {{5, 5, false}, {4, 4, true}, {1, 1, true}, {0, 5, false}, {-1, 5, false}};
        for (const auto& l : limits) {
            const auto r = Script(*session, five, l.max_rows).at(0);
            EXPECT_EQ(r.Rows.size(), l.kept) << l.max_rows;
            EXPECT_EQ(r.Truncated, l.truncated) << l.max_rows;
            // The last kept value equals the count kept: with max_rows 4, the last cell is "4".
            // This shows that the leading rows are kept, in order.
            EXPECT_EQ(Cell(r, r.Rows.size() - 1, 0), std::to_string(l.kept));
        }

        // A trillion rows cut at 100: the statement only ends because the
        // rest is neither read nor waited for, and the next statement of the
        // script runs on the same connection. (The set-returning function in
        // the select list streams; in FROM, PostgreSQL would build it whole.)
        const auto results = Script(*session, std::string(engine.many_rows) + "; SELECT 42", 100);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].Rows.size(), 100u);
        EXPECT_TRUE(results[0].Truncated);
        EXPECT_FALSE(results[1].Error) << results[1].Error.value_or("");
        EXPECT_EQ(Cell(results[1], 0, 0), "42");
    }
}

TEST(QueryExecutorLiveTest, TheTimeOutEndsTheStatementWithAnErrorAndTheRunThere) {
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const auto session = engine.open();
        const auto started = Clock::now();
        // A one-second time-out against a five-second sleep.
        const auto results = Script(*session, std::string(engine.sleep_5) + "; SELECT 2", 0, 1);
        const auto took = MillisSince(started);
        // The lower bound shows that the time-out did not fire early. The upper bound shows that
        // the sleep was not waited out.
        EXPECT_GE(took, 900);
        EXPECT_LT(took, 3000);
        // Only one result: the SELECT 2 after the timed-out statement never ran.
        ASSERT_EQ(results.size(), 1u);
        // rfind with position 0 tests for a prefix, so the server may add detail after the
        // executor's text.
        EXPECT_EQ(results[0].Error.value_or("<no error>").rfind("Command timeout expired after 1 s", 0), 0u)
            << results[0].Error.value_or("<no error>");
        // The connection that timed out still answers the next script.
        EXPECT_EQ(Cell(Script(*session, "SELECT 7").at(0), 0, 0), "7");
    }
}

TEST(QueryExecutorLiveTest, CancellingStopsTheRunningStatementAndTheOnesAfterIt) {
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const auto session = engine.open();
        ASSERT_FALSE(
            Script(*session, "DROP TABLE IF EXISTS dv_side; CREATE TABLE dv_side (x INT)").back().Error);

        // While the sleep runs.
        std::stop_source cancel;
        // The script runs on another thread so that this thread can cancel it while the sleep is
        // under way.
        auto run = std::async(std::launch::async, [&] {
            return Script(*session, std::string("SELECT 1; ") + engine.sleep_5 + "; INSERT INTO dv_side VALUES (1)", 0,
                       30, cancel.get_token());
        });
        // By 500 ms, SELECT 1 has ended and the five-second sleep is running.
        std::this_thread::sleep_for(milliseconds(500));
        const auto asked = Clock::now();
        cancel.request_stop();
        try {
            // get() rethrows the worker's OperationCanceledError. Results returned normally mean
            // the cancel had no effect.
            run.get();
            ADD_FAILURE() << "the run was not cancelled";
        } catch (const util::OperationCanceledError& e) {
            EXPECT_STREQ(e.what(), "Query cancelled.");
        }
        // The bound is scaled by kSlowdown. A cancel that failed to reach the server would take
        // the sleep's full five seconds.
        EXPECT_LT(MillisSince(asked), 2000 * kSlowdown);

        // Just before a statement starts (and after the one before it ended):
        // it never runs, not even partly.
        std::stop_source before;
        EXPECT_THROW(Script(*session, "INSERT INTO dv_side VALUES (4); INSERT INTO dv_side VALUES (2); SELECT 3", 0,
                         30, before.get_token(),
                         [&](const std::string& s) {
                             // The stop is requested as the second INSERT is reported, before it
                             // runs.
                             if (s.find("VALUES (2)") != std::string::npos) before.request_stop();
                         }),
                     util::OperationCanceledError);

        const auto left = Script(*session, "SELECT x FROM dv_side ORDER BY x; DROP TABLE dv_side");
        ASSERT_EQ(left.size(), 2u);
        ASSERT_FALSE(left[0].Error) << *left[0].Error;
        ASSERT_EQ(left[0].Rows.size(), 1u);
        // Only 4 is left. The 1 after the cancelled sleep never ran, and the 2 was stopped before
        // it started.
        EXPECT_EQ(Cell(left[0], 0, 0), "4");
    }
}
