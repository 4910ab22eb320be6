// The PostgreSQL client against the private server: catalogue listings
// through the provider, the type matrix, parameters, connection settings and
// transactions.

#include "core/data/postgresql/postgresql_client.hpp"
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

// These are expected cells for the float cases. The NaN ones pass only through DbValue's own
// equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Opens a session on the shared live server with its profile and secrets. Only the database name
// varies, and it defaults to "postgres".
std::unique_ptr<DbSession> OpenPg(const std::string& database = "postgres") {
    return DbSession::OpenAsync(PostgresProfile(database), PostgresSecrets(), {});
}

// Returns the message of the DbException that opening throws, or "(opened)" when the open
// succeeds, so tests can search the text. The session opened on success is discarded at once.
// Exceptions of other types propagate to the test.
std::string ErrorOfOpen(const dorvane::core::connections::ProfilePtr& profile,
                        const ConnectionSecrets& secrets) {
    try {
        DbSession::OpenAsync(profile, secrets, {});
    } catch (const u::DbException& e) {
        return e.what();
    }
    return "(opened)";
}

// One row read into cells by column name, with the reader's column facts.
struct Row {
    // Holds only the cells whose GetValue succeeded.
    std::map<std::string, DbValue> values;
    // The reader's ValueKind per column, recorded even when reading the value failed.
    std::map<std::string, ValueKind> kinds;
    // GetDataTypeName per column. It is empty for types the reader does not name, as the enum case
    // shows.
    std::map<std::string, std::string> types;
    // Holds the what() text of each cell whose GetValue threw. A column lands in values or errors,
    // never both.
    std::map<std::string, std::string> errors;
};

// Runs sql with the given parameters and expects exactly one row: a first Read that succeeds and a
// second that does not. Columns are keyed by name, so a repeated name keeps its last cell.
Row ReadRow(DbConnection& c, const std::string& sql, const std::vector<DbParameter>& parameters = {}) {
    Row row;
    auto cmd = Command(c, sql);
    for (const auto& p : parameters) {
        cmd->AddParameter(p.Name, p.Value);
    }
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

// A DateTime from civil fields, with the fraction in 100 ns ticks. The kind stays Unspecified
// unless given, as for timestamp without time zone.
u::DateTime Civil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::int64_t fraction = 0,
                  u::DateTimeKind kind = u::DateTimeKind::Unspecified) {
    return u::DateTime::FromCivil({y, mo, d, h, mi, s, fraction}, kind);
}

} // namespace

// Creates a table, a view on it and a function in a fresh schema. It then checks that each listing
// finds only its own kind of object, that system schemas are left out, and that a Column listing
// is empty because columns come only from GetColumnsAsync.
TEST(PostgreSqlLiveTest, TheProviderListsTablesViewsRoutinesAndColumns) {
    auto session = OpenPg();
    auto c = session->Connection();
    Exec(*c, "DROP SCHEMA IF EXISTS dv_cat CASCADE; CREATE SCHEMA dv_cat;"
             "CREATE TABLE dv_cat.items(id int PRIMARY KEY, name varchar(20), price numeric(10,2));"
             "CREATE VIEW dv_cat.cheap AS SELECT id, name FROM dv_cat.items WHERE price < 10;"
             "CREATE FUNCTION dv_cat.twice(x int) RETURNS int LANGUAGE sql AS 'SELECT x * 2';");
    const IDbProvider& p = *session->Provider();
    auto has = [](const std::vector<DbObjectInfo>& list, const char* name) {
        for (const auto& o : list) {
            if (o.Schema == "dv_cat" && o.Name == name) {
                return true;
            }
        }
        return false;
    };
    const auto tables = p.GetObjectsAsync(*c, DbObjectType::Table, {});
    const auto views = p.GetObjectsAsync(*c, DbObjectType::View, {});
    const auto routines = p.GetObjectsAsync(*c, DbObjectType::Routine, {});
    EXPECT_TRUE(has(tables, "items"));
    EXPECT_FALSE(has(tables, "cheap"));
    EXPECT_TRUE(has(views, "cheap"));
    EXPECT_TRUE(has(routines, "twice"));
    for (const auto& o : tables) {
        EXPECT_NE(o.Schema, "pg_catalog");
        EXPECT_NE(o.Schema, "information_schema");
    }
    EXPECT_TRUE(p.GetObjectsAsync(*c, DbObjectType::Column, {}).empty());

    const DbObjectInfo items{"dv_cat", "items", std::nullopt, DbObjectType::Table};
    const auto columns = p.GetColumnsAsync(*c, items, {});
    ASSERT_EQ(columns.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"id", "integer"}, {"name", "character varying"}, {"price", "numeric"}};
    for (std::size_t i = 0; i < 3; ++i) {
        // For columns, Schema holds "schema.table" and Detail holds the server's type name, in
        // declaration order.
        EXPECT_EQ(columns[i].Schema, "dv_cat.items");
        EXPECT_EQ(columns[i].Name, expected[i].first);
        EXPECT_EQ(columns[i].Detail, expected[i].second);
        EXPECT_EQ(columns[i].Type, DbObjectType::Column);
    }
    // SelectTopSql runs as a query, and a query reports -1 rather than a row count.
    EXPECT_EQ(Exec(*c, p.SelectTopSql(items, 5)), -1);
    Exec(*c, "DROP SCHEMA dv_cat CASCADE");
}

