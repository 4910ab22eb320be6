// Grid edits saved on every engine that runs here (SQLite, PostgreSQL,
// MariaDB, Firebird), over a table holding each column type the engine has:
// one edited, one added and one deleted row in one save, read back through a
// second connection. Also a table with audit triggers whose rows have
// ON DELETE CASCADE children, views that take edits, saved rows that show
// what the engine stored, and a row that is there twice.

#include "core/data/db_session.hpp"
#include "core/editing/edit_target_parser.hpp"
#include "core/editing/result_edit_session.hpp"
#include "core/query/query_executor.hpp"
#include "providers/extra_providers.hpp"
#include "tests/core/data/live_servers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

using namespace dorvane::tests::live;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::DbKind;
using dorvane::core::data::DbRow;
using dorvane::core::data::DbSession;
using dorvane::core::editing::EditTarget;
using dorvane::core::editing::EditTargetParser;
using dorvane::core::editing::ResultEditSession;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::QueryResult;

namespace {

using Rows = std::vector<std::string>;

// Describes one database engine: how to open a session, and the SQL each scenario needs written in
// that engine's dialect. Every test loops over all four engines.
struct Engine {
    // Passed to SCOPED_TRACE so that a failure names its engine.
    const char* name;
    // Each call opens a separate session. Tests open two, "ours" to edit and save and "theirs" to
    // read back, so read-back goes through a connection other than the saving one.
    std::function<std::unique_ptr<DbSession>()> open;
    // Column definitions after "id INT PRIMARY KEY, label VARCHAR(20), ".
    std::string columns;
    // The values of those columns for the rows 1 (A), 2 (B) and 4 (D); row 3
    // (C) holds NULL in all of them.
    std::string a, b, d;
    // A query whose rows show what the grid text hides (a TINYINT(1)
    // holding 2), after D's label was edited; with its expected rows.
    std::string raw_sql;
    // Rows in Line's format; for SQLite, "4|2" is id 4 with the boolean column holding 2.
    Rows raw_expected;
    // Creates dv_tm_parent (id, name) with two AFTER INSERT, two AFTER
    // UPDATE and one AFTER DELETE trigger writing into dv_tm_audit (what),
    // and dv_tm_child (id, parent_id) whose rows go with their parent.
    std::vector<std::string> triggers;
    // Run both before and after the trigger test with errors ignored, so a missing table is not a
    // failure.
    std::vector<std::string> drops;
    // Creates dv_tm_gen (id, name, note): a generated key and a note that
    // defaults to 'dflt'.
    std::string generated;
    // Creates dv_tm_vbase (id, name, note defaulting to 'dflt').
    std::string view_base;
    // Views over dv_tm_vbase that take edits: each with the statements that
    // make it and the row that adding (3, c) gives.
    struct View {
        std::string name;
        std::vector<std::string> create;
        // The Line-format row that adding (3, c) leaves in dv_tm_vbase. Views saving through
        // INSTEAD OF triggers or rules pass the NULL note explicitly, giving "3|c|<null>". Views
        // taking the insert themselves let the column default apply, giving "3|c|dflt".
        std::string added;
    };
    std::vector<View> views;
    // Creates dv_tm_stamp (id, name, stamp[, ts]) whose UPDATE trigger sets
    // stamp to "upd:" and the new name (MariaDB: and ts is ON UPDATE).
    std::vector<std::string> stamped;
};

// The database file lives in the test's temp directory, so both sessions of one test see the same
// file. "Foreign Keys=True" is needed for the cascade in the trigger test, since SQLite enforces
// foreign keys only when that is switched on.
std::unique_ptr<DbSession> OpenSqlite(const std::string& file) {
    auto p = std::make_shared<ConnectionProfile>();
    p->Kind = DbKind::Sqlite;
    p->FilePath = file;
    p->Options = "Foreign Keys=True";
    return DbSession::OpenAsync(p, std::nullopt, {});
}

std::unique_ptr<DbSession> OpenFirebird() {
    // The extra providers are registered before a Firebird profile is opened.
    dorvane::providers::ExtraProviders::RegisterAll();
    auto p = std::make_shared<ConnectionProfile>();
    p->Kind = DbKind::Firebird;
    p->Host = "127.0.0.1";
    // std::atoi gives 0 for a value that is not a number.
    p->Port = std::atoi(dorvane::tests::RequireEnv("DORVANE_TEST_FB_PORT").c_str());
    p->Database = dorvane::tests::RequireEnv("DORVANE_TEST_FB_DATABASE");
    ConnectionSecrets s;
    s.Password = dorvane::tests::RequireEnv("DORVANE_TEST_FB_PASSWORD");
    return DbSession::OpenAsync(p, s, {});
}

// One statement, unsplit (trigger bodies hold ";"). Firebird refuses a
// metadata change that meets another test's ("concurrent update"): such a
// statement runs again after a pause.
QueryResult RunOne(const DbSession& session, const std::string& sql) {
    // The loop allows up to 31 attempts, 100 ms apart, and repeats only while the error text
    // contains "concurrent". Success or any other error returns at once. After attempt 30 the last
    // error is returned to the caller.
    for (int attempt = 0;; ++attempt) {
        auto r = QueryExecutor::ExecuteOneAsync(*session.Connection(), sql, 0, 30, {});
        if (!r.Error || attempt >= 30 || r.Error->find("concurrent") == std::string::npos)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A failed ASSERT here returns only from Exec, so the calling test goes on to its next step and
// then fails there too.
void Exec(const DbSession& session, const std::string& sql) {
    const auto r = RunOne(session, sql);
    ASSERT_FALSE(r.Error) << sql << ": " << *r.Error;
}

// Joins the cells from index "from" on with "|" and writes NULL as "<null>". For example, the
// cells 4, NULL and "x" give "4|<null>|x".
std::string Line(const DbRow& row, std::size_t from = 0) {
    std::string line;
    for (std::size_t i = from; i < row.size(); ++i)
        line += (i > from ? "|" : "") + (row[i].IsNull() ? std::string("<null>") : row[i].ToString());
    return line;
}

// On a query error the failure is recorded and an empty list is returned, so the caller's
// comparison fails as well instead of crashing.
Rows Dump(const DbSession& session, const std::string& sql) {
    const auto r = RunOne(session, sql);
    Rows out;
    if (r.Error) {
        ADD_FAILURE() << sql << ": " << *r.Error;
        return out;
    }
    for (const auto& row : r.Rows)
        out.push_back(Line(row.Values()));
    return out;
}

// Runs the query, parses the same SQL into an EditTarget, and hands both to a new
// ResultEditSession. Errors are only EXPECTed, so the session is built even when the query or
// parse failed.
std::unique_ptr<ResultEditSession> Load(const DbSession& session, const std::string& sql) {
    auto r = RunOne(session, sql);
    EXPECT_FALSE(r.Error) << r.Error.value_or("");
    EditTarget target;
    EXPECT_TRUE(EditTargetParser::TryParse(sql, target)) << sql;
    return std::make_unique<ResultEditSession>(std::make_shared<QueryResult>(std::move(r)), target);
}

// Save errors reach these tests as exceptions. The result is the message of a std::exception, or
// "" when nothing was thrown.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The trigger test's tables only: the tests run side by side, and each drops
// just what it made.
const Rows kDrops = {"DROP TABLE dv_tm_child", "DROP TABLE dv_tm_parent", "DROP TABLE dv_tm_audit"};

// Builds the engines in the order SQLite, PostgreSQL, MariaDB, Firebird. The value lists A, B and
// D include each type's extremes, quotes, a semicolon, backslashes, and empty strings and
// binaries.
std::vector<Engine> Engines(const std::string& sqlite_file) {
    std::vector<Engine> out;
    out.push_back(
        {"SQLite",
         [sqlite_file] { return OpenSqlite(sqlite_file); },
         "i INTEGER, r REAL, dc DECIMAL(10,2), t TEXT, c CHAR(5), dt DATE, ts TIMESTAMP, b BOOLEAN, j JSON, "
         "u UUID, bl BLOB",
         "7, 0.1, 1.50, 'ann', 'x', '2024-01-02', '2024-01-02 03:04:05', 1, '{\"a\": 1}', "
         "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', X'0102'",
         "-9223372036854775808, 19.99, 12345678.99, 'O''Brien; \\ \"x\"', 'yy   ', '1999-12-31', "
         "'1999-12-31 23:59:59.5', 0, '[1, 2]', 'b0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12', X'FF'",
         "2, 1e-7, 0.01, '', 'z', '2000-02-29', '2000-02-29 12:00:00', 2, 'null', "
         "'c0eebc99-9c0b-4ef8-bb6d-6bb9bd380a13', X''",
         "SELECT id, b FROM dv_tm_types WHERE id = 4",
         {"4|2"},
         {"CREATE TABLE dv_tm_audit (what VARCHAR(10))",
          "CREATE TABLE dv_tm_parent (id INTEGER PRIMARY KEY, name VARCHAR(20))",
          "CREATE TABLE dv_tm_child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES dv_tm_parent(id) "
          "ON "
          "DELETE CASCADE)",
          "CREATE TRIGGER dv_tm_i1 AFTER INSERT ON dv_tm_parent BEGIN INSERT INTO dv_tm_audit VALUES ('i1'); "
          "END",
          "CREATE TRIGGER dv_tm_i2 AFTER INSERT ON dv_tm_parent BEGIN INSERT INTO dv_tm_audit VALUES ('i2'); "
          "END",
          "CREATE TRIGGER dv_tm_u1 AFTER UPDATE ON dv_tm_parent BEGIN INSERT INTO dv_tm_audit VALUES ('u1'); "
          "END",
          "CREATE TRIGGER dv_tm_u2 AFTER UPDATE ON dv_tm_parent BEGIN INSERT INTO dv_tm_audit VALUES ('u2'); "
          "END",
          "CREATE TRIGGER dv_tm_d1 AFTER DELETE ON dv_tm_parent BEGIN INSERT INTO dv_tm_audit VALUES ('d1'); "
          "END"},
         kDrops,
         "CREATE TABLE dv_tm_gen (id INTEGER PRIMARY KEY, name VARCHAR(20), note VARCHAR(20) DEFAULT 'dflt')",
         "CREATE TABLE dv_tm_vbase (id INTEGER PRIMARY KEY, name VARCHAR(20), note VARCHAR(20) DEFAULT 'dflt')",
         {{"dv_tm_iv",
           {"CREATE VIEW dv_tm_iv AS SELECT * FROM dv_tm_vbase",
            "CREATE TRIGGER dv_tm_iv_i INSTEAD OF INSERT ON dv_tm_iv BEGIN INSERT INTO dv_tm_vbase VALUES "
            "(new.id, new.name, new.note); END",
            "CREATE TRIGGER dv_tm_iv_u INSTEAD OF UPDATE ON dv_tm_iv BEGIN UPDATE dv_tm_vbase SET id = new.id, "
            "name = new.name, note = new.note WHERE id = old.id; END",
            "CREATE TRIGGER dv_tm_iv_d INSTEAD OF DELETE ON dv_tm_iv BEGIN DELETE FROM dv_tm_vbase WHERE id = "
            "old.id; END"},
           "3|c|<null>"}},
         {"CREATE TABLE dv_tm_stamp (id INTEGER PRIMARY KEY, name VARCHAR(20), stamp VARCHAR(30))",
          "CREATE TRIGGER dv_tm_stamp_u AFTER UPDATE OF name ON dv_tm_stamp BEGIN UPDATE dv_tm_stamp SET stamp = "
          "'upd:' || new.name WHERE id = new.id; END"}});
    // PostgreSQL has two editable views: one saving through DO INSTEAD rules, and one
    // auto-updatable view that lets the note default apply.
    out.push_back(
        {"PostgreSQL",
         [] { return DbSession::OpenAsync(PostgresProfile(), PostgresSecrets(), {}); },
         "i2 smallint, i4 integer, i8 bigint, f4 real, f8 double precision, n numeric(12,2), t text, "
         "vc varchar(20), c char(5), dt date, tm time, ts timestamp, tstz timestamptz, tmtz timetz, iv "
         "interval, "
         "b boolean, bt bit(3), vb varbit(8), j json, jb jsonb, u uuid, by bytea, x xml, p point, arr "
         "integer[]",
         "1, 2, 3, 0.1, 0.1, 1.50, 'ann', 'v', 'x', '2024-01-02', '03:04:05', '2024-01-02 03:04:05.123456', "
         "'2024-01-02 03:04:05+02', '03:04:05+02', '1 day 02:00:00', true, B'101', B'11', "
         "'{\"a\": 1,  \"b\": [1,2]}', '{\"a\": 1}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '\\x0102', "
         "'<a>1</a>', '(1.5,2)', '{1,2,3}'",
         "-32768, -2147483648, 9223372036854775807, 19.99, 1e-300, 12345678.99, 'O''Brien; \\ \"x\"', 'w', "
         "'yy', "
         "'1999-12-31', '23:59:59.999999', '1999-12-31 23:59:59', '1999-12-31 23:59:59.5-05', '23:59:59-05', "
         "'-3 hours', false, B'000', B'', '[1, 2]', '[1, 2]', 'b0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12', "
         "'\\xff', "
         "'<b/>', '(0,0)', '{}'",
         "5, 6, 7, 1.2345678, 1.2345678901234567, 0.01, '', 'dv', 'z', '2000-02-29', '12:00:00', "
         "'2000-02-29 12:00:00', '2000-02-29 12:00:00+00', '12:00:00+00', '00:00:00', true, B'111', B'1', "
         "'null', 'null', 'c0eebc99-9c0b-4ef8-bb6d-6bb9bd380a13', '\\x', '<d/>', '(-1,-1)', '{NULL}'",
         "SELECT id, j::text, f4::text FROM dv_tm_types WHERE id = 4",
         {"4|null|1.2345678"},
         {"CREATE TABLE dv_tm_audit (what varchar(10))",
          "CREATE TABLE dv_tm_parent (id integer PRIMARY KEY, name varchar(20))",
          "CREATE TABLE dv_tm_child (id integer PRIMARY KEY, parent_id integer REFERENCES dv_tm_parent(id) "
          "ON "
          "DELETE CASCADE)",
          "CREATE OR REPLACE FUNCTION dv_tm_log() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO "
          "dv_tm_audit VALUES (TG_ARGV[0]); RETURN NULL; END $$",
          "CREATE TRIGGER dv_tm_i1 AFTER INSERT ON dv_tm_parent FOR EACH ROW EXECUTE FUNCTION "
          "dv_tm_log('i1')",
          "CREATE TRIGGER dv_tm_i2 AFTER INSERT ON dv_tm_parent FOR EACH ROW EXECUTE FUNCTION "
          "dv_tm_log('i2')",
          "CREATE TRIGGER dv_tm_u1 AFTER UPDATE ON dv_tm_parent FOR EACH ROW EXECUTE FUNCTION "
          "dv_tm_log('u1')",
          "CREATE TRIGGER dv_tm_u2 AFTER UPDATE ON dv_tm_parent FOR EACH ROW EXECUTE FUNCTION "
          "dv_tm_log('u2')",
          "CREATE TRIGGER dv_tm_d1 AFTER DELETE ON dv_tm_parent FOR EACH ROW EXECUTE FUNCTION "
          "dv_tm_log('d1')"},
         kDrops,
         "CREATE TABLE dv_tm_gen (id serial PRIMARY KEY, name varchar(20), note varchar(20) DEFAULT 'dflt')",
         "CREATE TABLE dv_tm_vbase (id integer PRIMARY KEY, name varchar(20), note varchar(20) DEFAULT 'dflt')",
         {{"dv_tm_rv",
           {"CREATE VIEW dv_tm_rv AS SELECT * FROM dv_tm_vbase",
            "CREATE RULE dv_tm_rv_i AS ON INSERT TO dv_tm_rv DO INSTEAD INSERT INTO dv_tm_vbase VALUES (new.id, "
            "new.name, new.note)",
            "CREATE RULE dv_tm_rv_u AS ON UPDATE TO dv_tm_rv DO INSTEAD UPDATE dv_tm_vbase SET id = new.id, name = "
            "new.name, note = new.note WHERE id = old.id",
            "CREATE RULE dv_tm_rv_d AS ON DELETE TO dv_tm_rv DO INSTEAD DELETE FROM dv_tm_vbase WHERE id = old.id"},
           "3|c|<null>"},
          {"dv_tm_av", {"CREATE VIEW dv_tm_av AS SELECT * FROM dv_tm_vbase"}, "3|c|dflt"}},
         {"CREATE TABLE dv_tm_stamp (id integer PRIMARY KEY, name varchar(20), stamp varchar(30))",
          "CREATE OR REPLACE FUNCTION dv_tm_stamp_fn() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.stamp := "
          "'upd:' || NEW.name; RETURN NEW; END $$",
          "CREATE TRIGGER dv_tm_stamp_u BEFORE UPDATE ON dv_tm_stamp FOR EACH ROW EXECUTE FUNCTION "
          "dv_tm_stamp_fn()"}});
    // MariaDB's raw_sql reads b + 0 to show the 2 stored in the TINYINT(1), and casts f to DOUBLE
    // to show the FLOAT's stored value rather than the typed one.
    out.push_back(
        {"MariaDB",
         [] { return DbSession::OpenAsync(MariaDbProfile(), MariaDbSecrets(), {}); },
         "ti TINYINT, si SMALLINT, mi MEDIUMINT, i4 INT, bi BIGINT, ub BIGINT UNSIGNED, f FLOAT, dbl DOUBLE, "
         "dc DECIMAL(12,2), vc VARCHAR(20), t TEXT, c CHAR(5), dt DATE, tm TIME(6), dtm DATETIME(6), "
         "ts TIMESTAMP(6) NULL, y YEAR, b TINYINT(1), bt1 BIT(1), bt8 BIT(8), j JSON, e ENUM('a','b'), u "
         "UUID, "
         "vb VARBINARY(16), fmd FLOAT(7,4), f128 FLOAT(12,8), dmd DOUBLE(10,5), r REAL",
         "-128, -32768, -8388608, -2147483648, -9223372036854775808, 18446744073709551615, 0.1, 0.1, 1.50, "
         "'ann', "
         "'text', 'x', '2024-01-02', '03:04:05.5', '2024-01-02 03:04:05.123456', '2024-01-02 03:04:05', "
         "2024, 2, "
         "1, b'101', '{\"a\": 1}', 'a', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', X'0102', 1.5, 1.23456789, "
         "0.1, 0.1",
         "127, 32767, 8388607, 2147483647, 9223372036854775807, 0, 19.99, 1e-300, 12345678.99, "
         "'O''Brien; \\\\ \"x\"', 'two\\nlines', 'yy', '1999-12-31', '-838:59:59', '1999-12-31 23:59:59', "
         "'1999-12-31 23:59:59.5', 1999, 0, 0, b'0', '[1, 2]', 'b', 'b0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12', "
         "X'FF', -0.1, 0.1, 2.123456, 19.99",
         "1, 2, 3, 4, 5, 6, 1.2345678, 1.2345678901234567, 0.01, '', 'd', 'z', '2000-02-29', '00:00:00', "
         "'2000-02-29 12:00:00', '2000-02-29 12:00:00', 2000, 2, 1, b'11111111', 'null', 'a', "
         "'c0eebc99-9c0b-4ef8-bb6d-6bb9bd380a13', X'', 1.23456, -0.5, -12345.6789, 1e-7",
         "SELECT id, b + 0, CAST(f AS DOUBLE) FROM dv_tm_types WHERE id = 4",
         {"4|2|1.2345677614212036"},
         {"CREATE TABLE dv_tm_audit (what VARCHAR(10))",
          "CREATE TABLE dv_tm_parent (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB",
          "CREATE TABLE dv_tm_child (id INT PRIMARY KEY, parent_id INT, FOREIGN KEY (parent_id) REFERENCES "
          "dv_tm_parent(id) ON DELETE CASCADE) ENGINE=InnoDB",
          "CREATE TRIGGER dv_tm_i1 AFTER INSERT ON dv_tm_parent FOR EACH ROW INSERT INTO dv_tm_audit VALUES "
          "('i1')",
          "CREATE TRIGGER dv_tm_i2 AFTER INSERT ON dv_tm_parent FOR EACH ROW INSERT INTO dv_tm_audit VALUES "
          "('i2')",
          "CREATE TRIGGER dv_tm_u1 AFTER UPDATE ON dv_tm_parent FOR EACH ROW INSERT INTO dv_tm_audit VALUES "
          "('u1')",
          "CREATE TRIGGER dv_tm_u2 AFTER UPDATE ON dv_tm_parent FOR EACH ROW INSERT INTO dv_tm_audit VALUES "
          "('u2')",
          "CREATE TRIGGER dv_tm_d1 AFTER DELETE ON dv_tm_parent FOR EACH ROW INSERT INTO dv_tm_audit VALUES "
          "('d1')"},
         kDrops,
         "CREATE TABLE dv_tm_gen (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20), note VARCHAR(20) DEFAULT 'dflt')",
         "CREATE TABLE dv_tm_vbase (id INT PRIMARY KEY, name VARCHAR(20), note VARCHAR(20) DEFAULT 'dflt')",
         {{"dv_tm_av", {"CREATE VIEW dv_tm_av AS SELECT * FROM dv_tm_vbase"}, "3|c|dflt"}},
         {"CREATE TABLE dv_tm_stamp (id INT PRIMARY KEY, name VARCHAR(20), stamp VARCHAR(30), ts TIMESTAMP(6) NOT "
          "NULL DEFAULT '2001-01-01 00:00:00' ON UPDATE CURRENT_TIMESTAMP(6))",
          "CREATE TRIGGER dv_tm_stamp_u BEFORE UPDATE ON dv_tm_stamp FOR EACH ROW SET NEW.stamp = CONCAT('upd:', "
          "NEW.name)"}});
    // Firebird's view names its columns explicitly, and its NOT NULL primary keys are spelled out.
    out.push_back(
        {"Firebird",
         [] { return OpenFirebird(); },
         "si SMALLINT, i4 INTEGER, bi BIGINT, f FLOAT, dp DOUBLE PRECISION, dc DECIMAL(10,2), n "
         "NUMERIC(18,4), "
         "vc VARCHAR(20), c CHAR(5), dt DATE, tm TIME, ts TIMESTAMP, b BOOLEAN, bt BLOB SUB_TYPE TEXT, "
         "bb BLOB SUB_TYPE BINARY, oc CHAR(16) CHARACTER SET OCTETS",
         "-32768, -2147483648, -9223372036854775808, 0.1, 0.1, 1.50, 1.2345, 'ann', 'x', '2024-01-02', "
         "'03:04:05.5', '2024-01-02 03:04:05.1234', TRUE, 'long text', X'0102', "
         "X'000102030405060708090A0B0C0D0E0F'",
         "32767, 2147483647, 9223372036854775807, 19.99, 1e-300, 12345678.99, -0.0001, 'O''Brien; \\ \"x\"', "
         "'yy', "
         "'1999-12-31', '23:59:59.9999', '1999-12-31 23:59:59', FALSE, 'two\nlines', X'FF', "
         "X'FF0102030405060708090A0B0C0D0E0F'",
         "5, 6, 7, 1.2345678, 1.2345678901234567, 0.01, 0, '', 'z', '2000-02-29', '12:00:00', "
         "'2000-02-29 12:00:00', TRUE, '', X'', X'00000000000000000000000000000000'",
         "SELECT id, CAST(f AS DOUBLE PRECISION) FROM dv_tm_types WHERE id = 4",
         {"4|1.2345677614212036"},
         {"CREATE TABLE dv_tm_audit (what VARCHAR(10))",
          "CREATE TABLE dv_tm_parent (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))",
          "CREATE TABLE dv_tm_child (id INTEGER NOT NULL PRIMARY KEY, parent_id INTEGER REFERENCES "
          "dv_tm_parent(id) ON DELETE CASCADE)",
          "CREATE TRIGGER dv_tm_i1 FOR dv_tm_parent AFTER INSERT AS BEGIN INSERT INTO dv_tm_audit VALUES "
          "('i1'); "
          "END",
          "CREATE TRIGGER dv_tm_i2 FOR dv_tm_parent AFTER INSERT AS BEGIN INSERT INTO dv_tm_audit VALUES "
          "('i2'); "
          "END",
          "CREATE TRIGGER dv_tm_u1 FOR dv_tm_parent AFTER UPDATE AS BEGIN INSERT INTO dv_tm_audit VALUES "
          "('u1'); "
          "END",
          "CREATE TRIGGER dv_tm_u2 FOR dv_tm_parent AFTER UPDATE AS BEGIN INSERT INTO dv_tm_audit VALUES "
          "('u2'); "
          "END",
          "CREATE TRIGGER dv_tm_d1 FOR dv_tm_parent AFTER DELETE AS BEGIN INSERT INTO dv_tm_audit VALUES "
          "('d1'); "
          "END"},
         kDrops,
         "CREATE TABLE dv_tm_gen (id INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, name VARCHAR(20), "
         "note VARCHAR(20) DEFAULT 'dflt')",
         "CREATE TABLE dv_tm_vbase (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), note VARCHAR(20) DEFAULT "
         "'dflt')",
         {{"dv_tm_av", {"CREATE VIEW dv_tm_av (id, name, note) AS SELECT id, name, note FROM dv_tm_vbase"},
           "3|c|dflt"}},
         {"CREATE TABLE dv_tm_stamp (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), stamp VARCHAR(30))",
          "CREATE TRIGGER dv_tm_stamp_u FOR dv_tm_stamp BEFORE UPDATE AS BEGIN NEW.stamp = 'upd:' || NEW.name; "
          "END"}});
    return out;
}

// dir_ is declared before engines_, and members are built in declaration order, so the temp
// directory exists when engines_ takes the SQLite file path from it.
class EditTypeMatrixLive : public ::testing::Test {
protected:
    dorvane::tests::TempDir dir_;
    std::vector<Engine> engines_ = Engines((dir_ / "matrix.db").string());
};

} // namespace

TEST_F(EditTypeMatrixLive, EveryColumnTypeIdentifiesItsRowAndSavesBackExactly) {
    for (const auto& e : engines_) {
        SCOPED_TRACE(e.name);
        const auto ours = e.open();
        const auto theirs = e.open();
        // Drops any table left from an earlier run; the error when there is none is ignored.
        RunOne(*ours, "DROP TABLE dv_tm_types");
        Exec(*ours, "CREATE TABLE dv_tm_types (id INTEGER NOT NULL PRIMARY KEY, label VARCHAR(20), " +
                        e.columns + ")");
        Exec(*ours, "INSERT INTO dv_tm_types VALUES (1, 'a', " + e.a + ")");
        // Row C gets only id and label, so every type column is NULL. It is inserted before rows 2
        // and 4, so insertion order differs from id order and the ORDER BY matters.
        Exec(*ours, "INSERT INTO dv_tm_types (id, label) VALUES (3, 'c')");
        Exec(*ours, "INSERT INTO dv_tm_types VALUES (2, 'b', " + e.b + ")");
        Exec(*ours, "INSERT INTO dv_tm_types VALUES (4, 'd', " + e.d + ")");
        const std::string all = "SELECT * FROM dv_tm_types ORDER BY id";
        const Rows before = Dump(*theirs, all);
        ASSERT_EQ(before.size(), 4u);
        // For "1|a|7|..." the key is "1" and the value is "|a|7|...", which keeps the leading "|"
        // and the label so the key can be prefixed again.
        std::map<std::string, std::string> rest; // the cells after the id, by id
        for (const auto& line : before)
            rest[line.substr(0, line.find('|'))] = line.substr(line.find('|'));

        auto edit = Load(*ours, all);
        const auto rows = edit->Result()->Rows;
        ASSERT_EQ(rows.size(), 4u);
        // The test later expects a.Values() and added.Values() to show the saved values, so these
        // copies observe the session's rows.
        const auto a = rows[0], b = rows[1], c = rows[2], d = rows[3];
        // A's values are kept before the loop overwrites them with B's, because the new row 5 must
        // get A's original values.
        const DbRow a_loaded = a.Values();
        // A takes every value of B (an UPDATE setting each type, found by
        // A's values of each type); C (all NULL) goes; a new row 5 holds A's
        // values (an INSERT binding each type).
        for (int col = 1; col < static_cast<int>(a.size()); ++col)
            edit->SetCell(a, col, b[col]);
        edit->DeleteRow(c);
        const auto added = edit->AddRow();
        edit->SetCellText(added, 0, "5");
        for (int col = 1; col < static_cast<int>(a.size()); ++col)
            edit->SetCell(added, col, a_loaded[col]);
        // The three pending changes are one UPDATE, one DELETE and one INSERT.
        ASSERT_EQ(edit->PendingCount(), 3);
        // ApplyAsync must report 3 saved rows, and ErrorOf must see no exception.
        const auto saved = ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 3); });
        EXPECT_EQ(saved, "");
        // Row 1 now holds B's label and values, row 3 is gone, and row 5 holds A's label and
        // values.
        EXPECT_EQ(Dump(*theirs, all),
                  (Rows{"1" + rest["2"], "2" + rest["2"], "4" + rest["4"], "5" + rest["1"]}));
        // The added and the updated row hold what the engine stored, as a
        // query reads it.
        EXPECT_EQ(Line(added.Values()), "5" + rest["1"]);
        EXPECT_EQ(Line(a.Values()), "1" + rest["2"]);

