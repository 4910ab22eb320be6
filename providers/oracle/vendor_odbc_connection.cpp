#include "providers/oracle/vendor_odbc_connection.hpp"

#include "core/data/odbc/odbc_connection_string.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

namespace dorvane::providers {

namespace data = core::data;
namespace util = core::util;

namespace {

const std::vector<data::ConnectionStringKeyword>& OracleKeys() {
    static const std::vector<data::ConnectionStringKeyword> table = {
        {"Data Source", {}}, {"User ID", {}}, {"Password", {}}, {"Connection Timeout", {}}, {"Driver", {}},
    };
    return table;
}

const std::vector<data::ConnectionStringKeyword>& DamengKeys() {
    static const std::vector<data::ConnectionStringKeyword> table = {
        {"Server", {}}, {"Port", {}}, {"User Id", {}}, {"PWD", {}}, {"Schema", {}}, {"Driver", {}},
    };
    return table;
}

std::string FindDriver(const data::ConnectionStringBuilder& keys, const std::vector<std::string>& installed,
                       std::initializer_list<std::string_view> prefixes, const char* missing) {
    if (const auto named = keys.Get("Driver"); named && !util::IsBlank(*named)) {
        return util::Trim(*named);
    }
    for (const std::string& name : installed) {
        for (const std::string_view prefix : prefixes) {
            if (util::StartsWithOrdinalIgnoreCase(name, prefix)) {
                return name;
            }
        }
    }
    throw util::NotSupportedError(missing);
}

int LoginTimeout(const data::ConnectionStringBuilder& keys, std::string_view key) {
    const int timeout = keys.GetInt(key).value_or(15);
    if (timeout < 0) {
        throw util::ArgumentError("Invalid value for key '" + std::string(key) + "': '" +
                                  std::to_string(timeout) + "'.");
    }
    return timeout;
}

} // namespace

OracleConnectionStringBuilder::OracleConnectionStringBuilder() : ConnectionStringBuilder(OracleKeys()) {}
OracleConnectionStringBuilder::OracleConnectionStringBuilder(std::string_view text)
    : ConnectionStringBuilder(OracleKeys()) {
    Parse(text);
}

DamengConnectionStringBuilder::DamengConnectionStringBuilder() : ConnectionStringBuilder(DamengKeys()) {}
DamengConnectionStringBuilder::DamengConnectionStringBuilder(std::string_view text)
    : ConnectionStringBuilder(DamengKeys()) {
    Parse(text);
}

data::OdbcConnectSettings PlanOracleOdbc(const OracleConnectionStringBuilder& keys,
                                         const std::vector<std::string>& installed_drivers) {
    const std::string driver = FindDriver(keys, installed_drivers, {"Oracle"}, kOracleDriverMissing);
    data::OdbcConnectionStringWriter w;
    w.Add("DRIVER", driver);
    w.Add("DBQ", keys.Get("Data Source").value_or(""));
    w.Add("UID", keys.Get("User ID").value_or(""));
    w.Add("PWD", keys.Get("Password").value_or(""));
    data::OdbcConnectSettings s;
    s.DriverConnectionString = w.Text();
    s.LoginTimeoutSeconds = LoginTimeout(keys, "Connection Timeout");
    s.Dialect = data::SqlDialect::Oracle;
    s.DataSource = keys.Get("Data Source").value_or("");
    s.MissingDriverMessage = kOracleDriverMissing;
    return s;
}

data::OdbcConnectSettings PlanDamengOdbc(const DamengConnectionStringBuilder& keys,
                                         const std::vector<std::string>& installed_drivers) {
    const std::string driver = FindDriver(keys, installed_drivers, {"DM"}, kDamengDriverMissing);
    data::OdbcConnectionStringWriter w;
    w.Add("DRIVER", driver);
    w.Add("SERVER", keys.Get("Server").value_or(""));
    if (const auto port = keys.GetInt("Port")) {
        w.Add("TCP_PORT", std::to_string(*port));
    }
    w.Add("UID", keys.Get("User Id").value_or(""));
    w.Add("PWD", keys.Get("PWD").value_or(""));
    data::OdbcConnectSettings s;
    s.DriverConnectionString = w.Text();
    s.Dialect = data::SqlDialect::Oracle;
    s.DataSource = keys.Get("Server").value_or("");
    s.MissingDriverMessage = kDamengDriverMissing;
    if (const auto schema = keys.Get("Schema"); schema && !util::IsBlank(*schema)) {
        // An identifier, quoted: the name is never read as SQL.
        std::string quoted = "\"";
        for (const char c : *schema) {
            quoted.push_back(c);
            if (c == '"') {
                quoted.push_back('"');
            }
        }
        s.SessionStatements.push_back("SET SCHEMA " + quoted + "\"");
    }
    return s;
}

OracleOdbcConnection::OracleOdbcConnection(const std::string& connection_string)
    : OdbcConnection(connection_string, data::OdbcConnectSettings{}), keys_(connection_string) {}

void OracleOdbcConnection::Open(std::stop_token token) {
    SetSettings(PlanOracleOdbc(keys_, data::InstalledOdbcDrivers()));
    OdbcConnection::Open(std::move(token));
}

std::string OracleOdbcConnection::DataSource() const {
    return keys_.Get("Data Source").value_or("");
}

DamengOdbcConnection::DamengOdbcConnection(const std::string& connection_string)
    : OdbcConnection(connection_string, data::OdbcConnectSettings{}), keys_(connection_string) {}

void DamengOdbcConnection::Open(std::stop_token token) {
    SetSettings(PlanDamengOdbc(keys_, data::InstalledOdbcDrivers()));
    OdbcConnection::Open(std::move(token));
}

std::string DamengOdbcConnection::DataSource() const {
    return keys_.Get("Server").value_or("");
}

} // namespace dorvane::providers