TEST(PostgreSqlLiveTest, EachTypeReadsIntoItsValueKind) {
    auto session = OpenPg();
    auto c = session->Connection();
    // The offset in the text depends on the session's zone; the instant
    // must not.
    Exec(*c, "SET TIME ZONE 'Asia/Kolkata'");
    // The "bc" column is left out of the cases below because reading it fails. It is checked
    // separately after the loop.
    const Row r = ReadRow(
        *c,
        "SELECT true AS b, 32767::int2 AS i2, 2147483647 AS i4, 9223372036854775807 AS i8, "
        "4000000000::oid AS o, 1.5::real AS f4, 'Infinity'::float8 AS f8inf, 'NaN'::float8 AS f8nan, "
        "12345678901234567890123456789012345.6789::numeric AS big, 1.50::numeric(5,2) AS scaled, "
        "'NaN'::numeric AS nnan, 12.34::money AS m, (-1234.5)::money AS mneg, 'héllo'::text AS t, "
        "'ab'::varchar(5) AS vc, "
        "'x'::char(3) AS bp, '\\x00ff10'::bytea AS by, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid AS g, "
        "'{\"a\": [1, 2]}'::json AS j, '{\"a\": 1}'::jsonb AS jb, '2024-02-29'::date AS d, "
        "'2024-01-02 03:04:05.123456'::timestamp AS ts, '2024-01-02 03:04:05.5+00'::timestamptz AS tz, "
        "'13:14:15.5'::time AS tm, '10:00:00+02'::timetz AS ttz, '1 day 02:03:04'::interval AS iv, "
        "'-1 mons +00:00:01'::interval AS ivn, ARRAY[1,2] AS arr, NULL::int AS n, "
        "'infinity'::timestamp AS tinf, '0044-03-15 BC'::date AS bc");
    const struct {
        const char* column;
        ValueKind kind;
        const char* type;
        DbValue value;
    } cases[] = {
        {"b", ValueKind::Boolean, "boolean", DbValue(true)},
        {"i2", ValueKind::Int16, "smallint", DbValue(std::int16_t{32767})},
        {"i4", ValueKind::Int32, "integer", DbValue(std::int32_t{2147483647})},
        {"i8", ValueKind::Int64, "bigint", DbValue(std::int64_t{9223372036854775807})},
        {"o", ValueKind::UInt32, "oid", DbValue(std::uint32_t{4000000000u})},
        {"f4", ValueKind::Single, "real", DbValue(1.5f)},
        {"f8inf", ValueKind::Double, "double precision", DbValue(kInf)},
        {"f8nan", ValueKind::Double, "double precision", DbValue(kNaN)},
        {"big", ValueKind::Decimal, "numeric",
         DbValue(*Decimal::Parse("12345678901234567890123456789012345.6789"))},
        {"scaled", ValueKind::Decimal, "numeric", DbValue(*Decimal::Parse("1.50"))},
        // No decimal holds NaN: the cell comes as a double.
        {"nnan", ValueKind::Decimal, "numeric", DbValue(kNaN)},
        {"m", ValueKind::Decimal, "money", DbValue(*Decimal::Parse("12.34"))},
        {"mneg", ValueKind::Decimal, "money", DbValue(*Decimal::Parse("-1234.50"))},
        {"t", ValueKind::String, "text", DbValue("héllo")},
        {"vc", ValueKind::String, "character varying", DbValue("ab")},
        {"bp", ValueKind::String, "character", DbValue("x  ")},
        {"by", ValueKind::Bytes, "bytea", DbValue(Bytes{0x00, 0xff, 0x10})},
        {"g", ValueKind::Guid, "uuid", DbValue(*u::Guid::Parse("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"))},
        {"j", ValueKind::String, "json", DbValue("{\"a\": [1, 2]}")},
        {"jb", ValueKind::String, "jsonb", DbValue("{\"a\": 1}")},
        {"d", ValueKind::DateTime, "date", DbValue(Civil(2024, 2, 29))},
        {"ts", ValueKind::DateTime, "timestamp without time zone",
         DbValue(Civil(2024, 1, 2, 3, 4, 5, 1234560))},
        {"tz", ValueKind::DateTime, "timestamp with time zone",
         DbValue(Civil(2024, 1, 2, 3, 4, 5, 5000000, u::DateTimeKind::Utc))},
        {"tm", ValueKind::TimeSpan, "time without time zone",
         DbValue(u::TimeSpan{(13 * 3600 + 14 * 60 + 15) * u::kTicksPerSecond + 5000000})},
        {"ttz", ValueKind::DateTimeOffset, "time with time zone",
         DbValue(u::DateTimeOffset{u::kTicksPerDay + 10 * u::kTicksPerHour, 120})},
        {"iv", ValueKind::TimeSpan, "interval",
         DbValue(u::TimeSpan{u::kTicksPerDay + (2 * 3600 + 3 * 60 + 4) * u::kTicksPerSecond})},
        {"ivn", ValueKind::TimeSpan, "interval",
         DbValue(u::TimeSpan{-30 * u::kTicksPerDay + u::kTicksPerSecond})},
        {"arr", ValueKind::String, "integer[]", DbValue("{1,2}")},
        {"n", ValueKind::Int32, "integer", DbValue()},
        {"tinf", ValueKind::DateTime, "timestamp without time zone",
         DbValue(u::DateTime{u::DateTime::kMaxTicks})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.column);
        EXPECT_EQ(r.kinds.at(k.column), k.kind);
        EXPECT_EQ(r.types.at(k.column), k.type);
        // When a cell failed to read, the ASSERT prints its error and stops before values.at()
        // would throw.
        ASSERT_EQ(r.values.count(k.column), 1u) << r.errors.at(k.column);
        EXPECT_EQ(r.values.at(k.column), k.value);
    }
    // Decimals keep their scale in text: "1.50" stays "1.50", not "1.5", and the 39 integer digits
    // survive intact.
    EXPECT_EQ(r.values.at("big").ToString(), "12345678901234567890123456789012345.6789");
    EXPECT_EQ(r.values.at("scaled").ToString(), "1.50");
    EXPECT_EQ(r.values.at("tz").Get<u::DateTime>().Kind, u::DateTimeKind::Utc);
    // A date before year 1 cannot be read as a date-time: that one cell
    // fails with a clear message, the row is still read.
    EXPECT_NE(r.errors.at("bc").find("0044-03-15 BC"), std::string::npos) << r.errors.at("bc");

    // Offsets with seconds (local mean time before 1892 in Amsterdam).
    Exec(*c, "SET TIME ZONE 'Europe/Amsterdam'");
    // The instant must still be midnight UTC, whatever offset the server writes for that date.
    EXPECT_EQ(Scalar(*c, "SELECT '1890-01-01 00:00:00+00'::timestamptz"),
              DbValue(Civil(1890, 1, 1, 0, 0, 0, 0, u::DateTimeKind::Utc)));
    // money in a layout that is not the English one stays text rather than
    // becoming a wrong number.
    try {
        // This throws if the server lacks the locale. The catch below then skips the check.
        Exec(*c, "SET lc_monetary TO 'de_DE.UTF-8'");
        const DbValue german = Scalar(*c, "SELECT 1234.5::money");
        EXPECT_EQ(german.Kind(), ValueKind::String) << german.ToString();
    } catch (const u::DbException&) {
        // No German locale on this machine.
    }
    // Enums and other types outside the fixed table: text, no type name.
    Exec(*c, "DROP TYPE IF EXISTS dv_mood; CREATE TYPE dv_mood AS ENUM ('happy', 'sad')");
    // An enum has no fixed entry, so it arrives as its label text with an empty type name.
    const Row e = ReadRow(*c, "SELECT 'sad'::dv_mood AS mood");
    EXPECT_EQ(e.kinds.at("mood"), ValueKind::String);
    EXPECT_EQ(e.types.at("mood"), "");
    EXPECT_EQ(e.values.at("mood"), DbValue("sad"));
    Exec(*c, "DROP TYPE dv_mood");
}

