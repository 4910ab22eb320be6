// The executor on real SQLite files: scripts, row limits, affected rows,
// columns and cancellation. A scripted fake client covers what SQLite cannot
// be made to do (refusing a time-out, failing to read a cell, errors of
// other types).

#include "core/data/data_table.hpp"
#include "core/data/db_provider_base.hpp"
#include "core/data/db_session.hpp"
#include "core/data/provider_registry.hpp"
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/query/query_executor.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sqlite3.h>
#include <thread>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using namespace dorvane::core::data;
using namespace dorvane::core::query;
namespace util = dorvane::core::util;
using std::chrono::milliseconds;

namespace {

// Runs for hours unless it is stopped.
constexpr const char* kLongQuery = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                                   "2000000000) SELECT count(*) FROM c";
// No end at all: only a reader that stops reading returns from it.
constexpr const char* kEndlessRows =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";

// A liveness bound, not a speed target: a cancel that was lost would let the
// statement run for hours.
constexpr auto kMustEndWithin = std::chrono::seconds(20);

// Each test gets a new SQLite file in its own temporary directory, with a session opened on it in
// SetUp.
class QueryExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = DbKind::Sqlite;
        profile->FilePath = (dir_ / "query.db").string();
        session_ = DbSession::OpenAsync(profile, std::nullopt, {});
    }

    // The time-out is always 0, which sets no time-out on the command (see
    // TimeOutsBelowOneKeepTheDefault...).
    std::vector<QueryResult> Run(std::string_view sql, int max_rows = 0, std::stop_token token = {},
                                 const QueryExecutor::ProgressSink& progress = nullptr) {
        return QueryExecutor::ExecuteAsync(*session_, sql, max_rows, 0, std::move(token), progress);
    }

    // The single cell of a one-row query.
    DbValue Scalar(const std::string& sql) {
        // The EXPECTs do not stop the test; at() throws if the query returned no row or no result.
        const auto results = Run(sql);
        EXPECT_EQ(results.size(), 1u) << sql;
        EXPECT_FALSE(results.at(0).Error) << *results.at(0).Error;
        EXPECT_EQ(results.at(0).Rows.size(), 1u) << sql;
        return results.at(0).Rows.at(0).at(0);
    }

    // Waits for a worker running on the session. When it does not end in
    // time the session is closed, which stops the statement, so a failing
    // test does not hang on the worker.
    template <class T> bool EndsInTime(std::future<T>& worker) {
        // wait_for returns as soon as the worker ends, so a passing test never waits the full
        // bound.
        if (worker.wait_for(kMustEndWithin) == std::future_status::ready) {
            return true;
        }
        session_->Dispose();
        // Waiting here keeps the worker from outliving the fixture, whose session and locals it
        // uses by reference.
        worker.wait();
        return false;
    }

    // side is the table that the cancellation tests write to. Its row count shows which statements
    // took effect.
    std::int64_t SideRows() { return Scalar("SELECT count(*) FROM side").Get<std::int64_t>(); }

    // Members are destroyed in reverse order, so session_ closes its file before dir_ removes the
    // directory.
    dorvane::tests::TempDir dir_;
    std::unique_ptr<DbSession> session_;
};

// The error a call ended with, for checks outside the throwing expression.
std::exception_ptr ErrorOf(const std::function<void()>& call) {
    // Returns nullptr when the call ends normally, so callers can test the result as a bool.
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// "Query cancelled." with the engine's error nested inside it.
void ExpectQueryCancelled(const std::exception_ptr& error) {
    ASSERT_TRUE(error) << "the run was not cancelled";
    try {
        // The exception is rethrown only so it can be caught by type. Any type other than
        // OperationCanceledError is reported as a failure.
        std::rethrow_exception(error);
    } catch (const util::OperationCanceledError& e) {
        EXPECT_STREQ(e.what(), "Query cancelled.");
        // CompleteText includes the nested chain, so "caused by" proves that the engine's own
        // error is kept inside.
        EXPECT_NE(util::CompleteText(e).find("caused by"), std::string::npos) << util::CompleteText(e);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << util::CompleteText(e);
    }
}

} // namespace

