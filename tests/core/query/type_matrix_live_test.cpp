// One table per engine with a column of each common type, read through the
// executor the way the query document reads it and exported to CSV and
// JSON: each cell's value kind, grid text and JSON value against a table of
// expected texts, and a second row of NULLs.

#include "core/export/result_exporter.hpp"
#include "core/query/query_executor.hpp"
#include "tests/core/data/live_servers.hpp"

#include <gtest/gtest.h>

using namespace dorvane::tests::live;
using dorvane::core::data::DbSession;
using dorvane::core::data::ResultRow;
using dorvane::core::data::ValueKind;
using dorvane::core::exporting::ExportFormat;
using dorvane::core::exporting::ResultExporter;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::QueryResult;

namespace {

// One column of the matrix and what every layer must make of it: the SQL type and the literal
// inserted, the kind of the read cell, the grid text from ResultExporter::Text, and the JSON
// value. csv and column are set only where they differ. A null csv means the CSV field is the
// text, and ValueKind::Null in column means the column's kind is the cell's.
struct Column {
    const char* name;
    const char* type;    // in CREATE TABLE
    const char* literal; // in the INSERT
    ValueKind kind;      // of the cell and of the column
    const char* text;    // ResultExporter::Text
    const char* json;    // the JSON value as written
    const char* csv = nullptr; // the CSV field when it is not the text itself
    ValueKind column = ValueKind::Null; // the column's kind when it is not the cell's
};

// Grüße, a tab, a backspace, Chinese and quotes.
constexpr const char* kText = "Gr\u00fc\u00dfe\t\b\u4e2d\u6587 \"q\"";
// The JSON form of kText: tab, backspace and the quotes are escaped, while the non-ASCII letters
// are written as they are.
constexpr const char* kTextJson = "\"Gr\u00fc\u00dfe\\t\\b\u4e2d\u6587 \\\"q\\\"\"";
// The CSV form of kText: the field is quoted with each quote doubled, but tab and backspace stay
// raw.
constexpr const char* kTextCsv = "\"Gr\u00fc\u00dfe\t\b\u4e2d\u6587 \"\"q\"\"\"";

// SQLite rows: INTEGER and BOOLEAN give Int64, REAL and NUMERIC give Double, and DATE gives
// String. -9e999 overflows to negative infinity, which JSON gets as a quoted string since JSON has
// no number for it.
const Column kSqlite[] = {
    {"i", "INTEGER", "-9223372036854775808", ValueKind::Int64, "-9223372036854775808", "-9223372036854775808"},
    {"r", "REAL", "0.1", ValueKind::Double, "0.1", "0.1"},
    {"big", "REAL", "1e300", ValueKind::Double, "1E+300", "1E+300"},
    {"inf", "REAL", "-9e999", ValueKind::Double, "-Infinity", "\"-Infinity\""},
    {"num", "NUMERIC", "'12.50'", ValueKind::Double, "12.5", "12.5"},
    {"t", "TEXT", "'Gr\u00fc\u00dfe' || char(9) || char(8) || '\u4e2d\u6587 \"q\"'", ValueKind::String, kText,
     kTextJson, kTextCsv},
    {"b", "BLOB", "x'00FF10'", ValueKind::Bytes, "0x00FF10", "\"0x00FF10\""},
    {"d", "DATE", "'2024-02-29'", ValueKind::String, "2024-02-29", "\"2024-02-29\""},
    {"flag", "BOOLEAN", "TRUE", ValueKind::Int64, "1", "1"},
    // SQLite keeps any bytes as text; the files get U+FFFD for the bad one.
    {"bad", "TEXT", "CAST(x'41FF42' AS TEXT)", ValueKind::String, "A\xFF" "B", "\"A\uFFFDB\"", "A\uFFFDB"},
};

// PostgreSQL rows: numeric NaN and Infinity come as Double cells in a Decimal column, and real
// values widen in JSON, so 0.1 becomes 0.10000000149011612. timestamptz is read as the UTC
// instant, and date infinity maps to the largest date time. Interval months count as 30 days: -1
// year -2 mons is -14 months, that is -420 days, plus 3 days gives -417, then -04:05:06.
const Column kPostgres[] = {
    {"i2", "smallint", "-32768", ValueKind::Int16, "-32768", "-32768"},
    {"i4", "integer", "2147483647", ValueKind::Int32, "2147483647", "2147483647"},
    {"i8", "bigint", "-9223372036854775808", ValueKind::Int64, "-9223372036854775808", "-9223372036854775808"},
    {"dec", "numeric(40,10)", "123456789012345678901234567890.1234567890", ValueKind::Decimal,
     "123456789012345678901234567890.1234567890", "123456789012345678901234567890.1234567890"},
    // No decimal holds NaN; the cell is the double NaN.
    {"dec_nan", "numeric", "'NaN'", ValueKind::Double, "NaN", "\"NaN\"", nullptr, ValueKind::Decimal},
    {"f4", "real", "0.1", ValueKind::Single, "0.1", "0.10000000149011612"},
    {"f4_max", "real", "3.4028235e38", ValueKind::Single, "3.4028235E+38", "3.4028234663852886E+38"},
    {"num_small", "numeric", "1e-20", ValueKind::Decimal, "0.00000000000000000001", "0.00000000000000000001"},
    {"num_inf", "numeric", "'Infinity'", ValueKind::Double, "Infinity", "\"Infinity\"", nullptr,
     ValueKind::Decimal},
    {"f8", "double precision", "1e-7", ValueKind::Double, "1E-07", "1E-07"},
    {"f8_nan", "double precision", "'NaN'", ValueKind::Double, "NaN", "\"NaN\""},
    {"f8_inf", "double precision", "'-Infinity'", ValueKind::Double, "-Infinity", "\"-Infinity\""},
    {"cash", "money", "1234.56", ValueKind::Decimal, "1234.56", "1234.56"},
    {"t", "text", "E'Gr\u00fc\u00dfe\\t\\b\u4e2d\u6587 \"q\"'", ValueKind::String, kText, kTextJson, kTextCsv},
    {"ch", "char(5)", "'ab'", ValueKind::String, "ab   ", "\"ab   \"", "\"ab   \""},
    {"b", "bytea", "'\\x00ff10'", ValueKind::Bytes, "0x00FF10", "\"0x00FF10\""},
    {"d", "date", "'2024-02-29'", ValueKind::DateTime, "2024-02-29", "\"2024-02-29\""},
    {"tm", "time", "'13:05:09.123456'", ValueKind::TimeSpan, "13:05:09.1234560", "\"13:05:09.1234560\""},
    {"ts", "timestamp", "'2024-01-02 03:04:05.5'", ValueKind::DateTime, "2024-01-02 03:04:05.5",
     "\"2024-01-02 03:04:05.5\""},
    // The instant, in UTC.
    {"tstz", "timestamptz", "'2024-01-02 03:04:05+02'", ValueKind::DateTime, "2024-01-02 01:04:05",
     "\"2024-01-02 01:04:05\""},
    // Local mean time: an offset with seconds.
    {"tstz_lmt", "timestamptz", "'1850-06-01 12:00:00 Europe/Amsterdam'", ValueKind::DateTime,
     "1850-06-01 11:40:28", "\"1850-06-01 11:40:28\""},
    {"d_inf", "date", "'infinity'", ValueKind::DateTime, "9999-12-31 23:59:59.9999999",
     "\"9999-12-31 23:59:59.9999999\""},
    {"t24", "time", "'24:00:00'", ValueKind::TimeSpan, "1.00:00:00", "\"1.00:00:00\""},
    {"iv_neg", "interval", "'-1 year -2 mons +3 days -04:05:06'", ValueKind::TimeSpan, "-417.04:05:06",
     "\"-417.04:05:06\""},
    {"ch1", "\"char\"", "'x'", ValueKind::String, "x", "\"x\""},
    {"arr", "integer[]", "'{1,2,NULL}'", ValueKind::String, "{1,2,NULL}", "\"{1,2,NULL}\"", "\"{1,2,NULL}\""},
    {"iv", "interval", "'1 day 02:03:04.5'", ValueKind::TimeSpan, "1.02:03:04.5000000", "\"1.02:03:04.5000000\""},
    {"bo", "boolean", "true", ValueKind::Boolean, "True", "true"},
    {"u", "uuid", "'0F8FAD5B-D9CB-469F-A165-70867728950E'", ValueKind::Guid, "0f8fad5b-d9cb-469f-a165-70867728950e",
     "\"0f8fad5b-d9cb-469f-a165-70867728950e\""},
    {"j", "jsonb", "'{\"a\": [1, \"\u00e9\"]}'", ValueKind::String, "{\"a\": [1, \"\u00e9\"]}",
     "\"{\\\"a\\\": [1, \\\"\u00e9\\\"]}\"", "\"{\"\"a\"\": [1, \"\"\u00e9\"\"]}\""},
};

// MariaDB rows: unsigned types map to the unsigned kinds, BIT(1) to Boolean and wider BIT to
// UInt64, YEAR to Int32 and UUID to String. BINARY(4) pads x'00FF' with zero bytes to 0x00FF0000.
// TIME -838:59:59 reads as -34.22:59:59, since 838 hours is 34 times 24 plus 22.
const Column kMariaDb[] = {
    {"ti", "TINYINT", "-128", ValueKind::SByte, "-128", "-128"},
    {"tu", "TINYINT UNSIGNED", "255", ValueKind::Byte, "255", "255"},
    {"si", "SMALLINT", "-32768", ValueKind::Int16, "-32768", "-32768"},
    {"mi", "MEDIUMINT", "-8388608", ValueKind::Int32, "-8388608", "-8388608"},
    {"i4", "INT UNSIGNED", "4294967295", ValueKind::UInt32, "4294967295", "4294967295"},
    {"i8", "BIGINT", "-9223372036854775808", ValueKind::Int64, "-9223372036854775808", "-9223372036854775808"},
    {"u8", "BIGINT UNSIGNED", "18446744073709551615", ValueKind::UInt64, "18446744073709551615",
     "18446744073709551615"},
    {"dc", "DECIMAL(65,30)", "12345678901234567890123456789012345.123456789012345678901234567890",
     ValueKind::Decimal, "12345678901234567890123456789012345.123456789012345678901234567890",
     "12345678901234567890123456789012345.123456789012345678901234567890"},
    {"f4", "FLOAT", "0.1", ValueKind::Single, "0.1", "0.10000000149011612"},
    {"f8", "DOUBLE", "1e300", ValueKind::Double, "1E+300", "1E+300"},
    {"t", "VARCHAR(50)", "'Gr\u00fc\u00dfe\\t\\b\u4e2d\u6587 \"q\"'", ValueKind::String, kText, kTextJson,
     kTextCsv},
    // Trailing blanks of CHAR are dropped by the server.
    {"ch", "CHAR(5)", "'ab'", ValueKind::String, "ab", "\"ab\""},
    {"b", "VARBINARY(10)", "x'00FF10'", ValueKind::Bytes, "0x00FF10", "\"0x00FF10\""},
    {"bl", "BLOB", "x'00FF10'", ValueKind::Bytes, "0x00FF10", "\"0x00FF10\""},
    {"d", "DATE", "'2024-02-29'", ValueKind::DateTime, "2024-02-29", "\"2024-02-29\""},
    {"tm", "TIME(6)", "'-838:59:59.000000'", ValueKind::TimeSpan, "-34.22:59:59", "\"-34.22:59:59\""},
    {"dt", "DATETIME(6)", "'2024-01-02 03:04:05.500000'", ValueKind::DateTime, "2024-01-02 03:04:05.5",
     "\"2024-01-02 03:04:05.5\""},
    {"ts", "TIMESTAMP(6) NULL", "'2024-01-02 03:04:05.000001'", ValueKind::DateTime, "2024-01-02 03:04:05.000001",
     "\"2024-01-02 03:04:05.000001\""},
    {"tm_neg", "TIME", "'-00:00:01'", ValueKind::TimeSpan, "-00:00:01", "\"-00:00:01\""},
    {"bn", "BINARY(4)", "x'00FF'", ValueKind::Bytes, "0x00FF0000", "\"0x00FF0000\""},
    {"f4_max", "FLOAT", "3.40282e38", ValueKind::Single, "3.40282E+38", "3.402820018375656E+38"},
    {"lat", "VARCHAR(10) CHARACTER SET latin1", "'\u00e9'", ValueKind::String, "\u00e9", "\"\u00e9\""},
    {"bit64", "BIT(64)", "b'1111111111111111111111111111111111111111111111111111111111111111'",
     ValueKind::UInt64, "18446744073709551615", "18446744073709551615"},
    {"y", "YEAR", "2024", ValueKind::Int32, "2024", "2024"},
    {"bo", "BOOLEAN", "TRUE", ValueKind::Boolean, "True", "true"},
    {"bit1", "BIT(1)", "b'1'", ValueKind::Boolean, "True", "true"},
    {"bit8", "BIT(8)", "b'10000001'", ValueKind::UInt64, "129", "129"},
    {"u", "UUID", "'0F8FAD5B-D9CB-469F-A165-70867728950E'", ValueKind::String,
     "0f8fad5b-d9cb-469f-a165-70867728950e", "\"0f8fad5b-d9cb-469f-a165-70867728950e\""},
    {"j", "JSON", "'{\"a\": 1}'", ValueKind::String, "{\"a\": 1}", "\"{\\\"a\\\": 1}\"", "\"{\"\"a\"\": 1}\""},
    {"e", "ENUM('x','y')", "'y'", ValueKind::String, "y", "\"y\""},
};

// Copies a fixed array into a vector so the three engine tables share one signature for ReadMatrix
// and CheckMatrix.
template <std::size_t N> std::vector<Column> List(const Column (&columns)[N]) {
    return {columns, columns + N};
}

// Creates dv_types (an id, then the columns), fills row 1 with the literals
// and row 2 with NULLs, and reads it back through the executor.
QueryResult ReadMatrix(const DbSession& session, const std::vector<Column>& columns) {
    // The id column leads every list, so column i of a table is result column i + 1 later on.
    std::string create = "CREATE TABLE dv_types (id INTEGER";
    std::string names = "id";
    std::string values = "1";
    for (const auto& c : columns) {
        create += std::string(", ") + c.name + " " + c.type;
        names += std::string(", ") + c.name;
        values += std::string(", ") + c.literal;
    }
    // The script holds five statements: drop, create, an insert of the literals, an insert of id 2
    // alone so every other column is NULL, and the ordered SELECT whose result is returned.
    const std::string script = "DROP TABLE IF EXISTS dv_types; " + create + "); INSERT INTO dv_types (" + names +
                               ") VALUES (" + values + "); INSERT INTO dv_types (id) VALUES (2); " +
                               "SELECT * FROM dv_types ORDER BY id";
    // One result per statement comes back, so the count must be five and none may carry an error.
    auto results = QueryExecutor::ExecuteAsync(session, script, 0, 30, {});
    EXPECT_EQ(results.size(), 5u);
    for (const auto& r : results) {
        EXPECT_FALSE(r.Error) << r.Sql << "\n" << r.Error.value_or("");
    }
    // The last result is the SELECT. An empty list yields an empty result, so CheckMatrix fails on
    // its size asserts rather than reading past the end.
    return results.empty() ? QueryResult{} : std::move(results.back());
}

void CheckMatrix(const QueryResult& result, const std::vector<Column>& columns, const std::string& engine) {
    // Every engine runs through the same checks, so the trace names the engine in each failure.
    SCOPED_TRACE(engine);
    ASSERT_EQ(result.Columns.size(), columns.size() + 1);
    ASSERT_EQ(result.Rows.size(), 2u);
    // Row 0 is id 1 with the literals and row 1 is id 2 with NULLs, as ORDER BY id returns them.
    const ResultRow loaded = result.Rows[0];
    const ResultRow nulls = result.Rows[1];
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& c = columns[i];
        const auto& v = loaded[i + 1];
        EXPECT_EQ(result.Columns[i + 1], c.name);
        // Kinds are compared as text so a failure prints readable names.
        EXPECT_EQ(ToText(v.Kind()), ToText(c.kind)) << c.name << " (" << c.type << ")";
        // The column's kind falls back to the cell's kind unless the row names another, as for the
        // PostgreSQL numeric NaN.
        EXPECT_EQ(ToText(result.ColumnClrTypes[i + 1]), ToText(c.column == ValueKind::Null ? c.kind : c.column))
            << "column kind of " << c.name;
        EXPECT_EQ(ResultExporter::Text(v), c.text) << c.name << " (" << c.type << ")";
        EXPECT_TRUE(nulls[i + 1].IsNull()) << c.name;
    }