// Rows read in batches are the rows Read and GetValue give: an empty text,
// which libpq sends with the length of a null, stays an empty text, and
// float8 cells are kept or parsed alike.
TEST(PostgreSqlLiveTest, BatchedRowsAreTheRowsReadOneByOne) {
    auto session = OpenPg();
    DbConnection& c = *session->Connection();
    const std::string sql =
        "SELECT t, v, b, f, i, a, j FROM (VALUES "
        "('first', 'v'::varchar, '\\x01'::bytea, 2.5::float8, 7, '{a}'::text[], '[]'::json), "
        "('', '', '', NULL, NULL, '{}', '\"\"'), "
        "(NULL, NULL, NULL, 0.30000000000000004, 0, NULL, NULL), "
        "('', NULL, '\\x', '-0', -1, '{\"\"}', 'null'), "
        "(NULL, '', '\\x00ff', '1e300', NULL, '{}', '{}')) r(t, v, b, f, i, a, j)";
    std::vector<DbRow> one_by_one;
    {
        const auto command = Command(c, sql);
        auto reader = command->ExecuteReader({});
        while (reader->Read({})) {
            DbRow row;
            for (int i = 0; i < reader->FieldCount(); ++i) {
                row.push_back(reader->GetValue(i));
            }
            one_by_one.push_back(std::move(row));
        }
    }
    ResultRows batched;
    std::optional<UnreadCell> unread;
    {
        const auto command = Command(c, sql);
        auto reader = command->ExecuteReader({});
        // ReadRows appends up to 100 rows per call and returns how many it added. The loop ends at
        // the first call that adds none.
        while (reader->ReadRows({}, batched, 100, unread) > 0) {
        }
    }
    // After the whole result is read, no cell may be left reported in unread.
    EXPECT_FALSE(unread);
    ASSERT_EQ(batched.size(), one_by_one.size());
    ASSERT_EQ(batched.size(), 5u);
    for (std::size_t r = 0; r < batched.size(); ++r) {
        for (std::size_t i = 0; i < one_by_one[r].size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(r + 1) + ", column " + std::to_string(i + 1));
            EXPECT_EQ(batched[r].Cell(i).Kind(), one_by_one[r][i].Kind());
            EXPECT_TRUE(Same(batched[r][i], one_by_one[r][i])) << batched[r][i].ToString();
        }
    }
    // Row two: '' stays an empty text rather than NULL, and the '' bytea is an empty byte list.
    EXPECT_EQ(batched[1][0], DbValue(""));
    EXPECT_EQ(batched[1][2], DbValue(Bytes{}));
    EXPECT_TRUE(batched[2][0].IsNull());
    // Row three: the float8 text keeps every digit of 0.30000000000000004, with no rounding to
    // 0.3.
    EXPECT_EQ(batched[2][3], DbValue(0.30000000000000004));
}