        // D, found by its own values of every type, gets a new label only;
        // what the grid cannot show stays as stored.
        edit->SetCellText(d, 1, "d2");
        EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 1); }), "");
        // Row D could only be matched if every stored value compared equal, including the ones the
        // grid text hides.
        EXPECT_EQ(Dump(*theirs, e.raw_sql), e.raw_expected);

        // The rows saved before are found again: the edited one and the added one.
        edit->DeleteRow(a);
        edit->DeleteRow(added);
        EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 2); }), "");
        EXPECT_EQ(Dump(*theirs, "SELECT id, label FROM dv_tm_types ORDER BY id"), (Rows{"2|b", "4|d2"}));
        RunOne(*ours, "DROP TABLE dv_tm_types");
    }
}

TEST_F(EditTypeMatrixLive, TriggersAndCascadedChildrenDoNotCountAsTheSavedRow) {
    for (const auto& e : engines_) {
        SCOPED_TRACE(e.name);
        const auto ours = e.open();
        const auto theirs = e.open();
        for (const auto& sql : e.drops)
            RunOne(*ours, sql);
        for (const auto& sql : e.triggers)
            Exec(*ours, sql);
        Exec(*ours, "INSERT INTO dv_tm_parent VALUES (1, 'one')");
        Exec(*ours, "INSERT INTO dv_tm_parent VALUES (2, 'two')");
        for (const auto* child : {"(10, 1)", "(11, 1)", "(12, 1)", "(20, 2)"})
            Exec(*ours, std::string("INSERT INTO dv_tm_child VALUES ") + child);
        // The audit rows written by the setup inserts are removed, so only the save's triggers are
        // counted.
        Exec(*ours, "DELETE FROM dv_tm_audit");

        auto edit = Load(*ours, "SELECT * FROM dv_tm_parent ORDER BY id");
        const auto rows = edit->Result()->Rows;
        ASSERT_EQ(rows.size(), 2u);
        edit->DeleteRow(rows[0]);
        edit->SetCellText(rows[1], 1, "TWO");
        const auto added = edit->AddRow();
        edit->SetCellText(added, 0, "3");
        edit->SetCellText(added, 1, "three");
        // Three rows are expected even though triggers and the cascade change other rows in the
        // same statements.
        EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 3); }), "");
        EXPECT_EQ(Dump(*theirs, "SELECT * FROM dv_tm_parent ORDER BY id"), (Rows{"2|TWO", "3|three"}));
        // Children 10, 11 and 12 went with parent 1; child 20 of parent 2 stays.
        EXPECT_EQ(Dump(*theirs, "SELECT id FROM dv_tm_child ORDER BY id"), (Rows{"20"}));
        // One row per trigger: d1 for the delete, u1 and u2 for the update, i1 and i2 for the
        // insert, sorted by name.
        EXPECT_EQ(Dump(*theirs, "SELECT what FROM dv_tm_audit ORDER BY what"),
                  (Rows{"d1", "i1", "i2", "u1", "u2"}));
        for (const auto& sql : e.drops)
            RunOne(*ours, sql);
    }
}

