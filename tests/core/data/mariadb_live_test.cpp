// The MySQL / MariaDB client against the private server: catalogue listings
// through the provider, the type matrix, parameters as escaped literals,
// user variables, zero dates, connection settings and transactions.

#include "core/data/mariadb/mysql_client.hpp"
#include "tests/core/data/live_servers.hpp"
#include "tests/core/data/value_printing.hpp"

#include <cmath>
#include <limits>
#include <map>

using namespace dorvane::tests::live;
using namespace dorvane::core::data;
using dorvane::core::connections::ConnectionSecrets;
namespace u = dorvane::core::util;

namespace {

// A quiet NaN, used below to check that a double with no MySQL literal form is refused with
// ArgumentError.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Opens a session on the MariaDB test server. An empty string keeps the profile's Options as
// MariaDbProfile left them; any other string replaces them whole, e.g. "Convert Zero
// DateTime=false" or "Allow User Variables=false".
std::unique_ptr<DbSession> OpenMaria(const std::string& options = "") {
    auto profile = MariaDbProfile();
    if (!options.empty()) {
        profile->Options = options;
    }
    return DbSession::OpenAsync(profile, MariaDbSecrets(), {});
}

// Returns the message of the DbException that opening throws, or "(opened)" when the open
// succeeds; a session that does open is dropped at once. Exceptions of any other type reach the
// test.
std::string ErrorOfOpen(const dorvane::core::connections::ProfilePtr& profile,
                        const ConnectionSecrets& secrets) {
    try {
        DbSession::OpenAsync(profile, secrets, {});
    } catch (const u::DbException& e) {
        return e.what();
    }
    return "(opened)";
}

// One result row keyed by column name: the value, the reported kind and server type name, and, for
// a column whose GetValue threw, its message. A column lands in exactly one of values or errors.
struct Row {
    std::map<std::string, DbValue> values;
    std::map<std::string, ValueKind> kinds;
    std::map<std::string, std::string> types;
    std::map<std::string, std::string> errors;
};

// The query must yield exactly one row: the first Read must succeed and a second must report the
// end. Columns with the same name overwrite each other in the maps, so the queries use distinct
// aliases. A failed GetValue is recorded, not rethrown, so tests can check per-column read errors.
Row ReadRow(DbConnection& c, const std::string& sql) {
    Row row;
    auto cmd = Command(c, sql);
    auto reader = cmd->ExecuteReader({});
    EXPECT_TRUE(reader->Read({}));
    for (int i = 0; i < reader->FieldCount(); ++i) {
        const std::string name = reader->GetName(i);
        row.kinds[name] = reader->GetFieldType(i);
        row.types[name] = reader->GetDataTypeName(i);
        try {
            row.values[name] = reader->GetValue(i);
        } catch (const std::exception& e) {
            row.errors[name] = e.what();
        }
    }
    EXPECT_FALSE(reader->Read({}));
    return row;
}

// Builds a DateTime from civil parts. The fraction counts ticks below the second: .123456 s is
// 1234560 and .125 s is 1250000, so a tick is 100 ns.
u::DateTime Civil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::int64_t fraction = 0) {
    return u::DateTime::FromCivil({y, mo, d, h, mi, s, fraction});
}

} // namespace

