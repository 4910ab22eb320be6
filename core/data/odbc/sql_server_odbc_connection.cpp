#include "core/data/odbc/sql_server_odbc_connection.hpp"

#include "core/data/odbc/odbc_connection_string.hpp"
#include "core/util/errors.hpp"
#include "core/util/number_text.hpp"
#include "core/util/text.hpp"

#include <cstdlib>

namespace dorvane::core::data {

namespace util = core::util;

namespace {

constexpr int kDefaultPort = 1433;

// The host and instance go into freetds.conf, where blanks end a value and
// "#" or ";" start a comment.
void CheckConfigName(const std::string& name, const char* what) {
    std::size_t pos = 0;
    bool bad = name.empty();
    while (!bad && pos < name.size()) {
        const char32_t cp = util::DecodeUtf8(name, pos);
        bad = cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || util::IsWhiteSpace(cp) || cp == '[' ||
              cp == ']' || cp == ';' || cp == '#' || cp == '=' || cp == '\\' || cp == util::kReplacementChar;
    }
    if (bad) {
        throw util::ArgumentError(std::string("The SQL Server ") + what +
                                  " is empty or holds a blank, a control character or one of [ ] ; # = \\.");
    }
}

enum class EncryptMode : std::uint8_t { Required, Optional };

EncryptMode ParseEncrypt(const SqlServerConnectionStringBuilder& keys) {
    const auto value = keys.Get("Encrypt");
    if (!value) {
        return EncryptMode::Required;
    }
    const std::string v = util::Trim(*value);
    for (const char* yes : {"Mandatory", "True", "Yes"}) {
        if (util::EqualsOrdinalIgnoreCase(v, yes)) {
            return EncryptMode::Required;
        }
    }
    for (const char* no : {"Optional", "False", "No"}) {
        if (util::EqualsOrdinalIgnoreCase(v, no)) {
            return EncryptMode::Optional;
        }
    }
    if (util::EqualsOrdinalIgnoreCase(v, "Strict")) {
        throw util::NotSupportedError(
            "Encrypt=Strict (TDS 8) is not supported by this SQL Server client; use Encrypt=Mandatory.");
    }
    throw util::ArgumentError("Invalid value for key 'Encrypt': '" + *value + "'.");
}

} // namespace

SqlServerOdbcPlan PlanSqlServerConnection(const SqlServerConnectionStringBuilder& keys,
                                          const FreeTdsConfig& config) {
    SqlServerOdbcPlan plan;
    const std::string source = util::Trim(keys.Get("Data Source").value_or(""));
    if (util::StartsWithOrdinalIgnoreCase(source, "(localdb)")) {
        throw util::NotSupportedError("SQL Server LocalDB is not available on this platform.");
    }
    if (source.empty()) {
        throw util::ArgumentError("The SQL Server data source is empty: enter the server's host name.");
    }
    std::string host = source;
    std::optional<int> port;
    if (const std::size_t comma = host.rfind(','); comma != std::string::npos) {
        const std::string port_text = util::Trim(std::string_view(host).substr(comma + 1));
        const auto parsed = util::ParseInt32(port_text);
        if (!parsed || *parsed < 1 || *parsed > 65535) {
            throw util::ArgumentError("The port in the SQL Server data source is not valid: '" + port_text +
                                      "'.");
        }
        port = *parsed;
        host = util::Trim(std::string_view(host).substr(0, comma));
    }
    std::string instance;
    if (const std::size_t slash = host.find('\\'); slash != std::string::npos) {
        instance = util::Trim(std::string_view(host).substr(slash + 1));
        host = util::Trim(std::string_view(host).substr(0, slash));
        CheckConfigName(instance, "instance name");
    }
    CheckConfigName(host, "host name");

    FreeTdsSection& section = plan.Section;
    section.Host = host;
    if (port || instance.empty()) {
        // A port names the endpoint by itself, as it does for SQL Server's
        // own clients; the instance is then not looked up.
        section.Port = port.value_or(kDefaultPort);
    } else {
        section.Instance = instance;
    }
    section.RequireEncryption = ParseEncrypt(keys) == EncryptMode::Required;
    if (!keys.GetBool("Trust Server Certificate").value_or(false)) {
        section.CaFile = config.CaFile();
    }

    OdbcConnectionStringWriter w;
    w.Add("DRIVER", "FreeTDS");
    w.Add("SERVERNAME", section.Name());
    w.Add("TDS_Version", "7.4");
    w.Add("ClientCharset", "UTF-8");
    if (const auto database = keys.Get("Initial Catalog"); database && !database->empty()) {
        w.Add("Database", *database);
    }
    if (keys.GetBool("Integrated Security").value_or(false)) {
        w.Add("Trusted_Connection", "Yes");
    } else {
        w.Add("UID", keys.Get("User ID").value_or(""));
        w.Add("PWD", keys.Get("Password").value_or(""));
    }
    if (const auto file = keys.Get("AttachDbFilename"); file && !file->empty()) {
        w.Add("AttachDbFilename", *file);
    }

    OdbcConnectSettings& s = plan.Settings;
    s.DriverConnectionString = w.Text();
    const int timeout = keys.GetInt("Connect Timeout").value_or(15);
    if (timeout < 0) {
        throw util::ArgumentError("Invalid value for key 'Connect Timeout': '" + std::to_string(timeout) +
                                  "'.");
    }
    s.LoginTimeoutSeconds = timeout;
    s.Dialect = SqlDialect::SqlServer;
    s.WideTextParameters = true;
    s.DataSource = source;
    s.MissingDriverMessage = "SQL Server is not available: the FreeTDS ODBC driver is not installed. Install "
                             "the tdsodbc package, which registers it in /etc/odbcinst.ini.";
    return plan;
}

SqlServerOdbcConnection::SqlServerOdbcConnection(const std::string& connection_string,
                                                 std::optional<FreeTdsConfig> config)
    : OdbcConnection(connection_string, OdbcConnectSettings{}), keys_(connection_string),
      config_(std::move(config)) {}

std::string SqlServerOdbcConnection::DataSource() const {
    return util::Trim(keys_.Get("Data Source").value_or(""));
}

void SqlServerOdbcConnection::Open(std::stop_token token) {
    const FreeTdsConfig config = config_ ? *config_ : FreeTdsConfig::FromEnvironment();
    SqlServerOdbcPlan plan = PlanSqlServerConnection(keys_, config);
    // FreeTDS reads the file FREETDSCONF names; a section written anywhere
    // else would not be found.
    const char* read_by_driver = std::getenv("FREETDSCONF");
    if (read_by_driver == nullptr || std::filesystem::path(read_by_driver) != config.File()) {
        throw util::InvalidOperationError("FREETDSCONF does not name " + config.File().string() +
                                          ", so FreeTDS would not find the server's section.");
    }
    config.Ensure(plan.Section);
    const bool verifying = plan.Section.CaFile.has_value();
    const bool requiring = plan.Section.RequireEncryption;
    SetSettings(std::move(plan.Settings));
    try {
        OdbcConnection::Open(std::move(token));
    } catch (const util::DbException& e) {
        // FreeTDS says only "Unable to connect to data source" when the
        // certificate check fails or the server cannot encrypt (a refused or
        // unknown server gives 08S01 first), so name the likely causes and
        // the ways out.
        if ((verifying || requiring) && e.SqlState() == "08001") {
            std::string hint = "\nThe connection requires encryption";
            hint += verifying ? " and a server certificate issued by an authority this system trusts." : ".";
            if (verifying) {
                hint +=
                    " If the server uses a self-signed certificate, add \"Trust Server Certificate=True\" to "
                    "the connection's options (the certificate is then not checked).";
            }
            if (requiring) {
                hint += " If the server cannot encrypt at all, add \"Encrypt=Optional\" (the password then "
                        "travels unencrypted).";
            }
            throw util::DbException(std::string(e.what()) + hint, e.SqlState(), e.NativeCode());
        }
        throw;
    }
}

} // namespace dorvane::core::data