// An added row shows the key and the defaults the engine filled in once it
// is saved, and can be edited again right away.
TEST_F(EditTypeMatrixLive, AnAddedRowShowsWhatTheEngineStored) {
    for (const auto& e : engines_) {
        SCOPED_TRACE(e.name);
        const auto ours = e.open();
        const auto theirs = e.open();
        RunOne(*ours, "DROP TABLE dv_tm_gen");
        Exec(*ours, e.generated);
        // The seed row takes key 1, so the row added below is expected to get 2.
        Exec(*ours, "INSERT INTO dv_tm_gen (name) VALUES ('first')");
        auto edit = Load(*ours, "SELECT * FROM dv_tm_gen ORDER BY id");
        const auto added = edit->AddRow();
        // Only the name is set; the key and the note are left for the engine to fill in.
        edit->SetCellText(added, 1, "new");
        EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 1); }), "");
        EXPECT_EQ(Line(added.Values()), "2|new|dflt");
        // Once saved, the row is no longer a pending insert, so the next change to it saves as an
        // UPDATE.
        EXPECT_FALSE(edit->IsInserted(added));

        edit->SetCellText(added, 1, "newer");
        EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 1); }), "");
        EXPECT_EQ(Dump(*theirs, "SELECT * FROM dv_tm_gen ORDER BY id"), (Rows{"1|first|dflt", "2|newer|dflt"}));
        RunOne(*ours, "DROP TABLE dv_tm_gen");
    }
}