TEST(PostgreSqlLiveTest, ParametersRoundTripExactly) {
    auto session = OpenPg();
    auto c = session->Connection();
    // This value has 38 integer digits and 9 fraction digits, a case for exact round-tripping.
    const std::string big = "-98765432109876543210987654321098765432.123456789";
    const struct {
        const char* type;
        DbValue value;
    } cases[] = {
        {"text", DbValue("it's \"quoted\", \\back\\slashed\\, '' ; -- and /* not */ a comment")},
        {"text", DbValue("日本語 🎉 é @v $1 ?")},
        {"text", DbValue("")},
        {"text", DbValue()},
        {"bytea", DbValue(Bytes{0x00, 0x01, 0xff, '\\', '\'', 0x00})},
        {"bytea", DbValue(Bytes{})},
        {"bigint", DbValue(std::int64_t{INT64_MIN})},
        {"numeric", DbValue(*Decimal::Parse(big))},
        {"uuid", DbValue(*u::Guid::Parse("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"))},
        {"timestamp", DbValue(Civil(2024, 12, 31, 23, 59, 59, 1234560))},
        {"timestamptz", DbValue(Civil(2024, 6, 1, 12, 0, 0, 0, u::DateTimeKind::Utc))},
        {"interval", DbValue(u::TimeSpan{u::kTicksPerDay + 2 * u::kTicksPerHour + 5000000})},
        {"interval", DbValue(u::TimeSpan{-(15 * u::kTicksPerSecond / 10)})},
        {"time", DbValue(u::TimeSpan{13 * u::kTicksPerHour + 5 * u::kTicksPerMinute})},
        {"float8", DbValue(1.5e300)},
        {"float8", DbValue(kNaN)},
        {"boolean", DbValue(false)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.type) + " " + k.value.ToString());
        // Each value goes through a parameter, is cast by the server and must come back equal.
        // This covers quotes, markers inside text, empty values, NULL, extremes and NaN.
        EXPECT_EQ(Scalar(*c, std::string("SELECT CAST(@v AS ") + k.type + ")", {{"@v", k.value}}), k.value);
    }
    // A date-time with offset is the same instant in timestamptz.
    const DbValue instant =
        Scalar(*c, "SELECT CAST(@v AS timestamptz)",
               {{"v", DbValue(u::DateTimeOffset{Civil(2024, 6, 1, 14, 0, 0).Ticks, 120})}});
    EXPECT_EQ(instant, DbValue(Civil(2024, 6, 1, 12, 0, 0, 0, u::DateTimeKind::Utc)));

    // Markers inside literals, dollar quotes and comments stay text; one
    // parameter used twice is one $n.
    const Row r = ReadRow(*c, "SELECT '@v' AS a, $$@v$$ AS b, E'\\'@v' AS c, @v || @V AS d /* @v */ -- @v",
                          {{"@v", DbValue("ab")}});
    EXPECT_EQ(r.values.at("a"), DbValue("@v"));
    EXPECT_EQ(r.values.at("b"), DbValue("@v"));
    EXPECT_EQ(r.values.at("c"), DbValue("'@v"));
    EXPECT_EQ(r.values.at("d"), DbValue("abab"));

    // U+0000 cannot travel in a text parameter: a clear error, nothing sent.
    auto nul = Command(*c, "SELECT CAST(@v AS text)");
    // The length-taking constructor keeps the embedded NUL. The const char* constructor would stop
    // at it.
    nul->AddParameter("@v", DbValue(std::string("a\0b", 3)));
    EXPECT_THROW(nul->ExecuteScalar({}), u::ArgumentError);
    // The rejected command leaves the connection usable.
    EXPECT_EQ(Scalar(*c, "SELECT 1"), DbValue(std::int32_t{1}));
}