TEST_F(QueryExecutorTest, AScriptStopsAfterItsFirstFailingStatement) {
    std::vector<std::string> reported;
    const auto results = Run("CREATE TABLE t(x);\n"
                             "INSERT INTO t VALUES (1), (2), (3);\n"
                             "SELECT x FROM t ORDER BY x;\n"
                             "INSERT INTO missing VALUES (1);\n"
                             "INSERT INTO t VALUES (4)",
                             0, {}, [&](const std::string& s) { reported.push_back(s); });

    // Four results: the failing INSERT has its own result, and the fifth statement is neither
    // reported nor run.
    ASSERT_EQ(results.size(), 4u);
    // Each statement is reported with its separator and newline removed.
    EXPECT_EQ(reported,
              (std::vector<std::string>{"CREATE TABLE t(x)", "INSERT INTO t VALUES (1), (2), (3)",
                                        "SELECT x FROM t ORDER BY x", "INSERT INTO missing VALUES (1)"}));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].Sql, reported[i]);
        // Every statement, the failed one included, has a measured, nonzero Elapsed.
        EXPECT_GT(results[i].Elapsed.count(), 0) << i;
    }
    EXPECT_FALSE(results[1].Error);
    EXPECT_TRUE(results[1].Columns.empty());
    EXPECT_EQ(results[1].RecordsAffected, 3);
    // The SELECT returns rows, so it reports -1 and not a change count.
    EXPECT_EQ(results[2].RecordsAffected, -1);
    ASSERT_EQ(results[2].Rows.size(), 3u);
    EXPECT_EQ(results[2].Rows[2].at(0), DbValue(std::int64_t{3}));
    ASSERT_TRUE(results[3].Error);
    // SQLite's message is passed on unchanged.
    EXPECT_EQ(*results[3].Error, "no such table: missing");
    // The statement after the failure never ran.
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), DbValue(std::int64_t{3}));
}

TEST_F(QueryExecutorTest, EmptyAndCommentOnlyScriptsRunNothing) {
    // Empty text, bare whitespace, empty statements between semicolons and comment-only text all
    // split into no statements, so nothing is sent.
    for (const char* script : {"", "  \n\t", ";;", "-- nothing here\n-- nor here"}) {
        EXPECT_TRUE(Run(script).empty()) << script;
    }
}

TEST_F(QueryExecutorTest, AffectedRowsAreThoseOfEachStatementNeverAStaleCount) {
    const auto results = Run("CREATE TABLE a(x);"
                             "INSERT INTO a VALUES (1), (2), (3);"
                             "CREATE TABLE b(y);" // the engine's own change count still says 3 here
                             "UPDATE a SET x = x + 1 WHERE x > 1;"
                             "UPDATE a SET x = 0 WHERE x > 100;"
                             "DELETE FROM a;"
                             "DROP TABLE b;"
                             "SELECT 1");
    std::vector<std::int64_t> affected;
    for (const auto& r : results) {
        ASSERT_FALSE(r.Error) << r.Sql << ": " << *r.Error;
        affected.push_back(r.RecordsAffected);
    }
    // Traced: CREATE 0, INSERT 3, CREATE b 0 (not the stale 3), UPDATE x>1 changes 2 and 3 so 2,
    // UPDATE x>100 0, DELETE 3, DROP 0, and SELECT -1.
    EXPECT_EQ(affected, (std::vector<std::int64_t>{0, 3, 0, 2, 0, 3, 0, -1}));
}

TEST_F(QueryExecutorTest, TheRowLimitKeepsAtMostMaxRowsAndFlagsOnlyWhenMoreExisted) {
    Run("CREATE TABLE five(x); INSERT INTO five VALUES (1), (2), (3), (4), (5)");
    const struct {
        int max_rows;
        std::size_t kept;
        bool truncated;
    } cases[] = {{0, 5, false}, {-3, 5, false}, {1, 1, true}, {4, 4, true}, {5, 5, false}, {6, 5, false}};
    for (const auto& c : cases) {
        const auto results = Run("SELECT x FROM five ORDER BY x", c.max_rows);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Rows.size(), c.kept) << c.max_rows;
        EXPECT_EQ(results[0].Truncated, c.truncated) << c.max_rows;
        // The last kept value equals the count kept, so the first rows are kept, in order.
        EXPECT_EQ(results[0].Rows.back().at(0), DbValue(static_cast<std::int64_t>(c.kept))) << c.max_rows;
    }
    // A cut-off read leaves no statement open on the table: dropping it
    // would fail with "database table is locked" otherwise.
    ASSERT_TRUE(Run("SELECT x FROM five", 2)[0].Truncated);
    const auto drop = Run("DROP TABLE five");
    EXPECT_FALSE(drop[0].Error) << *drop[0].Error;
}