// A view that takes edits through INSTEAD OF triggers, DO INSTEAD rules or
// by itself saves them like a table; the query editor's own UPDATE of it
// counts its row.
TEST_F(EditTypeMatrixLive, ViewsThatTakeEditsSaveThemLikeTables) {
    for (const auto& e : engines_) {
        for (const auto& view : e.views) {
            // The trace names the engine and the view, since each engine may have several views.
            SCOPED_TRACE(std::string(e.name) + " " + view.name);
            const auto ours = e.open();
            const auto theirs = e.open();
            // The view goes first because it depends on dv_tm_vbase.
            RunOne(*ours, "DROP VIEW " + view.name);
            RunOne(*ours, "DROP TABLE dv_tm_vbase");
            Exec(*ours, e.view_base);
            Exec(*ours, "INSERT INTO dv_tm_vbase (id, name) VALUES (1, 'a')");
            Exec(*ours, "INSERT INTO dv_tm_vbase (id, name) VALUES (2, 'b')");
            for (const auto& sql : view.create)
                Exec(*ours, sql);

            auto edit = Load(*ours, "SELECT * FROM " + view.name + " ORDER BY id");
            const auto rows = edit->Result()->Rows;
            ASSERT_EQ(rows.size(), 2u);
            const auto first = rows[0];
            edit->SetCellText(first, 1, "a2");
            edit->DeleteRow(rows[1]);
            const auto added = edit->AddRow();
            edit->SetCellText(added, 0, "3");
            edit->SetCellText(added, 1, "c");
            EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 3); }), "");
            EXPECT_EQ(Dump(*theirs, "SELECT * FROM dv_tm_vbase ORDER BY id"), (Rows{"1|a2|dflt", view.added}));
            // The edited row reads back with the base table's note, which the view also shows.
            EXPECT_EQ(Line(first.Values()), "1|a2|dflt");
            EXPECT_EQ(Line(added.Values()), view.added);

            // Both saved rows are found again by what the grid shows.
            edit->SetCellText(added, 1, "c2");
            edit->DeleteRow(first);
            EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 2); }), "");
            EXPECT_EQ(Dump(*theirs, "SELECT id, name FROM dv_tm_vbase"), Rows{"3|c2"});

            // A plain UPDATE typed in the query editor must report the one row the view passed
            // through.
            const auto typed = RunOne(*ours, "UPDATE " + view.name + " SET name = 'x' WHERE id = 3");
            EXPECT_FALSE(typed.Error) << typed.Error.value_or("");
            EXPECT_EQ(typed.RecordsAffected, 1);
            RunOne(*ours, "DROP VIEW " + view.name);
            RunOne(*ours, "DROP TABLE dv_tm_vbase");
        }
    }
}