    // The same through the files the user exports.
    const dorvane::tests::TempDir dir;
    // Both files are written from the same columns and rows, then compared byte for byte with text
    // built from the table.
    const dorvane::core::exporting::ExportTable table{result.Columns, result.Rows};
    ResultExporter::Export(table, dir.Path() / "m.csv", ExportFormat::Csv, "exported");
    ResultExporter::Export(table, dir.Path() / "m.json", ExportFormat::Json, "exported");
    std::string header = "id", row1 = "1", row2 = "2";
    // JSON is an array of objects, indented by two spaces per level, with CR LF line ends and no
    // line end after the final bracket.
    std::string json1 = "[\r\n  {\r\n    \"id\": 1", json2 = "\r\n  },\r\n  {\r\n    \"id\": 2";
    for (const auto& c : columns) {
        header += std::string(",") + c.name;
        row1 += std::string(",") + (c.csv != nullptr ? c.csv : c.text);
        // A NULL cell is an empty CSV field, so row 2 is only commas after its id.
        row2 += ",";
        json1 += std::string(",\r\n    \"") + c.name + "\": " + c.json;
        json2 += std::string(",\r\n    \"") + c.name + "\": null";
    }
    // After a three-byte prefix, each CSV line ends with CR LF, the last one too.
    EXPECT_EQ(dorvane::tests::ReadFile(dir.Path() / "m.csv"),
              "\xEF\xBB\xBF" + header + "\r\n" + row1 + "\r\n" + row2 + "\r\n");
    EXPECT_EQ(dorvane::tests::ReadFile(dir.Path() / "m.json"), json1 + json2 + "\r\n  }\r\n]");
}

} // namespace