TEST_F(QueryExecutorTest, TheRowLimitStopsAnEndlessQueryInsteadOfReadingItOut) {
    // With a limit of 3, the endless query returns after the third row. EndsInTime guards against
    // reading forever.
    auto worker = std::async(std::launch::async, [&] { return Run(kEndlessRows, 3); });
    ASSERT_TRUE(EndsInTime(worker));
    const auto results = worker.get();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Truncated);
    ASSERT_EQ(results[0].Rows.size(), 3u);
    EXPECT_EQ(results[0].Rows[2].at(0), DbValue(std::int64_t{3}));
}

TEST_F(QueryExecutorTest, ColumnsGetNamesTypesAndKinds) {
    Run("CREATE TABLE typed(i INTEGER, t TEXT, r REAL, b BLOB, n);"
        "INSERT INTO typed VALUES (7, 'seven', 7.5, x'07', NULL)");
    // The declared types come back as written. Column n has none, so its type is empty and its
    // kind is Object.
    const auto typed = Run("SELECT i, t, r, b, n FROM typed").at(0);
    EXPECT_EQ(typed.Columns, (std::vector<std::string>{"i", "t", "r", "b", "n"}));
    EXPECT_EQ(typed.ColumnTypes, (std::vector<std::string>{"INTEGER", "TEXT", "REAL", "BLOB", ""}));
    EXPECT_EQ(typed.ColumnClrTypes,
              (std::vector<ValueKind>{ValueKind::Int64, ValueKind::String, ValueKind::Double,
                                      ValueKind::Bytes, ValueKind::Object}));
    ASSERT_EQ(typed.Rows.size(), 1u);
    EXPECT_EQ(typed.Rows[0].Values(), (DbRow{std::int64_t{7}, "seven", 7.5, Bytes{7}, DbValue()}));
    EXPECT_TRUE(typed.Rows[0].at(4).IsNull());

    // An empty name becomes the column's 1-based position.
    const auto unnamed = Run("SELECT 1 AS a, 2 AS \"\", 3 AS \"\", 4 * 2").at(0);
    // Only empty names are replaced; an unaliased expression keeps its own text as its name.
    EXPECT_EQ(unnamed.Columns, (std::vector<std::string>{"a", "(2)", "(3)", "4 * 2"}));
}

TEST_F(QueryExecutorTest, OnlyTheFirstResultSetOfAStatementIsRead) {
    Run("CREATE TABLE side(x)");
    auto& connection = *session_->Connection();
    // ExecuteOneAsync takes the whole text as one statement on a bare connection, so this text is
    // not split.
    const auto result = QueryExecutor::ExecuteOneAsync(connection,
                                                       "SELECT 1 AS first; SELECT 2 AS second; "
                                                       "INSERT INTO side VALUES (1)",
                                                       0, 0, {});
    EXPECT_FALSE(result.Error);
    EXPECT_EQ(result.Columns, std::vector<std::string>{"first"});
    ASSERT_EQ(result.Rows.size(), 1u);
    // What followed the first result set was never run.
    EXPECT_EQ(SideRows(), 0);
}

TEST_F(QueryExecutorTest, ADisposedSessionIsAnError) {
    session_->Dispose();
    // A disposed session makes Run throw, and does not return an Error result.
    EXPECT_THROW(Run("SELECT 1"), util::InvalidOperationError);
}

// --- cancellation on the real engine ---------------------------------------