TEST(PostgreSqlLiveTest, PasswordsAndDatabaseNamesAreNeverReadAsSettings) {
    auto admin = OpenPg();
    auto c = admin->Connection();
    // The password starts with a blank and holds quotes, semicolons, a backslash, braces and '='.
    // Each could end or split a connection setting if it were not passed as one value.
    const std::string password = " p;w='d\"}x \\ é = ; ";
    std::string quoted;
    for (const char ch : password) {
        // Doubling ' is SQL's quote escape inside the CREATE ROLE literal.
        quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    }
    Exec(*c, "DROP ROLE IF EXISTS dv_pw");
    Exec(*c, "CREATE ROLE dv_pw LOGIN PASSWORD '" + quoted + "'");
    {
        auto profile = PostgresProfile();
        profile->User = "dv_pw";
        ConnectionSecrets secrets;
        secrets.Password = password;
        auto session = DbSession::OpenAsync(profile, secrets, {});
        EXPECT_EQ(Scalar(*session->Connection(), "SELECT current_user"), DbValue("dv_pw"));
        // rfind(prefix, 0) == 0 is a starts-with test on the reported version.
        EXPECT_EQ(session->ServerVersion().value_or("").rfind("15.", 0), 0u)
            << session->ServerVersion().value_or("");
        // Dropping only the leading blank must fail, which shows that the blank is sent and not
        // trimmed.
        secrets.Password = password.substr(1);
        EXPECT_NE(ErrorOfOpen(profile, secrets).find("password authentication failed for user \"dv_pw\""),
                  std::string::npos);
    }
    Exec(*c, "DROP ROLE dv_pw");

    // A database name holding keywords or a URI stays a name: the error
    // comes from our server and names it whole.
    const std::string port = std::to_string(PostgresProfile()->Port);
    for (const char* name : {"dbname=x host=127.0.0.2", "postgresql://127.0.0.2/x?sslmode=disable"}) {
        const std::string error = ErrorOfOpen(PostgresProfile(name), PostgresSecrets());
        EXPECT_NE(error.find(std::string("database \"") + name + "\" does not exist"), std::string::npos)
            << error;
        EXPECT_NE(error.find("\"127.0.0.1\", port " + port), std::string::npos) << error;
    }
    // The connection editor's test: the version, and nothing left open.
    EXPECT_EQ(DbSession::TestAsync(PostgresProfile(), PostgresSecrets(), {}).value_or("").rfind("15.", 0),
              0u);
}