// The IF EXISTS drops clear objects a previous run may have left behind, for instance when an
// ASSERT ended it before its own drops ran.
TEST(MariaDbLiveTest, TheProviderListsTablesViewsRoutinesAndColumns) {
    auto session = OpenMaria();
    auto c = session->Connection();
    const std::string db = dorvane::tests::RequireEnv("DORVANE_TEST_MARIADB_DATABASE");
    Exec(*c, "DROP TABLE IF EXISTS dv_items");
    Exec(*c, "DROP VIEW IF EXISTS dv_cheap");
    Exec(*c, "DROP FUNCTION IF EXISTS dv_twice");
    Exec(*c, "CREATE TABLE dv_items(id INT PRIMARY KEY, name VARCHAR(20), price DECIMAL(10,2) UNSIGNED)");
    Exec(*c, "CREATE VIEW dv_cheap AS SELECT id, name FROM dv_items WHERE price < 10");
    Exec(*c, "CREATE FUNCTION dv_twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2");
    const IDbProvider& p = *session->Provider();
    // An object counts only when both its schema, here the database name, and its name match.
    auto has = [&](const std::vector<DbObjectInfo>& list, const char* name) {
        for (const auto& o : list) {
            if (o.Schema == db && o.Name == name) {
                return true;
            }
        }
        return false;
    };
    const auto tables = p.GetObjectsAsync(*c, DbObjectType::Table, {});
    EXPECT_TRUE(has(tables, "dv_items"));
    EXPECT_FALSE(has(tables, "dv_cheap"));
    EXPECT_TRUE(has(p.GetObjectsAsync(*c, DbObjectType::View, {}), "dv_cheap"));
    EXPECT_TRUE(has(p.GetObjectsAsync(*c, DbObjectType::Routine, {}), "dv_twice"));
    // Only the current database is listed.
    for (const auto& o : tables) {
        EXPECT_EQ(o.Schema, db);
    }
    const DbObjectInfo items{db, "dv_items", std::nullopt, DbObjectType::Table};
    // Column entries carry "database.table" as their schema and the full column type, with display
    // width and UNSIGNED, as their detail.
    const auto columns = p.GetColumnsAsync(*c, items, {});
    ASSERT_EQ(columns.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"id", "int(11)"}, {"name", "varchar(20)"}, {"price", "decimal(10,2) unsigned"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(columns[i].Schema, db + ".dv_items");
        EXPECT_EQ(columns[i].Name, expected[i].first);
        EXPECT_EQ(columns[i].Detail, expected[i].second);
    }
    // The generated SELECT runs through ExecuteNonQuery, which reports -1 for a statement that
    // changes no rows, like RecordsAffected of a reader below.
    EXPECT_EQ(Exec(*c, p.SelectTopSql(items, 5)), -1);
    Exec(*c, "DROP VIEW dv_cheap");
    Exec(*c, "DROP FUNCTION dv_twice");
    Exec(*c, "DROP TABLE dv_items");
}