TEST_F(QueryExecutorTest, CancellingALongStatementEndsTheRunWithQueryCancelled) {
    std::stop_source source;
    std::promise<void> started;
    auto worker = std::async(std::launch::async, [&] {
        return ErrorOf([&] {
            // The sink fires once, as the single statement is reported. A second set_value on the
            // promise would throw.
            Run(kLongQuery, 0, source.get_token(), [&](const std::string&) { started.set_value(); });
        });
    });
    // The wait ensures the stop is requested after the statement has begun, not before it.
    started.get_future().wait();
    std::this_thread::sleep_for(milliseconds(200)); // inside the engine by now
    source.request_stop();
    ASSERT_TRUE(EndsInTime(worker)) << "the cancel was lost";
    ExpectQueryCancelled(worker.get());

    // The interrupt does not reach the next statement on the connection.
    EXPECT_EQ(Scalar("SELECT 6 * 7"), DbValue(std::int64_t{42}));
}

TEST_F(QueryExecutorTest, ACancelJustBeforeAStatementStartsIsNotLost) {
    Run("CREATE TABLE side(x)");
    // Stopped between the executor's check and the statement's first step:
    // the heavy insert must not run through.
    std::stop_source source;
    auto worker = std::async(std::launch::async, [&] {
        return ErrorOf([&] {
            // The stop is requested from the progress sink, between the executor's check and the
            // engine's first step.
            Run(std::string("INSERT INTO side ") + kLongQuery, 0, source.get_token(),
                [&](const std::string&) { source.request_stop(); });
        });
    });
    ASSERT_TRUE(EndsInTime(worker)) << "the statement ran through";
    ExpectQueryCancelled(worker.get());
    // No rows, so the cancelled INSERT ... SELECT wrote nothing.
    EXPECT_EQ(SideRows(), 0);

    // An already stopped token runs nothing at all.
    std::stop_source stopped;
    stopped.request_stop();
    // With the token already stopped, both the script and the single-statement call throw before
    // sending anything. The second call still nests a cause.
    EXPECT_THROW(Run("INSERT INTO side VALUES (1)", 0, stopped.get_token()), util::OperationCanceledError);
    ExpectQueryCancelled(ErrorOf([&] {
        QueryExecutor::ExecuteOneAsync(*session_->Connection(), "INSERT INTO side VALUES (1)", 0, 0,
                                       stopped.get_token());
    }));
    EXPECT_EQ(SideRows(), 0);
}

TEST_F(QueryExecutorTest, ACancelBetweenStatementsKeepsTheNextFromRunning) {
    Run("CREATE TABLE side(x)");
    std::stop_source source;
    int reported = 0;
    const auto error = ErrorOf([&] {
        Run("INSERT INTO side VALUES (1); INSERT INTO side VALUES (2); INSERT INTO side VALUES (3)", 0,
            source.get_token(), [&](const std::string&) {
                // The stop comes as the second INSERT is reported, so that statement must not run.
                if (++reported == 2) {
                    source.request_stop();
                }
            });
    });
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), util::OperationCanceledError);
    // The third statement was never reported.
    EXPECT_EQ(reported, 2);
    // Only the first INSERT's value is in the table.
    EXPECT_EQ(Scalar("SELECT group_concat(x) FROM side"), DbValue("1"));
}

TEST_F(QueryExecutorTest, CancelsAtRandomMomentsNeverLetAStatementStartLaterOrSpoilTheConnection) {
    Run("CREATE TABLE side(x)");
    std::string script;
    // Each of the 200 statements inserts exactly one row: the count of at most 50 existing rows.
    for (int i = 0; i < 200; ++i) {
        script += "INSERT INTO side SELECT count(*) FROM (SELECT 1 FROM side LIMIT 50);\n";
    }
    // A fixed seed, so every run repeats the same series of delays.
    std::mt19937 random(20240506);
    for (int round = 0; round < 25; ++round) {
        Run("DELETE FROM side");
        std::stop_source source;
        std::atomic<int> started{0};
        auto worker = std::async(std::launch::async, [&] {
            return ErrorOf(
                [&] { Run(script, 0, source.get_token(), [&](const std::string&) { ++started; }); });
        });
        // The stop comes after 0 to 19,999 microseconds, so it lands at different points in the
        // script.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        source.request_stop();
        // Read after the stop. Any report that follows must be the statement that was already
        // starting.
        const int started_at_stop = started.load();
        ASSERT_TRUE(EndsInTime(worker));
        const auto error = worker.get();
        // No error means the script ended before the stop was seen, and all 200 rows must be
        // there.
        if (error) {
            EXPECT_THROW(std::rethrow_exception(error), util::OperationCanceledError);
            // At most the statement under way when the stop came started after it.
            EXPECT_LE(started.load(), started_at_stop + 1) << round;
        }
        // Every statement that started either finished or was rolled back.
        const std::int64_t rows = SideRows();
        EXPECT_LE(rows, started.load()) << round;
        // Each started statement adds one row, except that the last one may have been cancelled
        // and rolled back.
        EXPECT_GE(rows, started.load() - 1) << round;
    }
}