TEST(PostgreSqlLiveTest, ABlankHostUsesTheLocalSocket) {
    auto profile = PostgresProfile();
    // A host of blanks only counts as no host at all.
    profile->Host = "  ";
    // libpq's socket folder; the test server keeps its socket elsewhere.
    ::setenv("PGHOST", dorvane::tests::RequireEnv("DORVANE_TEST_PG_SOCKET_DIR").c_str(), 1);
    auto session = DbSession::OpenAsync(profile, PostgresSecrets(), {});
    // Cleared right after opening so that later tests do not inherit the socket folder. The open
    // session keeps its connection.
    ClearPgEnvironment();
    EXPECT_TRUE(Scalar(*session->Connection(), "SELECT inet_client_addr()").IsNull()); // no TCP peer
}

TEST(PostgreSqlLiveTest, TransactionsCommitRollBackAndReportAFailedCommit) {
    auto session = OpenPg();
    auto c = session->Connection();
    Exec(*c, "DROP TABLE IF EXISTS dv_tx; CREATE TABLE dv_tx(x int UNIQUE)");
    auto count = [&] { return Scalar(*c, "SELECT count(*) FROM dv_tx"); };
    {
        // A second transaction on the same connection is refused while one is open. Statements run
        // through Exec join the open transaction, so rolling it back leaves the count at 0.
        auto tx = c->BeginTransaction({});
        EXPECT_THROW(c->BeginTransaction({}), u::InvalidOperationError);
        EXPECT_EQ(Exec(*c, "INSERT INTO dv_tx VALUES (1), (2), (3)"), 3);
        tx->Rollback();
    }
    EXPECT_EQ(count(), DbValue(std::int64_t{0}));
    {
        auto tx = c->BeginTransaction({});
        auto cmd = Command(*c, "INSERT INTO dv_tx VALUES (1)");
        // With an explicit SetTransaction, Commit keeps the row (count 1), and a second Commit is
        // refused.
        cmd->SetTransaction(tx.get());
        cmd->ExecuteNonQuery({});
        tx->Commit({});
        EXPECT_THROW(tx->Commit({}), u::InvalidOperationError);
    }
    EXPECT_EQ(count(), DbValue(std::int64_t{1}));
    {
        // Dropped without a commit: rolled back.
        auto tx = c->BeginTransaction({});
        Exec(*c, "INSERT INTO dv_tx VALUES (2)");
    }
    EXPECT_EQ(count(), DbValue(std::int64_t{1}));
    {
        // The server answers COMMIT of a failed transaction with ROLLBACK;
        // that is an error, not a success.
        auto tx = c->BeginTransaction({});
        Exec(*c, "INSERT INTO dv_tx VALUES (5)");
        // The duplicate 1 breaks UNIQUE and puts the transaction in the failed state. The 5
        // inserted before it must be lost too, so the count stays 1.
        EXPECT_THROW(Exec(*c, "INSERT INTO dv_tx VALUES (1)"), u::DbException);
        try {
            tx->Commit({});
            ADD_FAILURE() << "a failed transaction committed";
        } catch (const u::DbException& e) {
            EXPECT_EQ(e.SqlState(), "25P02");
        }
    }
    EXPECT_EQ(count(), DbValue(std::int64_t{1}));
    Exec(*c, "DROP TABLE dv_tx");
}

