// The Firebird client and provider against the private Firebird 3 server of
// tests/servers/firebird.sh: catalogue listings, values, scripts, cancel and
// time-out, and edits saved in one transaction.

#include "core/data/db_session.hpp"
#include "core/data/provider_registry.hpp"
#include "core/editing/edit_target_parser.hpp"
#include "core/editing/result_edit_session.hpp"
#include "core/query/query_executor.hpp"
#include "core/query/sql_script_splitter.hpp"
#include "core/util/errors.hpp"
#include "providers/extra_providers.hpp"
#include "providers/firebird/firebird_provider.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::DbKind;
using namespace dorvane::core::data;
using namespace dorvane::core::editing;
using namespace dorvane::core::query;
namespace util = dorvane::core::util;
using dorvane::tests::RequireEnv;

namespace {

using Rows = std::vector<std::string>;

std::shared_ptr<ConnectionProfile> FbProfile() {
    dorvane::providers::ExtraProviders::RegisterAll();
    auto p = std::make_shared<ConnectionProfile>();
    p->Kind = DbKind::Firebird;
    p->Host = "127.0.0.1";
    p->Port = std::atoi(RequireEnv("DORVANE_TEST_FB_PORT").c_str());
    p->Database = RequireEnv("DORVANE_TEST_FB_DATABASE");
    return p; // no user: SYSDBA
}

ConnectionSecrets FbSecrets() {
    ConnectionSecrets s;
    s.Password = RequireEnv("DORVANE_TEST_FB_PASSWORD");
    return s;
}

class FirebirdLive : public ::testing::Test {
protected:
    void SetUp() override { session_ = DbSession::OpenAsync(FbProfile(), FbSecrets(), {}); }

    std::vector<QueryResult> Run(const std::string& sql, int max_rows = 0, int timeout = 0,
                                 std::stop_token token = {}) {
        return QueryExecutor::ExecuteAsync(*session_, sql, max_rows, timeout, token, nullptr);
    }

    // Drops what an earlier run of the same test left on the server.
    void Drop(std::initializer_list<const char*> objects) {
        for (const char* o : objects)
            RunRetryingConflicts(std::string("DROP ") + o);
    }

    // Statement by statement. The test processes run side by side on one
    // database, and Firebird refuses a metadata change that meets another
    // one ("update conflicts with concurrent update"): such a statement is
    // run again after a pause.
    void Exec(const std::string& sql) {
        for (const auto& statement : SqlScriptSplitter::Split(sql)) {
            const auto r = RunRetryingConflicts(statement);
            ASSERT_FALSE(r.Error) << *r.Error << "\n" << statement;
        }
    }