TEST(MariaDbLiveTest, EachTypeReadsIntoItsValueKind) {
    auto session = OpenMaria();
    auto c = session->Connection();
    Exec(*c, "DROP TABLE IF EXISTS dv_types");
    Exec(*c,
         "CREATE TABLE dv_types(flag TINYINT(1), tiny TINYINT, utiny TINYINT UNSIGNED, small SMALLINT, "
         "medium MEDIUMINT, uint INT UNSIGNED, ubig BIGINT UNSIGNED, big BIGINT, dec65 DECIMAL(65,30), "
         "f FLOAT, d DOUBLE, bit1 BIT(1), bit10 BIT(10), yr YEAR, dt DATE, dtm DATETIME(6), ts TIMESTAMP(3), "
         "tm TIME(1), uuid_text CHAR(36), vc VARCHAR(20), bin BINARY(3), vbin VARBINARY(8), bl BLOB, "
         "tx TEXT, js JSON, en ENUM('a','b'), st SET('x','y'), nothing INT)");
    // The literals sit at each type's limit: -128 and 255, -2^23 for MEDIUMINT, 2^32-1, 2^64-1,
    // INT64_MIN, 35 integer and 30 fraction digits for DECIMAL(65,30), a leap day, and TIME near
    // its -838 hour bound.
    Exec(*c, "INSERT INTO dv_types VALUES (1, -128, 255, -32768, -8388608, 4294967295, 18446744073709551615, "
             "-9223372036854775808, '12345678901234567890123456789012345.123456789012345678901234567890', "
             "1.5, 2.25, b'1', b'1000000001', 2024, '2024-02-29', '2024-01-02 03:04:05.123456', "
             "'2024-01-02 03:04:05.125', '-838:59:58.5', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', "
             "'日本 🎉', 'ab', x'0001ff', x'', 'text', '{\"a\": 1}', 'b', 'x,y', NULL)");
    const Row r = ReadRow(*c, "SELECT * FROM dv_types");
    // Worked values: TINYINT(1) reads as Boolean while plain TINYINT is SByte; BIT(10)
    // b'1000000001' is 512+1 = 513; BINARY(3) pads 'ab' with a zero byte; JSON is reported as
    // LONGTEXT; -838:59:58.5 is a negative TimeSpan of (838*3600+59*60+58) s plus 5000000 ticks.
    const struct {
        const char* column;
        ValueKind kind;
        const char* type;
        DbValue value;
    } cases[] = {
        {"flag", ValueKind::Boolean, "TINYINT", DbValue(true)},
        {"tiny", ValueKind::SByte, "TINYINT", DbValue(std::int8_t{-128})},
        {"utiny", ValueKind::Byte, "TINYINT UNSIGNED", DbValue(std::uint8_t{255})},
        {"small", ValueKind::Int16, "SMALLINT", DbValue(std::int16_t{-32768})},
        {"medium", ValueKind::Int32, "MEDIUMINT", DbValue(std::int32_t{-8388608})},
        {"uint", ValueKind::UInt32, "INT UNSIGNED", DbValue(std::uint32_t{4294967295u})},
        {"ubig", ValueKind::UInt64, "BIGINT UNSIGNED", DbValue(std::uint64_t{18446744073709551615ull})},
        {"big", ValueKind::Int64, "BIGINT", DbValue(std::int64_t{INT64_MIN})},
        {"dec65", ValueKind::Decimal, "DECIMAL",
         DbValue(*Decimal::Parse("12345678901234567890123456789012345.123456789012345678901234567890"))},
        {"f", ValueKind::Single, "FLOAT", DbValue(1.5f)},
        {"d", ValueKind::Double, "DOUBLE", DbValue(2.25)},
        {"bit1", ValueKind::Boolean, "BIT", DbValue(true)},
        {"bit10", ValueKind::UInt64, "BIT", DbValue(std::uint64_t{513})},
        {"yr", ValueKind::Int32, "YEAR", DbValue(std::int32_t{2024})},
        {"dt", ValueKind::DateTime, "DATE", DbValue(Civil(2024, 2, 29))},
        {"dtm", ValueKind::DateTime, "DATETIME", DbValue(Civil(2024, 1, 2, 3, 4, 5, 1234560))},
        {"ts", ValueKind::DateTime, "TIMESTAMP", DbValue(Civil(2024, 1, 2, 3, 4, 5, 1250000))},
        {"tm", ValueKind::TimeSpan, "TIME",
         DbValue(u::TimeSpan{-((838 * 3600 + 59 * 60 + 58) * u::kTicksPerSecond + 5000000)})},
        // CHAR(36) holding a GUID stays text.
        {"uuid_text", ValueKind::String, "CHAR", DbValue("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
        {"vc", ValueKind::String, "VARCHAR", DbValue("日本 🎉")},
        {"bin", ValueKind::Bytes, "BINARY", DbValue(Bytes{'a', 'b', 0})},
        {"vbin", ValueKind::Bytes, "VARBINARY", DbValue(Bytes{0x00, 0x01, 0xff})},
        {"bl", ValueKind::Bytes, "BLOB", DbValue(Bytes{})},
        {"tx", ValueKind::String, "TEXT", DbValue("text")},
        {"js", ValueKind::String, "LONGTEXT", DbValue("{\"a\": 1}")},
        {"en", ValueKind::String, "ENUM", DbValue("b")},
        {"st", ValueKind::String, "SET", DbValue("x,y")},
        {"nothing", ValueKind::Int32, "INT", DbValue()},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.column);
        EXPECT_EQ(r.kinds.at(k.column), k.kind);
        EXPECT_EQ(r.types.at(k.column), k.type);
        // The streamed text is the GetValue error, which exists exactly when the value does not.
        // ASSERT stops the test, so later cases would only repeat the failure.
        ASSERT_EQ(r.values.count(k.column), 1u) << r.errors.at(k.column);
        EXPECT_EQ(r.values.at(k.column), k.value);
    }
    // The decimal keeps all 65 digits through ToString, more than a double could hold.
    EXPECT_EQ(r.values.at("dec65").ToString(),
              "12345678901234567890123456789012345.123456789012345678901234567890");
    // Expressions: a binary result (charset 63) is bytes, a text one text.
    const Row e = ReadRow(*c, "SELECT UNHEX('00FF') AS raw, CONCAT('a', 1) AS txt, 1 + 1 AS n, NULL AS nul");
    // UNHEX gives a binary-charset result, so it reads as bytes; CONCAT of text and a number stays
    // text.
    EXPECT_EQ(e.values.at("raw"), DbValue(Bytes{0x00, 0xff}));
    EXPECT_EQ(e.values.at("txt"), DbValue("a1"));
    // 1 + 1 of two small integers is reported as Int32, not widened to Int64.
    EXPECT_EQ(e.kinds.at("n"), ValueKind::Int32);
    EXPECT_EQ(e.values.at("nul"), DbValue());
    Exec(*c, "DROP TABLE dv_types");
}

// Each session sets Convert Zero DateTime explicitly, so the result does not depend on the
// provider default.
TEST(MariaDbLiveTest, ZeroDatesFollowConvertZeroDateTime) {
    for (const bool convert : {true, false}) {
        SCOPED_TRACE(convert ? "converted" : "refused");
        auto session = OpenMaria(std::string("Convert Zero DateTime=") + (convert ? "true" : "false"));
        auto c = session->Connection();
        // Clearing sql_mode removes modes such as NO_ZERO_DATE, so the casts yield zero dates
        // rather than NULL or errors.
        Exec(*c, "SET SESSION sql_mode = ''");
        const Row r =
            ReadRow(*c, "SELECT CAST('0000-00-00' AS DATE) AS d, CAST('0000-00-00 00:00:00' AS DATETIME) "
                        "AS dt, CAST('2024-05-06' AS DATE) AS fine");
        EXPECT_EQ(r.values.at("fine"), DbValue(Civil(2024, 5, 6)));
        for (const char* column : {"d", "dt"}) {
            if (convert) {
                ASSERT_EQ(r.values.count(column), 1u) << column;
                // When converted, a zero date becomes the smallest DateTime (kMinTicks); when
                // refused, GetValue throws an error naming "zero date" for that column only, and
                // the normal date in the same row still reads.
                EXPECT_EQ(r.values.at(column), DbValue(u::DateTime{u::DateTime::kMinTicks})) << column;
            } else {
                ASSERT_EQ(r.errors.count(column), 1u) << column;
                EXPECT_NE(r.errors.at(column).find("zero date"), std::string::npos) << r.errors.at(column);
            }
        }
    }
}

// Parameters reach the server as literals written into the SQL text, so escaping must follow the
// session's sql_mode: backslash escapes by default, backslash as a plain character under
// NO_BACKSLASH_ESCAPES, and double quotes as identifiers under ANSI_QUOTES. A fresh session per
// mode keeps the modes apart.
TEST(MariaDbLiveTest, ParametersAreEscapedForTheSessionsQuotingRules) {
    const std::vector<DbValue> values = {
        DbValue("it's \"quoted\", \\back\\slashed\\, \\' ; -- # /* */ \n\r\t\x1a"),
        DbValue("日本語 🎉 é @v ?"),
        DbValue(std::string("nul\0inside", 10)),
        DbValue(""),
        DbValue(),
        DbValue(Bytes{0x00, '\'', '\\', 0xff}),
        DbValue(std::int64_t{INT64_MIN}),
        DbValue(std::uint64_t{18446744073709551615ull}),
        DbValue(*Decimal::Parse("-1234567890123456789012345678901234.5678")),
        DbValue(1.5e300),
        DbValue(true),
    };
    for (const char* mode : {"", "NO_BACKSLASH_ESCAPES", "ANSI_QUOTES"}) {
        SCOPED_TRACE(std::string("sql_mode=") + mode);
        auto session = OpenMaria();
        auto c = session->Connection();
        Exec(*c, std::string("SET SESSION sql_mode = '") + mode + "'");
        for (const auto& v : values) {
            SCOPED_TRACE(v.ToString());
            // The parameter is named with its @ here, while the check at the end uses the bare
            // name "v"; both bind.
            DbValue back = Scalar(*c, "SELECT @v", {{"@v", v}});
            // Texts and bytes come back as the server types them.
            if (const auto* b = v.TryGet<bool>()) {
                EXPECT_EQ(back, DbValue(std::int32_t{*b ? 1 : 0}));
            } else if (v.Kind() == ValueKind::Decimal || v.Kind() == ValueKind::Double) {
                EXPECT_EQ(back.ToString(), v.ToString());
            } else if (v.Kind() == ValueKind::String) {
                EXPECT_EQ(back, v);
            } else if (v.Kind() == ValueKind::Bytes) {
                EXPECT_EQ(back, v);
            } else if (v.IsNull()) {
                EXPECT_TRUE(back.IsNull());
            } else {
                // The integer limits are compared as text because the server may report a wider
                // kind than the one sent.
                EXPECT_EQ(back.ToString(), v.ToString());
            }
        }
    }
    auto session = OpenMaria();
    auto c = session->Connection();
    // NaN has no MySQL form: a clear error before anything is sent.
    EXPECT_THROW(Scalar(*c, "SELECT @v", {{"@v", DbValue(kNaN)}}), u::ArgumentError);
    // Markers in literals, quoted names and comments are left alone.
    EXPECT_EQ(Scalar(*c, "SELECT CONCAT('@v', \"@v\", @v) -- @v", {{"v", DbValue("x")}}), DbValue("@v@vx"));
}

TEST(MariaDbLiveTest, UserVariablesNeedAllowUserVariables) {
    {
        // With user variables allowed, @dv_n reaches the server as a variable while @one is
        // replaced; 41 + 1 comes back as Int64.
        auto session = OpenMaria(); // the provider sets Allow User Variables
        auto c = session->Connection();
        Exec(*c, "SET @dv_n = 41");
        EXPECT_EQ(Scalar(*c, "SELECT @dv_n + @one", {{"@one", DbValue(std::int32_t{1})}}),
                  DbValue(std::int64_t{42}));
    }
    // With the option false, any @name that is not a given parameter is refused by the client as
    // an undefined parameter, raising InvalidOperationError rather than DbException.
    auto session = OpenMaria("Allow User Variables=false");
    try {
        Exec(*session->Connection(), "SET @dv_n = 41");
        ADD_FAILURE() << "an undefined parameter ran";
    } catch (const u::InvalidOperationError& e) {
        EXPECT_NE(std::string(e.what()).find("Parameter '@dv_n' must be defined"), std::string::npos)
            << e.what();
    }
    // @@system variables are never parameters.
    EXPECT_EQ(Scalar(*session->Connection(), "SELECT @@character_set_client"), DbValue("utf8mb4"));
}

TEST(MariaDbLiveTest, HostsPasswordsAndCounts) {
    auto admin = OpenMaria();
    auto c = admin->Connection();
    // The password mixes quotes, a backslash, semicolons, braces, equals signs, non-ASCII text and
    // outer spaces, so it has to survive being escaped as a literal and then being sent at login
    // unchanged.
    const std::string password = " p;w='d\"}x \\ é = ; ";
    Exec(*c, "DROP USER IF EXISTS 'dv_pw'@'127.0.0.1'");
    {
        // The password travels as a literal the client escapes.
        auto cmd = Command(*c, "CREATE USER 'dv_pw'@'127.0.0.1' IDENTIFIED BY @pw");
        cmd->AddParameter("@pw", DbValue(password));
        cmd->ExecuteNonQuery({});
    }
    {
        auto profile = MariaDbProfile();
        profile->User = "dv_pw";
        // An empty Database connects without selecting a default database.
        profile->Database = "";
        ConnectionSecrets secrets;
        secrets.Password = password;
        auto session = DbSession::OpenAsync(profile, secrets, {});
        EXPECT_EQ(Scalar(*session->Connection(), "SELECT CURRENT_USER()"), DbValue("dv_pw@127.0.0.1"));
        // ServerVersion is optional; value_or("") turns a missing version into a failed find.
        EXPECT_NE(session->ServerVersion().value_or("").find("MariaDB"), std::string::npos);
        // Dropping only the leading space must be enough to be denied, which shows the outer
        // spaces are sent as part of the password.
        secrets.Password = password.substr(1);
        EXPECT_NE(ErrorOfOpen(profile, secrets).find("Access denied for user 'dv_pw'@'127.0.0.1'"),
                  std::string::npos);
    }
    Exec(*c, "DROP USER 'dv_pw'@'127.0.0.1'");

    // "localhost" with a port goes over TCP to that port, not to the
    // library's default socket.
    auto local = MariaDbProfile();
    local->Host = "localhost";
    auto over_tcp = DbSession::OpenAsync(local, MariaDbSecrets(), {});
    EXPECT_EQ(Scalar(*over_tcp->Connection(), "SELECT 1"), DbValue(std::int32_t{1}));
    // A blank host is left to the library: its default local socket, where
    // no server of this machine listens; the port plays no part.
    auto blank = MariaDbProfile();
    blank->Host = "";
    const std::string error = ErrorOfOpen(blank, MariaDbSecrets());
    EXPECT_NE(error.find("Can't connect to local server through socket"), std::string::npos) << error;

    // With CLIENT_FOUND_ROWS an UPDATE that changes nothing still counts
    // the row it matched; edit saves rely on it.
    Exec(*c, "DROP TABLE IF EXISTS dv_rows");
    Exec(*c, "CREATE TABLE dv_rows(id INT PRIMARY KEY, x INT)");
    EXPECT_EQ(Exec(*c, "INSERT INTO dv_rows VALUES (1, 5), (2, 6), (3, 7)"), 3);
    // The row already holds x = 5, so the 1 comes from counting matched rows, not changed ones.
    EXPECT_EQ(Exec(*c, "UPDATE dv_rows SET x = 5 WHERE id = 1"), 1);
    // DDL reports 0 rows, and a reader over a SELECT reports -1.
    EXPECT_EQ(Exec(*c, "CREATE INDEX dv_rows_x ON dv_rows(x)"), 0);
    auto select = Command(*c, "SELECT x FROM dv_rows ORDER BY id");
    auto reader = select->ExecuteReader({});
    EXPECT_EQ(reader->RecordsAffected(), -1);
    ASSERT_TRUE(reader->Read({}));
    // While the reader is open with rows left, another command on the same connection is refused;
    // Close frees the connection for the Exec calls that follow.
    EXPECT_THROW(Command(*c, "SELECT 1")->ExecuteScalar({}), u::InvalidOperationError);
    reader->Close();
    try {
        Exec(*c, "SELECT * FROM dv_no_such_table");
        ADD_FAILURE();
    } catch (const u::DbException& e) {
        EXPECT_NE(std::string(e.what()).find("dv_no_such_table' doesn't exist"), std::string::npos)
            << e.what();
        // 1146 and 42S02 are the server's native error code and SQLSTATE for a missing table.
        EXPECT_EQ(e.NativeCode(), 1146);
        EXPECT_EQ(e.SqlState(), "42S02");
    }
    Exec(*c, "DROP TABLE dv_rows");
}

TEST(MariaDbLiveTest, TransactionsCommitAndRollBack) {
    auto session = OpenMaria();
    auto c = session->Connection();
    Exec(*c, "DROP TABLE IF EXISTS dv_tx");
    // InnoDB is required; a non-transactional engine would keep rolled-back rows.
    Exec(*c, "CREATE TABLE dv_tx(x INT) ENGINE=InnoDB");
    auto count = [&] { return Scalar(*c, "SELECT count(*) FROM dv_tx"); };
    {
        auto tx = c->BeginTransaction({});
        // A connection holds at most one transaction; a second BeginTransaction throws and leaves
        // the first usable.
        EXPECT_THROW(c->BeginTransaction({}), u::InvalidOperationError);
        Exec(*c, "INSERT INTO dv_tx VALUES (1), (2)");
        tx->Rollback();
    }
    EXPECT_EQ(count(), DbValue(std::int64_t{0}));
    {
        auto tx = c->BeginTransaction({});
        Exec(*c, "INSERT INTO dv_tx VALUES (1)");
        tx->Commit({});
    }
    {
        // This transaction is dropped without Commit, and the count of 1 afterwards shows its
        // insert did not persist.
        auto tx = c->BeginTransaction({});
        Exec(*c, "INSERT INTO dv_tx VALUES (2)");
    }
    EXPECT_EQ(count(), DbValue(std::int64_t{1}));
    Exec(*c, "DROP TABLE dv_tx");
}