TEST(PostgreSqlLiveTest, AffectedRowsResultSetsAndOneReaderAtATime) {
    auto session = OpenPg();
    auto c = session->Connection();
    Exec(*c, "DROP TABLE IF EXISTS dv_rows; CREATE TABLE dv_rows(x int)");
    EXPECT_EQ(Exec(*c, "INSERT INTO dv_rows VALUES (1), (2), (3)"), 3);
    // Counts are summed over statements: the UPDATE touches one row and the DELETE two, which
    // gives 3.
    EXPECT_EQ(Exec(*c, "UPDATE dv_rows SET x = x WHERE x = 1; DELETE FROM dv_rows WHERE x > 1"), 3);
    EXPECT_EQ(Exec(*c, "UPDATE dv_rows SET x = 9 WHERE false"), 0);
    // DDL after DML has no count of its own.
    EXPECT_EQ(Exec(*c, "CREATE INDEX dv_rows_x ON dv_rows(x)"), -1);

    auto cmd = Command(*c, "SELECT x FROM dv_rows; SELECT 'second' AS s");
    auto reader = cmd->ExecuteReader({});
    // A reader over a query has no affected-row count and reports -1.
    EXPECT_EQ(reader->RecordsAffected(), -1);
    ASSERT_TRUE(reader->Read({}));
    EXPECT_EQ(reader->GetValue(0), DbValue(std::int32_t{1}));
    // The stream is still open: libpq takes nothing else meanwhile.
    EXPECT_THROW(Command(*c, "SELECT 1")->ExecuteScalar({}), u::InvalidOperationError);
    ASSERT_TRUE(reader->NextResult({}));
    EXPECT_EQ(reader->GetName(0), "s");
    ASSERT_TRUE(reader->Read({}));
    EXPECT_EQ(reader->GetValue(0), DbValue("second"));
    EXPECT_FALSE(reader->Read({}));
    EXPECT_FALSE(reader->NextResult({}));
    // Closing the reader frees the connection for the next command.
    reader->Close();
    EXPECT_EQ(Scalar(*c, "SELECT 1"), DbValue(std::int32_t{1}));

    // An engine error names the problem and leaves the connection usable.
    try {
        Exec(*c, "SELECT * FROM dv_no_such_table");
        ADD_FAILURE();
    } catch (const u::DbException& e) {
        // The message is the server's primary text alone, with no prefix, and the SQLSTATE travels
        // separately.
        EXPECT_STREQ(e.what(), "relation \"dv_no_such_table\" does not exist");
        EXPECT_EQ(e.SqlState(), "42P01");
    }
    EXPECT_EQ(Scalar(*c, "SELECT 2"), DbValue(std::int32_t{2}));

    // COPY through the client would wait for data that never comes (or send
    // rows nowhere): both directions end with an error instead.
    for (const char* copy : {"COPY dv_rows FROM STDIN", "COPY dv_rows TO STDOUT"}) {
        SCOPED_TRACE(copy);
        try {
            Exec(*c, copy);
            ADD_FAILURE() << "reported as done";
        } catch (const u::DbException& e) {
            EXPECT_NE(std::string(e.what()).find("COPY"), std::string::npos) << e.what();
        }
        // The single row left after the DELETE shows that neither COPY changed the table, and that
        // the connection still answers.
        EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM dv_rows"), DbValue(std::int64_t{1}));
    }
    Exec(*c, "DROP TABLE dv_rows");
}
