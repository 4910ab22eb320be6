#pragma once
// The JSON contracts of the core's data files. Every record has a
// hand-written mapping with the same rules:
// - written indented, every non-ASCII character as a \u escape;
// - absent texts, objects, lists and dates are left out; numbers and
//   booleans are always written;
// - names are written as the field names and matched ignoring ASCII case on
//   read; unknown properties are skipped whatever they hold;
// - DbKind is written as its member name (the number for a value without
//   one) and read from a name in any case or an integer;
// - dates are ISO 8601 text (see json_date.hpp);
// - on read, a record starts from its constructor's defaults; JSON null sets
//   a text, object, list or optional date absent; null for a number,
//   boolean, enum or required date, or a value of the wrong JSON type
//   anywhere (a number inside a string included), fails the whole read with
//   JsonError naming the place.

#include "core/connections/connection_export_file.hpp"
#include "core/connections/connection_profile.hpp"
#include "core/json/json_contract.hpp"
#include "core/query/query_history_item.hpp"
#include "core/settings/app_settings.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvane::core::json {

class CoreJsonContext {
public:
    // "connections.json": a null entry is written as null and read as nullptr.
    using ProfileList = std::vector<std::shared_ptr<connections::ConnectionProfile>>;
    // "secrets.json": key to protected value. A null value is kept as an
    // entry without a value and written back as null. Keys match exactly;
    // written in key order.
    using SecretMap = std::map<std::string, std::optional<std::string>>;
    // "query_history_v2.json", newest first.
    using HistoryList = std::vector<query::QueryHistoryItem>;

    // The one instance of the process.
    static const CoreJsonContext& Default();

    // "settings.json": Theme, Language, MaxRows, CommandTimeoutSeconds,
    // WindowWidth, WindowHeight, LastExportFolder, LegacyImportDone,
    // EditorFontSize.
    const JsonContract<settings::AppSettings> AppSettings;
    // Id, Name, Group, Kind, Host, Port, Database, User, FilePath,
    // IntegratedSecurity, Options, SavePassword, Ssh {Enabled, Host, Port,
    // User, PrivateKeyPath}, LastUsedUtc, then the computed DisplayName,
    // which is never read back.
    const JsonContract<ProfileList> ListConnectionProfile;
    const JsonContract<SecretMap> DictionaryStringString;
    // Format, Version, Connections [{Profile, Secrets {Password,
    // SshPassword, SshPassphrase}}]. A null Connections reads as absent; a
    // null entry reads as an entry without a profile.
    const JsonContract<connections::ConnectionExportFile> ConnectionExportFile;
    // ExecutedUtc (always written), ConnectionName, Sql, Succeeded, ElapsedMs.
    const JsonContract<HistoryList> ListQueryHistoryItem;

    CoreJsonContext(const CoreJsonContext&) = delete;
    CoreJsonContext& operator=(const CoreJsonContext&) = delete;

private:
    CoreJsonContext();
};

} // namespace dorvane::core::json
