#include "core/migration/legacy_connection_importer.hpp"

#include "core/connections/connection_store.hpp"

#include "core/json/json_node.hpp"
#include "core/json/json_reader.hpp"
#include "core/migration/legacy_binary_importer.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/path.hpp"
#include "core/util/text.hpp"

#include <array>
#include <limits>
#include <sodium.h>

namespace dorvane::core::migration {

namespace {

using connections::ConnectionProfile;
using connections::ConnectionSecrets;
using connections::DbKind;
using json::JsonNode;

// What a class needs beyond the plain columns.
enum class Extra : std::uint8_t { None, MySqlCharset, SqlServer, SqliteReadOnly };

// One row of the 1.x class table. An empty property name leaves the field at
// the profile's default.
struct ClassMapping {
    std::array<std::string_view, 2> Classes;
    DbKind Kind;
    std::string_view Host;
    std::string_view Port;
    std::int32_t DefaultPort;
    std::string_view Database;
    std::string_view User;
    std::string_view FilePath;
    std::string_view Password;
    Extra Further = Extra::None;
};

constexpr ClassMapping kMappings[] = {
    {{"LoginInfo_MySQL", "LoginInfo_OceanBase"},
     DbKind::MySql,
     "Server",
     "Port",
     3306,
     "Database",
     "Username",
     "",
     "Pwd",
     Extra::MySqlCharset},
    {{"LoginInfo_PostgreSQL", ""},
     DbKind::PostgreSql,
     "Host",
     "Port",
     5432,
     "Database",
     "Username",
     "",
     "Pwd"},
    {{"LoginInfo_SQLServer", ""},
     DbKind::SqlServer,
     "X_Server",
     "X_Port",
     0,
     "X_Database",
     "X_UserName",
     "AttchFile",
     "X_Pwd",
     Extra::SqlServer},
    {{"LoginInfo_SQLite", ""}, DbKind::Sqlite, "", "", 0, "", "", "DbFile", "Pwd", Extra::SqliteReadOnly},
    {{"LoginInfo_SQLCE", "LoginInfo_SSCE"}, DbKind::SqlCe, "", "", 0, "", "", "DbName", "Pwd"},
    {{"LoginInfo_OLEDB", ""}, DbKind::Access, "", "", 0, "", "Username", "Database", "Pwd"},
    {{"LoginInfo_Effiproz", ""}, DbKind::EffiProz, "", "", 0, "", "Username", "InitialCatalog", "Password"},
    {{"LoginInfo_Firebird", ""},
     DbKind::Firebird,
     "DataSource",
     "Port",
     3050,
     "DataFile",
     "Username",
     "",
     "Password"},
    {{"LoginInfo_Oracle", ""}, DbKind::Oracle, "HostName", "Port", 1521, "SID", "Username", "", "Password"},
    {{"LoginInfo_CDM", ""}, DbKind::Dameng, "Server", "Port", 5236, "Database", "Username", "", "Pwd"},
    {{"LoginInfo_Redis", ""}, DbKind::Redis, "Server", "Port", 6379, "", "", "", ""},
    {{"LoginInfo_Excel", "LoginInfo_CSV"}, DbKind::FileTables, "", "", 0, "", "", "Database", ""},
};

const ClassMapping* FindMapping(std::string_view short_name) noexcept {
    for (const ClassMapping& m : kMappings) {
        for (std::string_view c : m.Classes) {
            if (!c.empty() && util::EqualsOrdinalIgnoreCase(c, short_name)) {
                return &m;
            }
        }
    }
    return nullptr;
}

// "Namespace.Class, Assembly" -> "Class" (also "Outer+Nested" -> "Nested").
std::string ShortClassName(const JsonNode& connection) {
    const JsonNode* type = connection.Find("$type");
    if (type == nullptr || !type->IsString()) {
        return {};
    }
    std::string_view name = type->AsString();
    name = name.substr(0, name.find(','));
    if (const std::size_t dot = name.find_last_of(".+"); dot != std::string_view::npos) {
        name = name.substr(dot + 1);
    }
    return util::Trim(name);
}

std::optional<std::string> Text(const JsonNode& object, std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    const JsonNode* v = object.Find(name);
    if (v == nullptr || !v->IsString()) {
        return std::nullopt;
    }
    return v->AsString();
}

bool IsTrue(const JsonNode& object, std::string_view name) {
    const JsonNode* v = object.Find(name);
    return v != nullptr && v->IsBool() && v->AsBool();
}

bool IsNumberWhiteSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// An integer as the number parser of the 1.x tool read it: blanks around it
// and one leading sign allowed, ASCII digits, no overflow.
std::optional<std::int32_t> ParseIntegerText(std::string_view t) noexcept {
    std::size_t i = 0;
    std::size_t end = t.size();
    while (i < end && IsNumberWhiteSpace(t[i])) {
        ++i;
    }
    while (end > i && IsNumberWhiteSpace(t[end - 1])) {
        --end;
    }
    bool negative = false;
    if (i < end && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    if (i == end) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (; i < end; ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (t[i] - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// A JSON number that is an integer token within Int32.
std::optional<std::int32_t> Int32Number(const JsonNode& v) noexcept {
    if (!v.IsNumber() || v.GetNumberKind() != json::NumberKind::Int64) {
        return std::nullopt;
    }
    try {
        const std::int64_t n = v.AsInt64();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(n);
    } catch (const util::Error&) {
        return std::nullopt;
    }
}

std::int32_t Port(const JsonNode& object, std::string_view name, std::int32_t fallback) {
    const JsonNode* v = object.Find(name);
    if (v == nullptr) {
        return fallback;
    }
    if (const auto n = Int32Number(*v); n && *n > 0) {
        return *n;
    }
    if (v->IsString()) {
        if (const auto n = ParseIntegerText(v->AsString()); n && *n > 0) {
            return *n;
        }
    }
    return fallback;
}

// The SQL Server port counts only as text, and then even when 0 or negative.
std::int32_t SqlServerPort(const JsonNode& object) {
    const JsonNode* v = object.Find("X_Port");
    if (v == nullptr || !v->IsString()) {
        return 0;
    }
    return ParseIntegerText(v->AsString()).value_or(0);
}

std::optional<std::vector<std::uint8_t>> FromBase64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The 1.x password form: "dpapi:" and the base64 of protected UTF-8 bytes,
// or else the password itself. A value that does not open gives absent.
std::optional<std::string> Password(const JsonNode& object, std::string_view name,
                                    const LegacyConnectionImporter::Unprotect& unprotect) {
    std::optional<std::string> text = Text(object, name);
    constexpr std::string_view kPrefix = "dpapi:";
    if (!text || !util::StartsWith(*text, kPrefix)) {
        return text;
    }
    if (!unprotect) {
        return std::nullopt;
    }
    const auto bytes = FromBase64(std::string_view(*text).substr(kPrefix.size()));
    if (!bytes) {
        return std::nullopt;
    }
    try {
        std::optional<std::string> plain = unprotect(*bytes);
        if (plain) {
            return util::SanitizeUtf8(*plain);
        }
    } catch (const std::exception&) {
        // Protected for another user or damaged: imported without it.
    }
    return std::nullopt;
}

std::optional<LegacyConnectionImporter::Item>
MapConnection(const JsonNode& c, const LegacyConnectionImporter::Unprotect& unprotect) {
    const ClassMapping* m = FindMapping(ShortClassName(c));
    if (m == nullptr) {
        return std::nullopt;
    }
    auto p = std::make_shared<ConnectionProfile>();
    ConnectionSecrets secrets;
    p->Kind = m->Kind;
    p->Host = Text(c, m->Host);
    if (m->Further == Extra::SqlServer) {
        p->Port = SqlServerPort(c);
    } else if (!m->Port.empty()) {
        p->Port = Port(c, m->Port, m->DefaultPort);
    }
    p->Database = Text(c, m->Database);
    p->User = Text(c, m->User);
    p->FilePath = Text(c, m->FilePath);
    secrets.Password = Password(c, m->Password, unprotect);

    switch (m->Further) {
    case Extra::MySqlCharset:
        if (const auto charset = Text(c, "Charset"); !util::IsBlank(charset)) {
            p->Options = "CharSet=" + *charset;
        }
        break;
    case Extra::SqlServer:
        // An attached file counts only for a connection without a server.
        if (!util::IsBlank(p->Host) || util::IsBlank(p->FilePath)) {
            p->FilePath.reset();
        }
        p->IntegratedSecurity = IsTrue(c, "IsTrustedConn");
        break;
    case Extra::SqliteReadOnly:
        if (IsTrue(c, "IsReadOnly")) {
            p->Options = "Mode=ReadOnly";
        }
        break;
    case Extra::None:
        break;
    }

    std::string name = connections::ToText(p->Kind) + " - ";
    if (p->FilePath) {
        name += util::GetFileName(*p->FilePath);
    } else {
        name += p->Host.value_or(std::string());
        if (p->Database && !p->Database->empty()) {
            name += "/" + *p->Database;
        }
    }
    p->Name = std::move(name);
    return LegacyConnectionImporter::Item{std::move(p), std::move(secrets)};
}

void MapSsh(const JsonNode& tunnel, LegacyConnectionImporter::Item& item,
            const LegacyConnectionImporter::Unprotect& unprotect) {
    connections::SshProfile ssh;
    ssh.Enabled = IsTrue(tunnel, "Enabled");
    ssh.Host = Text(tunnel, "SshHost");
    ssh.Port = Port(tunnel, "SshPort", 22);
    ssh.User = Text(tunnel, "SshUser");
    ssh.PrivateKeyPath = Text(tunnel, "PrivateKeyPath");
    item.Profile->Ssh = std::move(ssh);
    item.Secrets.SshPassword = Password(tunnel, "SshPassword", unprotect);
    item.Secrets.SshPassphrase = Password(tunnel, "PrivateKeyPassphrase", unprotect);
}

} // namespace

std::vector<LegacyConnectionImporter::Item> LegacyConnectionImporter::Parse(std::string_view text,
                                                                            const Unprotect& unprotect) {
    const JsonNode document = json::JsonReader::Parse(text, json::JsonReaderOptions::Lenient());
    const JsonNode* root = &document;
    if (root->IsObject()) {
        if (const JsonNode* values = root->Find("$values")) {
            root = values;
        }
    }
    std::vector<Item> items;
    if (!root->IsArray()) {
        return items;
    }
    for (const JsonNode& element : root->Items()) {
        const JsonNode* connection = element.IsObject() ? element.Find("MyLoginInfo") : nullptr;
        if (connection == nullptr || !connection->IsObject()) {
            continue;
        }
        std::optional<Item> item = MapConnection(*connection, unprotect);
        if (!item) {
            continue;
        }
        const std::optional<std::string> group = Text(element, "GroupName");
        item->Profile->Group = util::IsBlank(group) ? std::string("Default") : *group;
        if (const JsonNode* tunnel = connection->Find("SshTunnel"); tunnel != nullptr && tunnel->IsObject()) {
            MapSsh(*tunnel, *item, unprotect);
        }
        items.push_back(std::move(*item));
    }
    return items;
}

int LegacyConnectionImporter::ImportInto(const Upsert& upsert, const std::filesystem::path& path,
                                         const Unprotect& unprotect) {
    if (!upsert) {
        throw util::ArgumentNullError("upsert");
    }
    if (!util::FileExists(path)) {
        return 0;
    }
    const std::string name = path.string();
    const bool binary = name.size() >= 4 &&
                        util::EqualsOrdinalIgnoreCase(std::string_view(name).substr(name.size() - 4), ".bin");
    const std::vector<Item> items =
        binary ? LegacyBinaryImporter::ParseFile(path, unprotect) : Parse(util::ReadAllText(path), unprotect);
    int count = 0;
    for (const Item& item : items) {
        upsert(item.Profile, item.Secrets);
        ++count;
    }
    return count;
}

LegacyConnectionImporter::StoreResult
LegacyConnectionImporter::ImportIntoStore(connections::ConnectionStore& store, const std::filesystem::path& path,
                                          const Unprotect& unprotect) {
    StoreResult result;
    result.Count = ImportInto(
        [&store, &result](std::shared_ptr<connections::ConnectionProfile> profile,
                          connections::ConnectionSecrets secrets) {
            if (!result.PasswordsNotStored) {
                try {
                    store.Upsert(profile, secrets);
                    return;
                } catch (const std::exception& e) {
                    if (secrets == connections::ConnectionSecrets{}) {
                        throw; // nothing to leave out: the list itself failed
                    }
                    // The Upsert changed nothing; try again without them. When
                    // the list cannot be written either, that error ends the import.
                    store.Upsert(profile, std::nullopt);
                    result.PasswordsNotStored = e.what();
                    return;
                }
            }
            store.Upsert(profile, std::nullopt);
        },
        path, unprotect);
    return result;
}

} // namespace dorvane::core::migration