    QueryResult RunRetryingConflicts(const std::string& statement) {
        for (int attempt = 0;; ++attempt) {
            auto results = Run(statement);
            if (results.empty()) {
                return {};
            }
            auto& r = results.front();
            if (!r.Error || attempt >= 30 || r.Error->find("concurrent") == std::string::npos) {
                return std::move(r);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Every row as text, "|"-joined cells, NULL as "<null>".
    Rows Dump(const std::string& sql) {
        const auto results = Run(sql);
        EXPECT_EQ(results.size(), 1u);
        EXPECT_FALSE(results.at(0).Error) << results.at(0).Error.value_or("");
        Rows out;
        for (const auto& row : results.at(0).Rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i)
                line += (i ? "|" : "") + (row[i].IsNull() ? std::string("<null>") : row[i].ToString());
            out.push_back(line);
        }
        return out;
    }

    void TearDown() override {
        if (session_)
            session_->Dispose();
    }

    std::unique_ptr<DbSession> session_;
};

// A query that runs for minutes unless stopped.
const char* const kLongQuery = "SELECT COUNT(*) FROM RDB$TYPES A, RDB$TYPES B, RDB$TYPES C, RDB$TYPES D";

} // namespace

TEST_F(FirebirdLive, CatalogueListsTrimmedUnqualifiedObjectsAndTheirColumns) {
    Drop({"PROCEDURE CAT_P", "VIEW CAT_V", "TABLE CAT_PEOPLE", "TABLE \"CatItems\""});
    Exec("CREATE TABLE \"CatItems\" (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), PRICE NUMERIC(10,2), "
         "FLAG BOOLEAN, NOTE BLOB SUB_TYPE TEXT, CODE CHAR(3));"
         "CREATE TABLE CAT_PEOPLE (ID INTEGER);"
         "CREATE VIEW CAT_V AS SELECT ID FROM CAT_PEOPLE;"
         "CREATE PROCEDURE CAT_P AS BEGIN END");
    // The DDL committed: a second connection sees it.
    auto other = DbSession::OpenAsync(FbProfile(), FbSecrets(), {});
    const auto& provider = *other->Provider();
    ASSERT_EQ(provider.Kind(), DbKind::Firebird);
    auto connection = other->Connection();

    const auto tables = provider.GetObjectsAsync(*connection, DbObjectType::Table, {});
    const DbObjectInfo items{std::nullopt, "CatItems", std::nullopt, DbObjectType::Table};
    const DbObjectInfo people{std::nullopt, "CAT_PEOPLE", std::nullopt, DbObjectType::Table};
    EXPECT_NE(std::find(tables.begin(), tables.end(), items), tables.end());
    EXPECT_NE(std::find(tables.begin(), tables.end(), people), tables.end());
    for (const auto& t : tables) {
        EXPECT_NE(t.Name.substr(0, 4), "RDB$") << "system tables are left out";
        EXPECT_EQ(t.Name.find(' '), std::string::npos) << "[" << t.Name << "]";
    }
    const auto views = provider.GetObjectsAsync(*connection, DbObjectType::View, {});
    EXPECT_NE(std::find(views.begin(), views.end(),
                        DbObjectInfo{std::nullopt, "CAT_V", std::nullopt, DbObjectType::View}),
              views.end());
    const auto routines = provider.GetObjectsAsync(*connection, DbObjectType::Routine, {});
    EXPECT_NE(std::find(routines.begin(), routines.end(),
                        DbObjectInfo{std::nullopt, "CAT_P", std::nullopt, DbObjectType::Routine}),
              routines.end());

    // The column query's "@t" goes to the engine as "?".
    std::vector<std::string> columns;
    for (const auto& c : provider.GetColumnsAsync(*connection, items, {})) {
        EXPECT_EQ(c.Schema, "CatItems");
        columns.push_back(c.Name + " " + c.Detail.value_or("?"));
    }
    // NUMERIC(10,2) is stored as a BIGINT: the type map names the storage.
    EXPECT_EQ(columns, (Rows{"ID INTEGER", "NAME VARCHAR(40)", "PRICE BIGINT", "FLAG BOOLEAN", "NOTE BLOB",
                             "CODE CHAR(3)"}));
    EXPECT_EQ(provider.SelectTopSql(items, 5), "SELECT * FROM \"CatItems\" ROWS 5");
    EXPECT_FALSE(Run(provider.SelectTopSql(items, 5)).at(0).Error);
    other->Dispose();
}

TEST_F(FirebirdLive, ValuesReadAsTheirTypesAndParametersBindByName) {
    Drop({"TABLE VAL_T"});
    Exec("CREATE TABLE VAL_T (N NUMERIC(10,2), C CHAR(10), V VARCHAR(10), B BLOB SUB_TYPE TEXT, "
         "BIN BLOB SUB_TYPE 0, D DATE, TS TIMESTAMP, TM TIME, F BOOLEAN, DBL DOUBLE PRECISION, I BIGINT)");
    auto connection = session_->Connection();
    auto insert = connection->CreateCommand();
    // "@a" twice, and an "@a" inside a literal, a quoted name and comments.
    insert->SetCommandText("INSERT INTO VAL_T (N, C, V, B, BIN, D, TS, TM, F, DBL, I) VALUES (@n, @a, "
                           "'@a' /* @a */, @a, @bin, @d, @ts, @tm, @f, @dbl, @i) -- @a");
    insert->AddParameter("@n", DbValue(*Decimal::Parse("1.50")));
    insert->AddParameter("@a", DbValue("ab"));
    insert->AddParameter("@bin", DbValue(Bytes{0, 1, 0xff}));
    util::CivilTime day;
    day.Year = 2024;
    day.Month = 2;
    day.Day = 29;
    insert->AddParameter("@d", DbValue(util::DateTime::FromCivil(day)));
    day.Hour = 13;
    day.Minute = 4;
    day.Second = 5;
    day.FractionTicks = 1230000;
    insert->AddParameter("@ts", DbValue(util::DateTime::FromCivil(day)));
    insert->AddParameter("@tm",
                         DbValue(util::TimeSpan{util::kTicksPerHour * 23 + util::kTicksPerSecond * 7}));
    insert->AddParameter("@f", DbValue(true));
    insert->AddParameter("@dbl", DbValue(0.25));
    insert->AddParameter("@i", DbValue(static_cast<std::int64_t>(-9007199254740993)));
    EXPECT_EQ(insert->ExecuteNonQuery({}), 1);

    const auto r = Run("SELECT * FROM VAL_T").at(0);
    ASSERT_FALSE(r.Error) << *r.Error;
    ASSERT_EQ(r.Rows.size(), 1u);
    const DbRow row = r.Rows[0].Values();
    EXPECT_EQ(r.ColumnTypes, (Rows{"NUMERIC", "CHAR", "VARCHAR", "BLOB", "BLOB", "DATE", "TIMESTAMP", "TIME",
                                   "BOOLEAN", "DOUBLE PRECISION", "BIGINT"}));
    EXPECT_EQ(row[0].ToString(), "1.50");
    // CHAR(10) in UTF8 is 40 bytes; the value is its 10 characters.
    EXPECT_EQ(row[1].Get<std::string>(), "ab        ");
    EXPECT_EQ(row[2].Get<std::string>(), "@a");
    EXPECT_EQ(row[3].Get<std::string>(), "ab");
    EXPECT_EQ(row[4].Get<Bytes>(), (Bytes{0, 1, 0xff}));
    EXPECT_EQ(row[5].ToString(), "02/29/2024 00:00:00");
    EXPECT_EQ(row[6].Get<util::DateTime>().ToCivil().FractionTicks, 1230000);
    EXPECT_EQ(row[7].ToString(), "23:00:07");
    EXPECT_EQ(row[8].Get<bool>(), true);
    EXPECT_EQ(row[9].Get<double>(), 0.25);
    EXPECT_EQ(row[10].Get<std::int64_t>(), -9007199254740993);

    // A text longer than a VARCHAR can carry goes as a blob; non-ASCII text
    // keeps its characters.
    auto update = connection->CreateCommand();
    update->SetCommandText("UPDATE VAL_T SET B = @b, V = @v");
    const std::string long_text(70000, 'x');
    update->AddParameter("@b", DbValue(long_text));
    update->AddParameter("@v", DbValue("Grüße 中"));
    EXPECT_EQ(update->ExecuteNonQuery({}), 1);
    EXPECT_EQ(Dump("SELECT CHAR_LENGTH(B), V FROM VAL_T"), (Rows{"70000|Grüße 中"}));
}

TEST_F(FirebirdLive, ScriptRunsStatementByStatementWithRowLimitAndStopsAtAnError) {
    Drop({"TABLE SCR_T"});
    Exec("CREATE TABLE SCR_T (ID INTEGER)");
    const auto results = Run("DELETE FROM SCR_T;\n"
                             "INSERT INTO SCR_T SELECT RDB$TYPE FROM RDB$TYPES;\n"
                             "SELECT ID FROM SCR_T;\n"
                             "SELECT * FROM NO_SUCH_TABLE;\n"
                             "DELETE FROM SCR_T",
                             5);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0].Error);
    EXPECT_FALSE(results[1].Error);
    EXPECT_GT(results[1].RecordsAffected, 5);
    EXPECT_FALSE(results[2].Error);
    EXPECT_TRUE(results[2].Truncated);
    EXPECT_EQ(results[2].Rows.size(), 5u);
    ASSERT_TRUE(results[3].Error);
    EXPECT_NE(results[3].Error->find("NO_SUCH_TABLE"), std::string::npos) << *results[3].Error;
    // The DELETE after the error never ran, and the cut-off reader did not
    // leave a transaction open that would hold the rows.
    EXPECT_EQ(Dump("SELECT COUNT(*) FROM SCR_T"), (Rows{std::to_string(results[1].RecordsAffected)}));
}

