#pragma once
// The generic ODBC client over unixODBC. Each engine reached through ODBC
// (SQL Server with FreeTDS, Oracle and Dameng with their vendors' drivers)
// has a thin adapter that turns its client keys into the driver's keywords
// and hands them over as OdbcConnectSettings; everything else is here:
// connecting with a login time-out and a stop token, commands whose named
// markers become "?" bound with SQLBindParameter (values are never spliced
// into the text), readers that read text as UTF-8 (SQL_C_CHAR), the query
// time-out, SQLCancel from any thread and the active-command guard.

#include "core/data/db_connection.hpp"
#include "core/data/named_parameter_rewriter.hpp"

#include <memory>
#include <string>
#include <vector>

namespace dorvane::core::data {

namespace odbc_detail {
struct Handle;
}

struct OdbcConnectSettings {
    // The text for SQLDriverConnect, driver keywords already translated and
    // quoted (OdbcConnectionStringWriter). It holds the password: it is
    // never shown, logged or kept beyond the connection.
    std::string DriverConnectionString;
    // SQL_ATTR_LOGIN_TIMEOUT in seconds; 0 leaves the driver's default.
    int LoginTimeoutSeconds = 15;
    // The lexer that finds named markers in statement text.
    SqlDialect Dialect = SqlDialect::SqlServer;
    // SQL_WVARCHAR text parameters (the default) or SQL_VARCHAR.
    bool WideTextParameters = true;
    // What DataSource() reports (the server as the user named it).
    std::string DataSource;
    // The error shown when the driver manager cannot find or load the
    // driver, e.g. "... is not available: install the tdsodbc package.".
    std::string MissingDriverMessage = "The ODBC driver is not available: install it and register it in "
                                       "/etc/odbcinst.ini.";
    // Run in order right after connecting (a vendor's session set-up).
    std::vector<std::string> SessionStatements;
};

class OdbcConnection : public DbConnection {
public:
    // connection_string: the client's own text, what ConnectionString()
    // reports; settings: what is handed to the driver.
    OdbcConnection(std::string connection_string, OdbcConnectSettings settings);
    ~OdbcConnection() override;

    // Connects on a thread of its own: a stopped token ends Open at once with
    // OperationCanceledError, and the abandoned connect is freed when the
    // driver returns (at the latest after the login time-out). A driver
    // that is not installed gives NotSupportedError with
    // MissingDriverMessage.
    void Open(std::stop_token token) override;
    void Close() noexcept override;
    ConnectionState State() const noexcept override;

    // SQLGetInfo(SQL_DBMS_VER), read at open.
    std::string ServerVersion() const override;
    // The current catalog (SQL_ATTR_CURRENT_CATALOG); while a command runs,
    // the value last read.
    std::string Database() const override;
    std::string DataSource() const override { return settings_.DataSource; }

    std::unique_ptr<DbCommand> CreateCommand() override;
    std::unique_ptr<DbTransaction> BeginTransaction(std::stop_token token) override;

    const OdbcConnectSettings& Settings() const noexcept { return settings_; }

protected:
    // For adapters that work out the driver settings when opening.
    void SetSettings(OdbcConnectSettings settings) { settings_ = std::move(settings); }

private:
    OdbcConnectSettings settings_;
    std::shared_ptr<odbc_detail::Handle> handle_;
    std::string server_version_;
    mutable std::string database_;
};

// The ODBC drivers registered with the driver manager (SQLDrivers), in its
// order; adapters use it to find a vendor's driver by name.
std::vector<std::string> InstalledOdbcDrivers();

} // namespace dorvane::core::data