// --- a scripted client ------------------------------------------------------

namespace {

// What the scripted command does and what it saw.
struct Script {
    // When set, SetTimeout throws NotSupportedError after recording the value.
    bool refuse_timeout = false;
    std::vector<int> timeouts_set;
    // Runs for each ExecuteReader; each test sets it to return a reader or to throw.
    std::function<std::unique_ptr<DbDataReader>(std::stop_token)> execute;
    // Counts Cancel calls, which are made when the stop token fires while a command runs.
    int cancels = 0;
    // Counted only by ScriptedConnection::CreateCommand, not by ScriptedSqliteConnection.
    int commands_made = 0;
};

class ScriptedCommand final : public DbCommand {
public:
    explicit ScriptedCommand(Script& script) : script_(script) {}
    void SetTimeout(int seconds) override {
        // Recorded before the refusal, so a refused time-out still shows in timeouts_set.
        script_.timeouts_set.push_back(seconds);
        if (script_.refuse_timeout) {
            throw util::NotSupportedError("time-outs are not supported");
        }
        DbCommand::SetTimeout(seconds);
    }
    std::unique_ptr<DbDataReader> ExecuteReader(std::stop_token token) override {
        return script_.execute(std::move(token));
    }
    // Only counted; it does not stop the scripted body.
    void Cancel() noexcept override { ++script_.cancels; }

private:
    Script& script_;
};

class ScriptedConnection final : public DbConnection {
public:
    explicit ScriptedConnection(Script& script) : script_(script) {}
    void Open(std::stop_token) override {}
    void Close() noexcept override {}
    // Always reports Open, so the executor never tries to open it.
    ConnectionState State() const noexcept override { return ConnectionState::Open; }
    std::string ServerVersion() const override { return "scripted"; }
    std::string Database() const override { return "scripted"; }
    std::string DataSource() const override { return "scripted"; }
    std::unique_ptr<DbCommand> CreateCommand() override {
        ++script_.commands_made;
        return std::make_unique<ScriptedCommand>(script_);
    }
    std::unique_ptr<DbTransaction> BeginTransaction(std::stop_token) override {
        throw util::NotSupportedError("no transactions");
    }

private:
    Script& script_;
};

// Two columns and two rows, whose type hints fail and whose second row's
// second cell cannot be read.
class FaultyReader final : public DbDataReader {
public:
    // Two columns, id (Int32) and an unnamed String column, with rows (1, "one") and (2, "two").
    FaultyReader() {
        auto table = std::make_shared<DataTable>();
        table->AddColumn("id", ValueKind::Int32, "int");
        table->AddColumn("", ValueKind::String, "text");
        table->AddRow({1, "one"});
        table->AddRow({2, "two"});
        inner_ = std::make_unique<DataTableReader>(table);
    }
    int FieldCount() const override { return inner_->FieldCount(); }
    std::string GetName(int i) const override { return inner_->GetName(i); }
    std::string GetDataTypeName(int i) const override {
        // Column 1's type name fails, so the result gets "" for it.
        if (i == 1) {
            throw util::NotSupportedError("no type names");
        }
        return inner_->GetDataTypeName(i);
    }
    ValueKind GetFieldType(int i) const override {
        // Column 0's kind fails, so the result gets Object for it.
        if (i == 0) {
            throw std::runtime_error("no kinds");
        }
        return inner_->GetFieldType(i);
    }
    bool Read(std::stop_token token) override {
        // row_ counts Read calls from 1, so it is 2 while the second row is current.
        ++row_;
        return inner_->Read(std::move(token));
    }
    bool IsDBNull(int i) const override { return inner_->IsDBNull(i); }
    DbValue GetValue(int i) const override {
        if (row_ == 2 && i == 1) {
            throw util::InvalidDataError("bad bytes in the cell");
        }
        return inner_->GetValue(i);
    }
    std::int64_t RecordsAffected() const override { return -1; }
    void Close() noexcept override { inner_->Close(); }
    bool IsClosed() const noexcept override { return inner_->IsClosed(); }

private:
    std::unique_ptr<DataTableReader> inner_;
    int row_ = 0;
};

// The SQLite client's connection, unopened, whose commands are scripted.
class ScriptedSqliteConnection final : public SqliteConnection {
public:
    // Never opened. It exists to be a SqliteConnection, which decides the out-of-memory case
    // below.
    explicit ScriptedSqliteConnection(Script& script) : SqliteConnection("Data Source=:memory:"), script_(script) {}
    std::unique_ptr<DbCommand> CreateCommand() override { return std::make_unique<ScriptedCommand>(script_); }

private:
    Script& script_;
};

// An empty reader with no columns that reports the given change count.
std::unique_ptr<DbDataReader> NoRows(std::int64_t affected) {
    return std::make_unique<DataTableReader>(std::make_shared<DataTable>(), affected);
}

} // namespace