TEST_F(FirebirdLive, CancelStopsTheStatementAndTheSessionGoesOn) {
    std::stop_source stop;
    std::jthread canceller([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        Run(kLongQuery, 0, 0, stop.get_token());
        FAIL() << "the query was not cancelled";
    } catch (const util::OperationCanceledError& e) {
        EXPECT_STREQ(e.what(), "Query cancelled.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(Dump("SELECT 1 FROM RDB$DATABASE"), (Rows{"1"}));
}

TEST_F(FirebirdLive, TimeOutEndsTheStatementWithAnError) {
    const auto started = std::chrono::steady_clock::now();
    const auto results = Run(std::string(kLongQuery) + ";\nSELECT 2 FROM RDB$DATABASE", 0, 1);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].Error);
    EXPECT_EQ(*results[0].Error, "Command timeout expired after 1 s; the statement was cancelled.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(Dump("SELECT 2 FROM RDB$DATABASE"), (Rows{"2"}));
}

TEST_F(FirebirdLive, DisposeDuringAStatementReturnsPromptly) {
    auto connection = session_->Connection();
    std::jthread closer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        session_->Dispose();
    });
    const auto started = std::chrono::steady_clock::now();
    auto command = connection->CreateCommand();
    command->SetCommandText(kLongQuery);
    EXPECT_ANY_THROW(command->ExecuteScalar({}));
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(connection->State(), ConnectionState::Closed);
}

