// The SQL INSERT script of NaN and the infinities, run on PostgreSQL (the
// engine of the test servers that can hold them): every value read back
// equals the one exported.

#include "core/export/export_table.hpp"
#include "core/export/output_stream.hpp"
#include "core/export/result_exporter.hpp"
#include "core/query/query_executor.hpp"
#include "tests/core/data/live_servers.hpp"

#include <gtest/gtest.h>

using namespace dorvane::tests::live;
using dorvane::core::data::DbSession;
using dorvane::core::exporting::ExportTable;
using dorvane::core::exporting::ResultExporter;
using dorvane::core::exporting::StringOutputStream;
using dorvane::core::query::QueryExecutor;
using dorvane::core::query::QueryResult;

namespace {

QueryResult RunAll(DbSession& s, const std::string& sql) {
    std::vector<QueryResult> results = QueryExecutor::ExecuteAsync(s, sql, 0, 0, {});
    for (const QueryResult& r : results) {
        EXPECT_FALSE(r.Error) << r.Sql << "\n" << r.Error.value_or("");
    }
    return results.empty() ? QueryResult{} : std::move(results.back());
}

} // namespace

TEST(SqlExportLiveTest, NanAndInfinitiesRunOnPostgreSqlAndReadBackEqual) {
    auto s = DbSession::OpenAsync(PostgresProfile(), PostgresSecrets(), {});
    const std::string columns = "(id int, r real, d double precision, n numeric)";
    RunAll(*s, "DROP TABLE IF EXISTS dv_sqlexport_src; DROP TABLE IF EXISTS dv_sqlexport_copy;"
            "CREATE TABLE dv_sqlexport_src " + columns + "; CREATE TABLE dv_sqlexport_copy " + columns + ";"
            "INSERT INTO dv_sqlexport_src VALUES (1, 'NaN', 'Infinity', '-Infinity'), "
            "(2, '-Infinity', 'NaN', 'NaN'), (3, 'Infinity', '-Infinity', 'Infinity'), (4, 1.5, 0.25, 2.50)");
    const QueryResult source = RunAll(*s, "SELECT * FROM dv_sqlexport_src ORDER BY id");
    ASSERT_EQ(source.Rows.size(), 4u);

    std::string script;
    StringOutputStream out(script);
    ResultExporter::WriteSql(ExportTable{source.Columns, source.Rows}, out, "dv_sqlexport_copy");
    EXPECT_NE(script.find("VALUES (1, 'NaN', 'Infinity', '-Infinity');"), std::string::npos) << script;
    RunAll(*s, script);

    const QueryResult copy = RunAll(*s, "SELECT * FROM dv_sqlexport_copy ORDER BY id");
    ASSERT_EQ(copy.Rows.size(), source.Rows.size());
    for (std::size_t i = 0; i < copy.Rows.size(); ++i) {
        EXPECT_EQ(copy.Rows[i].Values(), source.Rows[i].Values()) << "row " << i + 1;
    }
    RunAll(*s, "DROP TABLE dv_sqlexport_src; DROP TABLE dv_sqlexport_copy");
}