// SQLite needs only a file path in the profile. The file lies in the test's own temporary folder,
// so unlike the server tests nothing is dropped at the end.
TEST(TypeMatrixLiveTest, SqliteFile) {
    const dorvane::tests::TempDir dir;
    auto profile = std::make_shared<conn::ConnectionProfile>();
    profile->Kind = conn::DbKind::Sqlite;
    profile->FilePath = (dir.Path() / "types.db").string();
    const auto session = DbSession::OpenAsync(profile, std::nullopt, {});
    const auto columns = List(kSqlite);
    CheckMatrix(ReadMatrix(*session, columns), columns, "SQLite");
}

TEST(TypeMatrixLiveTest, PostgreSql) {
    // PostgresProfile and PostgresSecrets name a running server, so the table is dropped at the
    // end.
    const auto session = DbSession::OpenAsync(PostgresProfile(), PostgresSecrets(), {});
    // Time stamps with a zone come as instants whatever the session's zone.
    ASSERT_FALSE(QueryExecutor::ExecuteAsync(*session, "SET TimeZone = 'Asia/Kolkata'", 0, 30, {}).at(0).Error);
    const auto columns = List(kPostgres);
    CheckMatrix(ReadMatrix(*session, columns), columns, "PostgreSQL");
    // A failed ASSERT inside CheckMatrix leaves only CheckMatrix, so this drop still runs.
    QueryExecutor::ExecuteAsync(*session, "DROP TABLE dv_types", 0, 30, {});
}

TEST(TypeMatrixLiveTest, MariaDb) {
    const auto session = DbSession::OpenAsync(MariaDbProfile(), MariaDbSecrets(), {});
    const auto columns = List(kMariaDb);
    CheckMatrix(ReadMatrix(*session, columns), columns, "MariaDB");
    QueryExecutor::ExecuteAsync(*session, "DROP TABLE dv_types", 0, 30, {});
}
