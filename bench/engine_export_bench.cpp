// One query on the private PostgreSQL or MariaDB server, run the way a query
// document with an export runs it: the core's executor reads the rows into
// result rows while the CSV exporter writes them on a thread of its own, and
// the file stays only when the result was read whole. bench/run_all.py times
// it next to psql --csv and mariadb --batch.
//
//   dorvane_engine_export_bench --engine postgresql|mariadb --sql QUERY --export FILE
//
// Needs the DORVANE_TEST_PG_* or DORVANE_TEST_MARIADB_* variables of
// tests/servers/start.sh. Prints the row count; exits 2 on an error.
#include "core/connections/connection_profile.hpp"
#include "core/data/mysql_provider.hpp"
#include "core/data/postgresql_provider.hpp"
#include "core/export/streaming_export.hpp"
#include "core/query/query_executor.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace connections = dorvane::core::connections;
namespace data = dorvane::core::data;
namespace exporting = dorvane::core::exporting;
namespace query = dorvane::core::query;

std::string Env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || *v == '\0') {
        throw std::runtime_error(name + " is not set (start tests/servers/start.sh and source its env file)");
    }
    return v;
}

std::unique_ptr<data::DbConnection> Connect(const std::string& engine) {
    connections::ConnectionProfile profile;
    if (engine == "postgresql") {
        profile.Kind = connections::DbKind::PostgreSql;
        profile.User = Env("DORVANE_TEST_PG_USER");
        profile.Database = "postgres";
        return data::PostgreSqlProvider().CreateConnection(
            profile, Env("DORVANE_TEST_PG_PASSWORD"), "127.0.0.1", std::stoi(Env("DORVANE_TEST_PG_PORT")));
    }
    if (engine == "mariadb") {
        profile.Kind = connections::DbKind::MySql;
        profile.User = Env("DORVANE_TEST_MARIADB_USER");
        profile.Database = Env("DORVANE_TEST_MARIADB_DATABASE");
        return data::MySqlProvider().CreateConnection(profile, Env("DORVANE_TEST_MARIADB_PASSWORD"),
                                                      "127.0.0.1",
                                                      std::stoi(Env("DORVANE_TEST_MARIADB_PORT")));
    }
    throw std::runtime_error("unknown engine \"" + engine + "\" (postgresql or mariadb)");
}

// As a scripted run exports: the file is written while the rows are read,
// and kept only when the result was read whole. Returns the row count.
std::size_t ExportQuery(data::DbConnection& connection, const std::string& sql,
                        const std::filesystem::path& path) {
    exporting::StreamingExport exporting(path, "");
    const query::QueryResult result =
        query::QueryExecutor::ExecuteOneAsync(connection, sql, 0, 3600, {}, exporting.Hook());
    if (!exporting.Started()) {
        throw std::runtime_error(result.Error.value_or("the statement gave no result set"));
    }
    exporting.End(!result.Error);
    if (result.Error) {
        throw std::runtime_error(*result.Error);
    }
    if (exporting.Error()) {
        std::rethrow_exception(exporting.Error());
    }
    return result.Rows.size();
}

} // namespace

int main(int argc, char** argv) {
    std::string engine;
    std::string sql;
    std::string path;
    bool known = argc % 2 == 1;
    for (int i = 1; known && i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--engine") {
            engine = argv[i + 1];
        } else if (key == "--sql") {
            sql = argv[i + 1];
        } else if (key == "--export") {
            path = argv[i + 1];
        } else {
            known = false;
        }
    }
    if (!known || engine.empty() || sql.empty() || path.empty()) {
        std::fprintf(stderr, "usage: dorvane_engine_export_bench --engine postgresql|mariadb --sql QUERY "
                             "--export FILE\n");
        return 2;
    }
    try {
        auto connection = Connect(engine);
        connection->Open({});
        const std::size_t rows = ExportQuery(*connection, sql, path);
        connection->Close();
        std::printf("exported %zu rows\n", rows);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