TEST(QueryExecutorScriptedTest, TimeOutsBelowOneKeepTheDefaultAndARefusedTimeOutStillRuns) {
    const struct {
        int timeout;
        bool refuse;
        std::vector<int> expected_calls;
    } cases[] = {{0, false, {}}, {-5, false, {}}, {1, false, {1}}, {60, false, {60}}, {60, true, {60}}};
    for (const auto& c : cases) {
        Script script;
        script.refuse_timeout = c.refuse;
        script.execute = [](std::stop_token) { return NoRows(4); };
        ScriptedConnection connection(script);
        const auto result = QueryExecutor::ExecuteOneAsync(connection, "UPDATE x", 0, c.timeout, {});
        EXPECT_EQ(script.timeouts_set, c.expected_calls) << c.timeout;
        EXPECT_FALSE(result.Error) << c.timeout;
        EXPECT_EQ(result.RecordsAffected, 4) << c.timeout;
    }
}

TEST(QueryExecutorScriptedTest, UnreadableHintsAndCellsDoNotFailTheStatement) {
    Script script;
    script.execute = [](std::stop_token) { return std::make_unique<FaultyReader>(); };
    ScriptedConnection connection(script);
    const auto result = QueryExecutor::ExecuteOneAsync(connection, "SELECT", 0, 0, {});
    EXPECT_FALSE(result.Error);
    // The unnamed second column gets its 1-based position, "(2)".
    EXPECT_EQ(result.Columns, (std::vector<std::string>{"id", "(2)"}));
    EXPECT_EQ(result.ColumnTypes, (std::vector<std::string>{"int", ""}));
    EXPECT_EQ(result.ColumnClrTypes, (std::vector<ValueKind>{ValueKind::Object, ValueKind::String}));
    ASSERT_EQ(result.Rows.size(), 2u);
    EXPECT_EQ(result.Rows[0], (DbRow{1, "one"}));
    // The unreadable cell holds its message in angle brackets, and the row is kept.
    EXPECT_EQ(result.Rows[1], (DbRow{2, "<bad bytes in the cell>"}));
    // The grid shows the message; the result says which cell it was, so an
    // export can refuse it.
    EXPECT_EQ(result.UnreadCell, "Row 2, column \"(2)\" could not be read: bad bytes in the cell");
}