// What an UPDATE trigger or an ON UPDATE column wrote shows in the saved
// row, so the row is found again by the next edit.
TEST_F(EditTypeMatrixLive, AnUpdatedRowShowsWhatTheEngineStored) {
    for (const auto& e : engines_) {
        SCOPED_TRACE(e.name);
        const auto ours = e.open();
        const auto theirs = e.open();
        RunOne(*ours, "DROP TABLE dv_tm_stamp");
        for (const auto& sql : e.stamped)
            Exec(*ours, sql);
        Exec(*ours, "INSERT INTO dv_tm_stamp (id, name, stamp) VALUES (1, 'a', 'orig')");
        auto edit = Load(*ours, "SELECT * FROM dv_tm_stamp");
        ASSERT_EQ(edit->Result()->Rows.size(), 1u);
        const auto row = edit->Result()->Rows[0];
        // The second pass finds the row by what the first save read back, including the stamp the
        // trigger wrote.
        for (const char* name : {"b", "c"}) {
            edit->SetCellText(row, 1, name);
            EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 1); }), "") << name;
            const auto stored = Dump(*theirs, "SELECT * FROM dv_tm_stamp");
            ASSERT_EQ(stored.size(), 1u);
            // The first 9 characters, e.g. "1|b|upd:b", are compared, because MariaDB's row goes
            // on with the ts column.
            EXPECT_EQ(stored[0].substr(0, 9), std::string("1|") + name + "|upd:" + name);
            EXPECT_EQ(Line(row.Values()), stored[0]);
            // Only MariaDB has ts. Its '2001' default must have been replaced by the ON UPDATE
            // time.
            EXPECT_EQ(stored[0].find("2001"), std::string::npos) << "the ON UPDATE column kept its value";
        }
        RunOne(*ours, "DROP TABLE dv_tm_stamp");
    }
}

