// Numbers that PostgreSQL and MariaDB send as text are kept as that text
// where it is the number's own invariant text. The values must be the ones
// the reader's own parsing gives, and every export must be byte for byte the
// file that the parsed values make.

#include "core/export/export_table.hpp"
#include "core/export/output_stream.hpp"
#include "core/export/result_exporter.hpp"
#include "core/query/query_executor.hpp"
#include "tests/core/data/live_servers.hpp"
#include "tests/core/data/value_printing.hpp"

#include <gtest/gtest.h>

using namespace dorvane::tests::live;
namespace data = dorvane::core::data;
namespace exporting = dorvane::core::exporting;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::QueryResult;

namespace {

// Every row of sql as the reader's GetValue gives it.
std::vector<data::DbRow> ReadValues(data::DbConnection& c, const std::string& sql) {
    // Runs sql on a command of its own, outside the executor, and collects each field through
    // GetValue, so the rows hold the values the reader itself parses and serve as the reference
    // for every comparison below.
    std::vector<data::DbRow> rows;
    const auto command = Command(c, sql);
    auto reader = command->ExecuteReader({});
    while (reader->Read({})) {
        data::DbRow row;
        for (int i = 0; i < reader->FieldCount(); ++i) {
            row.push_back(reader->GetValue(i));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Writes one table through the given writer into a string. Because the parameter is a plain
// function pointer, CSV, JSON and SQL each get a small wrapper of the same signature below.
std::string Export(const std::vector<std::string>& columns, const data::ResultRows& rows,
                   void (*writer)(const exporting::ExportTable&, exporting::OutputStream&)) {
    std::string text;
    exporting::StringOutputStream out(text);
    writer(exporting::ExportTable{columns, rows}, out);
    return text;
}

void CsvOf(const exporting::ExportTable& t, exporting::OutputStream& o) {
    exporting::ResultExporter::WriteCsv(t, o);
}
void JsonOf(const exporting::ExportTable& t, exporting::OutputStream& o) {
    exporting::ResultExporter::WriteJson(t, o);
}
// The table name is fixed, so both exports being compared name the same table and can differ only
// in their cells.
void SqlOf(const exporting::ExportTable& t, exporting::OutputStream& o) {
    exporting::ResultExporter::WriteSql(t, o, "exported");
}

// Reads sql through the executor, and checks its cells against the reader's
// values and its exports against those of the same values stored as values.
void CheckKeptNumbers(data::DbSession& session, const std::string& sql, std::size_t least_kept) {
    // The executor's rows are the ones under test, since their cells may carry the server's text
    // instead of a parsed value.
    const QueryResult result = QueryExecutor::ExecuteOneAsync(*session.Connection(), sql, 0, 0, {});
    // Each ASSERT returns from this helper before the rows are indexed. The streamed message
    // dereferences the error only when the assertion fails, which is only when there is one.
    ASSERT_FALSE(result.Error) << *result.Error;
    ASSERT_FALSE(result.UnreadCell) << *result.UnreadCell;
    // The same sql runs a second time, so it must give the same rows in the same order both times.
    // The callers use a VALUES list and an ORDER BY for that.
    const std::vector<data::DbRow> expected = ReadValues(*session.Connection(), sql);
    // Equal row counts are required before the loop indexes result.Rows by the reference's row
    // index.
    ASSERT_EQ(result.Rows.size(), expected.size());
    data::ResultRows parsed;
    std::size_t kept = 0;
    for (std::size_t r = 0; r < expected.size(); ++r) {
        const data::ResultRow row = result.Rows[r];
        for (std::size_t i = 0; i < expected[r].size(); ++i) {
            // The trace names the 1-based row, the column and the reference value, so a failure
            // inside the inner loop points at one cell.
            SCOPED_TRACE("row " + std::to_string(r + 1) + ", " + result.Columns[i] + " = " +
                         expected[r][i].ToString());
            // Both the value and its kind must agree, so a cell that keeps text still has to
            // report the kind its parsed value has.
            EXPECT_TRUE(data::Same(row[i], expected[r][i])) << row[i].ToString();
            EXPECT_EQ(row.Cell(i).Kind(), expected[r][i].Kind());
            // Only non-string cells that hold invariant text count as kept numbers. String cells
            // are left out of the count.
            if (row.Cell(i).InvariantText() && row.Cell(i).Kind() != data::ValueKind::String) {
                ++kept;
            }
        }
        // parsed gets the reader's values row by row in the executor's order, so the two exports
        // below cover the same cells.
        parsed.push_back(expected[r]);
    }
    // Without this floor, the byte comparisons would also pass if no cell kept its text, and would
    // then show nothing about kept numbers.
    EXPECT_GE(kept, least_kept);
    for (const auto writer : {&CsvOf, &JsonOf, &SqlOf}) {
        // An export made from kept text must be exactly the file that the parsed values give, in
        // each of the three formats.
        EXPECT_EQ(Export(result.Columns, result.Rows, writer), Export(result.Columns, parsed, writer));
    }
    // The tab-separated clipboard text is checked the same way, with the column names as its
    // header line.
    const std::span<const std::string> names(result.Columns);
    EXPECT_EQ(exporting::ResultExporter::ToTsv(names, result.Rows), exporting::ResultExporter::ToTsv(names, parsed));
}

} // namespace

// Sixteen VALUES rows, the last one all NULL, give 90 non-null cells over six column types, and at
// least 40 of them must keep their text.
TEST(KeptNumberExportLiveTest, PostgreSqlNumbersExportAsTheirParsedValuesWould) {
    // The session is opened from the live PostgreSQL profile and secrets, so this test needs that
    // server to be reachable.
    auto session = data::DbSession::OpenAsync(PostgresProfile(), PostgresSecrets(), {});
    // Texts at every edge of what may be kept: exponents, 15 and 17 digits,
    // negative zero, NaN and the infinities, scales, the integer limits.
    CheckKeptNumbers(
        *session,
        "SELECT a::int2 AS i2, b::int4 AS i4, c::int8 AS i8, d::float8 AS f8, e::numeric AS num, f::oid AS o "
        "FROM (VALUES "
        "('0', '0', '0', '0', '0', '0'), "
        "('-32768', '-2147483648', '-9223372036854775808', '-0', '-0.001', '4294967295'), "
        "('32767', '2147483647', '9223372036854775807', '0.25', '1.50', '1'), "
        "('7', '7', '7', '1e-5', '12345678901234567890.1234567890', '7'), "
        "('7', '7', '7', '0.0001', 'NaN', '7'), "
        "('7', '7', '7', '123456789012345', '0.00', '7'), "
        "('7', '7', '7', '1e15', '100', '7'), "
        "('7', '7', '7', '0.30000000000000004', '-12.5', '7'), "
        "('7', '7', '7', '0.14285714285714285', 'Infinity', '7'), "
        "('7', '7', '7', 'Infinity', '-Infinity', '7'), "
        "('7', '7', '7', '-Infinity', '1e-20', '7'), "
        "('7', '7', '7', 'NaN', '5', '7'), "
        "('7', '7', '7', '1e300', '5', '7'), "
        "('7', '7', '7', '5e-324', '5', '7'), "
        "('7', '7', '7', '250000.25', '5', '7'), "
        "(NULL, NULL, NULL, NULL, NULL, NULL)) t(a, b, c, d, e, f)",
        40);
}

// Ten rows over sixteen columns, the last row NULL except its id, give 145 non-null cells, and at
// least 80 of them must keep their text.
TEST(KeptNumberExportLiveTest, MariaDbNumbersExportAsTheirParsedValuesWould) {
    auto session = data::DbSession::OpenAsync(MariaDbProfile(), MariaDbSecrets(), {});
    data::DbConnection& c = *session->Connection();
    // Dropping first keeps a table left by an earlier run from making the CREATE fail.
    Exec(c, "DROP TABLE IF EXISTS dv_kept_numbers");
    // The column types cover signed and unsigned integers, TINYINT(1), a ZEROFILL display width,
    // DOUBLE and FLOAT, DECIMAL with and without scale, YEAR and BIT.
    Exec(c, "CREATE TABLE dv_kept_numbers (id INT, t TINYINT, tu TINYINT UNSIGNED, b TINYINT(1), s SMALLINT, "
            "m MEDIUMINT, i INT, iz INT(5) ZEROFILL, bu BIGINT UNSIGNED, bi BIGINT, d DOUBLE, f FLOAT, "
            "n DECIMAL(30,10), n0 DECIMAL(5,0), y YEAR, bits BIT(8))");
    // Rows 2 and 3 carry the limits of each integer type. Later rows hold the integers at 1 and
    // vary the DOUBLE, FLOAT, DECIMAL, YEAR and BIT columns.
    Exec(c, "INSERT INTO dv_kept_numbers VALUES "
            "(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2024, b'00110001'), "
            "(2, -128, 255, 1, -32768, -8388608, -2147483648, 42, 18446744073709551615, -9223372036854775808, "
            "-0.0, 1.5, -0.0000000001, -5, 1901, b'00110111'), "
            "(3, 127, 1, 0, 32767, 8388607, 2147483647, 7, 1, 9223372036854775807, 0.25, 0.1, "
            "12345678901234567890.1234567890, 99999, 2155, b'11111111'), "
            "(4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1e-5, 3e38, 1.5, 1, 0, b'0'), "
            "(5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.30000000000000004, -1, 0.0000000000, 0, 1999, b'1'), "
            "(6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 123456789012345, 0, 7, 0, 2000, b'0'), "
            "(7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1e15, 0, 7, 0, 2000, b'0'), "
            "(8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1e300, 0, 7, 0, 2000, b'0'), "
            "(9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.14285714285714285, 0, 7, 0, 2000, b'0'), "
            "(10, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    // ORDER BY id is needed because CheckKeptNumbers runs the query twice and pairs the rows by
    // position.
    CheckKeptNumbers(*session, "SELECT * FROM dv_kept_numbers ORDER BY id", 80);
    // A fatal assertion inside CheckKeptNumbers returns only from that helper, so this drop still
    // runs after such a failure.
    Exec(c, "DROP TABLE dv_kept_numbers");
}