TEST(QueryExecutorScriptedTest, FailuresAreSortedCancelFirstThenEngineErrorsThenTheRest) {
    enum class Outcome { Error, QueryCancelled, Propagates };
    using Thrower = std::function<void(const std::string&)>;
    // Each case throws its own name as the message.
    const struct {
        const char* name;
        Thrower fail;
        bool cancelled;
        Outcome expected;
    } cases[] = {
        {"syntax error near x", [](const std::string& m) { throw util::DbException(m, "42601", 7); }, false,
         Outcome::Error},
        {"connection is broken", [](const std::string& m) { throw util::InvalidOperationError(m); }, false,
         Outcome::Error},
        {"bad argument", [](const std::string& m) { throw util::ArgumentError(m); }, false,
         Outcome::Propagates},
        {"client's own error", [](const std::string& m) { throw std::runtime_error(m); }, false,
         Outcome::Propagates},
        {"canceling statement", [](const std::string& m) { throw util::DbException(m, "57014"); }, true,
         Outcome::QueryCancelled},
        {"socket closed", [](const std::string& m) { throw std::runtime_error(m); }, true,
         Outcome::QueryCancelled},
    };
    for (const auto& c : cases) {
        Script script;
        std::stop_source source;
        // The stop is requested inside the running command, before it throws, as if the cancel had
        // caused the failure.
        script.execute = [&](std::stop_token) -> std::unique_ptr<DbDataReader> {
            if (c.cancelled) {
                source.request_stop();
            }
            c.fail(c.name);
            return nullptr;
        };
        ScriptedConnection connection(script);
        QueryResult result;
        const auto error = ErrorOf([&] {
            result = QueryExecutor::ExecuteOneAsync(connection, "STATEMENT", 0, 0, source.get_token());
        });
        switch (c.expected) {
        case Outcome::Error:
            EXPECT_FALSE(error) << c.name;
            // Database errors and InvalidOperationError become the statement's Error text, without
            // any exception.
            EXPECT_EQ(result.Error, c.name);
            EXPECT_EQ(result.Sql, "STATEMENT") << c.name;
            EXPECT_GT(result.Elapsed.count(), 0) << c.name;
            break;
        case Outcome::QueryCancelled:
            ExpectQueryCancelled(error);
            // Whatever the command threw while a stop was under way becomes "Query cancelled."
            // with the original nested. A plain runtime_error is treated the same way.
            EXPECT_EQ(util::InnermostMessage(error), c.name);
            // The cancel reached the running command, on the cancelling thread.
            EXPECT_EQ(script.cancels, 1) << c.name;
            break;
        case Outcome::Propagates:
            ASSERT_TRUE(error) << c.name;
            // Unchanged: neither wrapped nor turned into an Error text.
            EXPECT_EQ(util::CompleteText(error).find("caused by"), std::string::npos) << c.name;
            EXPECT_EQ(util::InnermostMessage(error), c.name);
            break;
        }
    }
}

TEST(QueryExecutorScriptedTest, OnlySqliteRunningOutOfMemoryEndsTheRun) {
    // SQLite runs in this process: a statement it finds no memory for is the
    // program's own failure and propagates, as std::bad_alloc would. Any
    // other engine error, and a server's shortage, is the statement's Error.
    const struct {
        bool sqlite;
        int code;
        bool propagates;
    } cases[] = {{true, SQLITE_NOMEM, true}, {true, SQLITE_ERROR, false}, {true, SQLITE_IOERR_NOMEM, false},
                 {false, SQLITE_NOMEM, false}};
    for (const auto& c : cases) {
        Script script;
        script.execute = [&](std::stop_token) -> std::unique_ptr<DbDataReader> {
            // The code goes in as the third argument, which is the one the executor checks.
            throw util::DbException("out of memory", {}, c.code);
        };
        std::unique_ptr<DbConnection> connection;
        if (c.sqlite) {
            connection = std::make_unique<ScriptedSqliteConnection>(script);
        } else {
            connection = std::make_unique<ScriptedConnection>(script);
        }
        QueryResult result;
        const auto error =
            ErrorOf([&] { result = QueryExecutor::ExecuteOneAsync(*connection, "SELECT", 0, 0, {}); });
        EXPECT_EQ(static_cast<bool>(error), c.propagates) << c.sqlite << " " << c.code;
        EXPECT_EQ(result.Error.has_value(), !c.propagates) << c.sqlite << " " << c.code;
        if (error) {
            EXPECT_EQ(util::InnermostMessage(error), "out of memory");
        }
    }
}