TEST_F(FirebirdLive, EditedResultSavesInOneTransaction) {
    Drop({"TABLE edit_people"});
    Exec("CREATE TABLE edit_people (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), note VARCHAR(20));"
         "INSERT INTO edit_people VALUES (1, 'ann', NULL);"
         "INSERT INTO edit_people VALUES (2, 'bob', 'x');"
         "INSERT INTO edit_people VALUES (3, 'cy', 'y')");
    const std::string sql = "SELECT * FROM edit_people ORDER BY id";
    auto open = [&] {
        auto results = Run(sql);
        EditTarget target;
        EXPECT_TRUE(EditTargetParser::TryParse(sql, target));
        return std::make_unique<ResultEditSession>(std::make_shared<QueryResult>(std::move(results.at(0))),
                                                   target);
    };

    // A save whose last statement fails changes nothing and keeps the edits.
    auto failing = open();
    failing->SetCellText(failing->Result()->Rows[0], 1, "changed");
    auto dup = failing->AddRow();
    failing->SetCell(dup, 0, DbValue(2));
    EXPECT_THROW(failing->ApplyAsync(*session_, {}), util::DbException);
    EXPECT_EQ(failing->PendingCount(), 2);
    EXPECT_EQ(Dump(sql), (Rows{"1|ann|<null>", "2|bob|x", "3|cy|y"}));

    auto edit = open();
    auto& rows = edit->Result()->Rows;
    edit->SetCellText(rows[0], 2, "it's");
    edit->SetCell(rows[1], 1, DbValue());
    edit->DeleteRow(rows[2]);
    auto added = edit->AddRow();
    edit->SetCell(added, 0, DbValue(4));
    edit->SetCellText(added, 1, "dee");
    EXPECT_EQ(edit->ApplyAsync(*session_, {}), 4);
    EXPECT_EQ(Dump(sql), (Rows{"1|ann|it's", "2|<null>|x", "4|dee|<null>"}));
}

TEST(FirebirdLiveConnect, WrongPasswordIsTheEngineError) {
    ConnectionSecrets wrong;
    wrong.Password = "not-" + RequireEnv("DORVANE_TEST_FB_PASSWORD");
    try {
        DbSession::OpenAsync(FbProfile(), wrong, {});
        FAIL() << "connected with a wrong password";
    } catch (const util::DbException& e) {
        EXPECT_NE(std::string(e.what()).find("user name and password are not defined"), std::string::npos)
            << e.what();
        EXPECT_EQ(e.SqlState(), "28000");
    }
}
