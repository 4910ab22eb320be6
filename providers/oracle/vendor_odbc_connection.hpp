#pragma once
// Oracle and Dameng over the generic ODBC client and the vendor's own ODBC
// driver. Each adapter parses its client's keys, finds the vendor's driver
// among the registered ones and turns the keys into that driver's keywords;
// the keyword tables here are the one place to correct a driver's spelling.

#include "core/data/connection_string_builder.hpp"
#include "core/data/odbc/odbc_connection.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace dorvane::providers {

// Oracle client keys: "Data Source" (host:port/service), "User ID",
// "Password", "Connection Timeout", and "Driver" to name the ODBC driver.
class OracleConnectionStringBuilder : public core::data::ConnectionStringBuilder {
public:
    OracleConnectionStringBuilder();
    explicit OracleConnectionStringBuilder(std::string_view text);
};

// Dameng client keys: "Server", "Port", "User Id", "PWD", "Schema", and
// "Driver" to name the ODBC driver.
class DamengConnectionStringBuilder : public core::data::ConnectionStringBuilder {
public:
    DamengConnectionStringBuilder();
    explicit DamengConnectionStringBuilder(std::string_view text);
};

inline constexpr const char* kOracleDriverMissing =
    "Oracle ODBC driver not found: install the Oracle Instant Client ODBC driver and register it in "
    "odbcinst.ini.";
inline constexpr const char* kDamengDriverMissing =
    "DM8 ODBC driver not found: install the DM8 ODBC driver and register it in odbcinst.ini.";

// The driver settings of a connection: the "Driver" key when given, else the
// first installed driver whose name starts with one of the prefixes (ignoring
// case). NotSupportedError with the vendor's message when there is none.
core::data::OdbcConnectSettings PlanOracleOdbc(const OracleConnectionStringBuilder& keys,
                                               const std::vector<std::string>& installed_drivers);
core::data::OdbcConnectSettings PlanDamengOdbc(const DamengConnectionStringBuilder& keys,
                                               const std::vector<std::string>& installed_drivers);

class OracleOdbcConnection final : public core::data::OdbcConnection {
public:
    // Unknown keys raise ArgumentError here.
    explicit OracleOdbcConnection(const std::string& connection_string);
    void Open(std::stop_token token) override;
    std::string DataSource() const override;

private:
    OracleConnectionStringBuilder keys_;
};

class DamengOdbcConnection final : public core::data::OdbcConnection {
public:
    explicit DamengOdbcConnection(const std::string& connection_string);
    // Connects, then sets the schema when one is given.
    void Open(std::stop_token token) override;
    std::string DataSource() const override;

private:
    DamengConnectionStringBuilder keys_;
};

} // namespace dorvane::providers