namespace {

class ScriptedProvider final : public DbProviderBase {
public:
    ScriptedProvider(Script& script, DbKind kind, std::optional<std::string> separator)
        : script_(script), kind_(kind), separator_(std::move(separator)) {}
    DbKind Kind() const override { return kind_; }
    std::string DisplayName() const override { return "scripted"; }
    // With "GO", lines that read GO also split the script. With none, GO is plain text.
    std::optional<std::string> BatchSeparator() const override { return separator_; }
    std::unique_ptr<DbConnection> CreateConnection(const ConnectionProfile&,
                                                   const std::optional<std::string>&,
                                                   const std::optional<std::string>&, int) const override {
        return std::make_unique<ScriptedConnection>(script_);
    }
    std::optional<std::string> ObjectsSql(DbObjectType) const override { return std::nullopt; }
    std::string ColumnsSql(const DbObjectInfo&) const override { return "SELECT 1"; }

private:
    Script& script_;
    DbKind kind_;
    std::optional<std::string> separator_;
};

// A session on the scripted client, registered under a built-in kind for the
// length of the object; the built-in provider is put back afterwards.
class ScriptedSession {
public:
    ScriptedSession(Script& script, DbKind kind, std::optional<std::string> separator)
        : original_(ProviderRegistry::Get(kind)) {
        ProviderRegistry::Register(std::make_shared<ScriptedProvider>(script, kind, std::move(separator)));
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = kind;
        profile->Host = "scripted";
        session_ = DbSession::OpenAsync(profile, std::nullopt, {});
    }
    ~ScriptedSession() {
        // The session goes first, while the scripted provider it came from is still registered,
        // and the original provider is put back after it.
        session_.reset();
        ProviderRegistry::Register(original_);
    }
    const DbSession& Session() const { return *session_; }

private:
    ProviderPtr original_;
    std::unique_ptr<DbSession> session_;
};

} // namespace

TEST(QueryExecutorScriptedTest, ScriptsAreSplitByTheSessionEnginesRules) {
    const struct {
        DbKind kind;
        std::optional<std::string> separator;
        const char* script;
        std::vector<std::string> statements;
    } cases[] = {
        {DbKind::SqlServer, "GO", "SELECT 1\nGO\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        {DbKind::SqlServer, "GO", R"(SELECT 'C:\'; SELECT 2)", {R"(SELECT 'C:\')", "SELECT 2"}},
        // Backslashes escape inside MySQL literals only: the quote after one
        // does not end the literal.
        {DbKind::MySql, std::nullopt, R"(SELECT 'it\'s'; SELECT 2)", {R"(SELECT 'it\'s')", "SELECT 2"}},
        {DbKind::MySql, std::nullopt, "SELECT 1\nGO\nSELECT 2", {"SELECT 1\nGO\nSELECT 2"}},
    };
    for (const auto& c : cases) {
        Script script;
        std::vector<std::string> ran;
        script.execute = [&](std::stop_token) { return NoRows(0); };
        // Created inside the loop, so each case restores the built-in provider before the next one
        // registers its own.
        ScriptedSession scripted(script, c.kind, c.separator);
        const auto results = QueryExecutor::ExecuteAsync(scripted.Session(), c.script, 0, 0, {});
        for (const auto& r : results) {
            ran.push_back(r.Sql);
        }
        EXPECT_EQ(ran, c.statements) << c.script;
    }
}

TEST(QueryExecutorScriptedTest, ACancelAfterAStatementEndedStopsTheRunBeforeTheNext) {
    // The engine may finish a statement despite the cancel (MariaDB lets
    // BENCHMARK() end normally after KILL QUERY); the run still stops there,
    // with the plain cancellation error.
    Script script;
    std::stop_source source;
    script.execute = [&](std::stop_token) {
        // The stop comes while the first statement runs, but the command returns normally.
        source.request_stop();
        return NoRows(1);
    };
    ScriptedSession scripted(script, DbKind::SqlServer, "GO");
    const auto error = ErrorOf([&] {
        QueryExecutor::ExecuteAsync(scripted.Session(), "UPDATE a; UPDATE b", 0, 0, source.get_token());
    });
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const util::OperationCanceledError& e) {
        // No statement was interrupted, so the error is the plain cancellation and not "Query
        // cancelled.".
        EXPECT_STREQ(e.what(), "The operation was canceled.");
    }
    // Only one command was made, so UPDATE b never started.
    EXPECT_EQ(script.commands_made, 1);
}
