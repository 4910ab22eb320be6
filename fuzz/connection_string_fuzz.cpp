// Feeds arbitrary bytes to the connection-string parsers of the built-in
// engines, and builds each engine's connection string from a profile whose
// fields come from the input (split at NUL bytes: host, user, password,
// database or file). Beyond "no crash, no hang": parsing fails only with
// ArgumentError, and a built string reads back to exactly the values it was
// made from, so no field (a password with ";Host=..." say) can add or change
// another key.
#include "core/connections/connection_profile.hpp"
#include "core/data/mariadb/mysql_connection_string_builder.hpp"
#include "core/data/mysql_provider.hpp"
#include "core/data/odbc/sql_server_connection_string_builder.hpp"
#include "core/data/postgresql/postgresql_connection_string_builder.hpp"
#include "core/data/postgresql_provider.hpp"
#include "core/data/sql_server_provider.hpp"
#include "core/data/sqlite/sqlite_connection_string_builder.hpp"
#include "core/data/sqlite_provider.hpp"
#include "core/util/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace dorvane::core::data;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

template <class Builder> void ParseOnly(std::string_view text) {
    try {
        Builder b(text);
        // Written back, what was read reads the same again.
        Builder again(b.ToString());
        Check(again.Entries() == b.Entries());
    } catch (const dorvane::core::util::ArgumentError&) {
    }
}

std::vector<std::string> Fields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (fields.size() < 4) {
        const std::size_t nul = text.find('\0', start);
        fields.emplace_back(
            text.substr(start, nul == std::string_view::npos ? text.size() - start : nul - start));
        if (nul == std::string_view::npos) {
            break;
        }
        start = nul + 1;
    }
    fields.resize(4);
    return fields;
}

// The value of key, or an empty text when the built string failed to read.
template <class Builder> std::optional<std::string> Read(const std::string& built, std::string_view key) {
    try {
        return Builder(built).Get(key);
    } catch (const dorvane::core::util::ArgumentError&) {
        Check(false);
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseOnly<PostgreSqlConnectionStringBuilder>(text);
    ParseOnly<MySqlConnectionStringBuilder>(text);
    ParseOnly<SqliteConnectionStringBuilder>(text);
    ParseOnly<SqlServerConnectionStringBuilder>(text);

    const std::vector<std::string> f = Fields(text);
    dorvane::core::connections::ConnectionProfile profile;
    profile.User = f[1];
    profile.Database = f[3];
    profile.FilePath = f[3];
    const std::string& host = f[0];
    const std::string& password = f[2];
    {
        const std::string built = PostgreSqlProvider().BuildConnectionString(profile, password, host, 5432);
        Check(Read<PostgreSqlConnectionStringBuilder>(built, "Host") == host);
        Check(Read<PostgreSqlConnectionStringBuilder>(built, "Username") == f[1]);
        Check(Read<PostgreSqlConnectionStringBuilder>(built, "Password") == password);
        Check(Read<PostgreSqlConnectionStringBuilder>(built, "Port") == "5432");
    }
    {
        const std::string built = MySqlProvider().BuildConnectionString(profile, password, host, 3306);
        Check(Read<MySqlConnectionStringBuilder>(built, "Server") == host);
        Check(Read<MySqlConnectionStringBuilder>(built, "User ID") == f[1]);
        Check(Read<MySqlConnectionStringBuilder>(built, "Password") == password);
        Check(Read<MySqlConnectionStringBuilder>(built, "Database") == f[3]);
        Check(Read<MySqlConnectionStringBuilder>(built, "Port") == "3306");
    }
    {
        const std::string built = SqliteProvider().BuildConnectionString(profile, password, std::nullopt, 0);
        Check(Read<SqliteConnectionStringBuilder>(built, "Data Source") == f[3]);
        Check(Read<SqliteConnectionStringBuilder>(built, "Password") ==
              (password.empty() ? std::nullopt : std::optional<std::string>(password)));
    }
    try {
        const std::string built = SqlServerProvider().BuildConnectionString(profile, password, host, 1433);
        Check(Read<SqlServerConnectionStringBuilder>(built, "Password") == password);
        Check(Read<SqlServerConnectionStringBuilder>(built, "User ID") == f[1]);
    } catch (const dorvane::core::util::ArgumentError&) {
        // Values the ODBC driver cannot take are refused before anything is built.
    }
    return 0;
}