// A row that is there twice is neither updated nor deleted, whatever form
// the engine's statement took, and the session saves on afterwards.
TEST_F(EditTypeMatrixLive, ARowThatIsThereTwiceFailsTheSaveWithItsCount) {
    for (const auto& e : engines_) {
        SCOPED_TRACE(e.name);
        const auto ours = e.open();
        const auto theirs = e.open();
        RunOne(*ours, "DROP TABLE dv_tm_twice");
        // Without a key the rows are matched by their values, and the first two rows are
        // identical.
        Exec(*ours, "CREATE TABLE dv_tm_twice (a INTEGER, b VARCHAR(10))");
        Exec(*ours, "INSERT INTO dv_tm_twice VALUES (1, 'x')");
        Exec(*ours, "INSERT INTO dv_tm_twice VALUES (1, 'x')");
        Exec(*ours, "INSERT INTO dv_tm_twice VALUES (2, 'y')");
        auto edit = Load(*ours, "SELECT * FROM dv_tm_twice ORDER BY a");
        const auto rows = edit->Result()->Rows;
        ASSERT_EQ(rows.size(), 3u);
        edit->SetCellText(rows[0], 1, "z");
        // Updating one of the identical rows must fail with the count of matched rows.
        EXPECT_EQ(ErrorOf([&] { edit->ApplyAsync(*ours, {}); }).substr(0, 30), "2 rows matched instead of 1; t");
        // Discard drops the failed change so that the delete below is the only pending one.
        edit->Discard();
        edit->DeleteRow(rows[1]);
        EXPECT_EQ(ErrorOf([&] { edit->ApplyAsync(*ours, {}); }).substr(0, 30), "2 rows matched instead of 1; t");
        // Neither the failed update nor the failed delete changed the table.
        EXPECT_EQ(Dump(*theirs, "SELECT * FROM dv_tm_twice ORDER BY a, b"), (Rows{"1|x", "1|x", "2|y"}));
        edit->Discard();
        // After the failures the session still saves, since row (2, 'y') is unique.
        edit->SetCellText(rows[2], 1, "y2");
        EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(edit->ApplyAsync(*ours, {}), 1); }), "");
        EXPECT_EQ(Dump(*theirs, "SELECT * FROM dv_tm_twice ORDER BY a, b"), (Rows{"1|x", "1|x", "2|y2"}));
        RunOne(*ours, "DROP TABLE dv_tm_twice");
    }
}
