#pragma once
// The SQL Server client: the generic ODBC client with the FreeTDS driver.
// The client's keys ("Data Source", "Encrypt", ...) become a freetds.conf
// section (host, port or instance, encryption, certificate check) and the
// driver keywords that go with it. By default encryption is required and
// the server's certificate must chain to the system's trusted authorities;
// "Trust Server Certificate=True" and "Encrypt=Optional" opt out.

#include "core/data/odbc/free_tds_config.hpp"
#include "core/data/odbc/odbc_connection.hpp"
#include "core/data/odbc/sql_server_connection_string_builder.hpp"

#include <optional>

namespace dorvane::core::data {

struct SqlServerOdbcPlan {
    FreeTdsSection Section;
    OdbcConnectSettings Settings;
};

// Works out the section and the driver settings from the client's keys.
// Refuses with a clear error: "(LocalDB)" data sources, an empty host, a
// host or instance holding blanks, control characters or [ ] ; # = (they
// are written into freetds.conf), a bad port, "Encrypt=Strict" and values
// the driver cannot take (containing "};").
SqlServerOdbcPlan PlanSqlServerConnection(const SqlServerConnectionStringBuilder& keys,
                                          const FreeTdsConfig& config);

class SqlServerOdbcConnection final : public OdbcConnection {
public:
    // Parses the connection string (unknown keys raise ArgumentError here);
    // the rest is checked when opening. Without a config, the file named by
    // FREETDSCONF is used.
    explicit SqlServerOdbcConnection(const std::string& connection_string,
                                     std::optional<FreeTdsConfig> config = std::nullopt);

    // Plans the connection, writes its freetds.conf section, connects. A
    // failed connect with the certificate check on says how to opt out.
    void Open(std::stop_token token) override;
    // The "Data Source" as given, also before the connection opens.
    std::string DataSource() const override;

private:
    SqlServerConnectionStringBuilder keys_;
    std::optional<FreeTdsConfig> config_;
};

} // namespace dorvane::core::data
