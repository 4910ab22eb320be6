/*
 * Converts the core's data records to and from parsed JSON node trees. Each record has a Write
 * function that emits its properties in a fixed order into a JsonWriter, and a Read function that
 * walks an object's members, matches each name with Is and hands the value to a typed reader.
 * Names that match no field fall through unread, and a repeated name overwrites the earlier one.
 * Each reader gets a Path built on the stack as it descends, so Fail and At can name the exact
 * place in a JsonError. The constructor pairs these functions into the JsonContract members of the
 * one Default instance.
 */
#include "core/json/core_json_context.hpp"

#include "core/json/json_date.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <string_view>

namespace dorvane::core::json {

namespace {

using connections::ConnectionProfile;
using connections::ConnectionSecrets;
using connections::DbKind;
using connections::ExportedConnection;
using connections::SshProfile;
using util::JsonError;

// Where a value sits in the document ("$.Connections[2].Profile.Port"),
// kept on the stack and turned into text only for an error message.
struct Path {
    // Null only for the root; every other Path points at the Path of the value that contains it.
    const Path* parent = nullptr;
    // Member name; unused when is_index is set.
    std::string_view name;
    std::size_t index = 0;
    // Picks between name and index; the two are never combined in one step.
    bool is_index = false;

    // The result points at this Path, so this Path must outlive the result. Every caller keeps the
    // child as a local inside the scope of its parent.
    Path Member(std::string_view n) const { return Path{this, n, 0, false}; }
    Path Element(std::size_t i) const { return Path{this, {}, i, true}; }

    // Walks to the root and appends outward, so
    // kRoot.Member("Connections").Element(2).Member("Profile") gives "$.Connections[2].Profile".
    std::string Text() const {
        if (parent == nullptr) {
            return "$";
        }
        std::string t = parent->Text();
        if (is_index) {
            t += "[" + std::to_string(index) + "]";
        } else {
            t += ".";
            t += name;
        }
        return t;
    }
};

// The document root; its Text is "$".
constexpr Path kRoot{};

[[noreturn]] void Fail(const Path& at, std::string_view expected, const JsonNode& found) {
    // For a Path "$.MaxRows" holding a string this reads "Invalid value at $.MaxRows: expected a
    // 32-bit integer, found " plus the node's type name.
    throw JsonError("Invalid value at " + at.Text() + ": expected " + std::string(expected) + ", found " +
                    std::string(JsonNode::TypeName(found.Type())) + ".");
}

// Runs a conversion and puts the place in front of its message.
template <class F> auto At(const Path& at, F&& convert) -> decltype(convert()) {
    // Only a JsonError gets the place added; any other exception passes through unchanged.
    try {
        return convert();
    } catch (const JsonError& e) {
        throw JsonError("Invalid value at " + at.Text() + ": " + e.what());
    }
}

bool Is(std::string_view name, std::string_view field) noexcept {
    // Field names match ignoring ASCII case, so "maxrows" and "MAXROWS" both set MaxRows.
    return EqualsAsciiIgnoreCase(name, field);
}

// ---- plain values --------------------------------------------------------

std::optional<std::string> ReadText(const JsonNode& n, const Path& at) {
    // Null means absent, while an empty string stays a present, empty text.
    if (n.IsNull()) {
        return std::nullopt;
    }
    if (!n.IsString()) {
        Fail(at, "a string or null", n);
    }
    return n.AsString();
}

std::int32_t ReadInt32(const JsonNode& n, const Path& at) {
    // The type is checked first so a string such as "5" fails with the uniform message. The
    // conversion itself is wrapped in At, so any JsonError it throws carries the place.
    if (!n.IsNumber()) {
        Fail(at, "a 32-bit integer", n);
    }
    return At(at, [&] { return n.AsInt32(); });
}

double ReadDouble(const JsonNode& n, const Path& at) {
    if (!n.IsNumber()) {
        Fail(at, "a number", n);
    }
    return At(at, [&] { return n.AsDouble(); });
}

bool ReadBool(const JsonNode& n, const Path& at) {
    // Only a JSON boolean is taken; 0, 1 or "true" all fail.
    if (!n.IsBool()) {
        Fail(at, "true or false", n);
    }
    return n.AsBool();
}

util::DateTime ReadDate(const JsonNode& n, const Path& at) {
    // Null is not accepted here, so a required date such as ExecutedUtc cannot be left absent.
    if (!n.IsString()) {
        Fail(at, "an ISO 8601 date string", n);
    }
    return At(at, [&] { return ParseIsoDateTime(n.AsString()); });
}

std::optional<util::DateTime> ReadOptionalDate(const JsonNode& n, const Path& at) {
    // Null gives an absent date; any other value must parse as a date or the read fails.
    if (n.IsNull()) {
        return std::nullopt;
    }
    return ReadDate(n, at);
}

DbKind ReadKind(const JsonNode& n, const Path& at) {
    // A name takes priority; a string that is not a known name fails rather than being tried as a
    // number.
    if (n.IsString()) {
        if (const auto kind = connections::DbKindFromName(n.AsString(), true)) {
            return *kind;
        }
        // Only the first 64 bytes of the bad name go into the message, passed through
        // SanitizeUtf8.
        throw JsonError("Invalid value at " + at.Text() + ": '" +
                        util::SanitizeUtf8(std::string_view(n.AsString()).substr(0, 64)) +
                        "' is not a DbKind name.");
    }
    if (!n.IsNumber()) {
        Fail(at, "a DbKind name or number", n);
    }
    // Any 32-bit integer is cast, including one with no member name. This matches WriteKind, which
    // writes such values as numbers, so they round-trip.
    return static_cast<DbKind>(At(at, [&] { return n.AsInt32(); }));
}

const std::vector<JsonMember>& ObjectMembers(const JsonNode& n, const Path& at) {
    // Returns a reference into the node, so the node must outlive the loop that iterates it.
    if (!n.IsObject()) {
        Fail(at, "an object", n);
    }
    return n.Members();
}

const std::vector<JsonNode>& ArrayItems(const JsonNode& n, const Path& at) {
    if (!n.IsArray()) {
        Fail(at, "an array", n);
    }
    return n.Items();
}

// Writes a property only when the value is present.
void WriteText(JsonWriter& w, std::string_view name, const std::optional<std::string>& value) {
    if (value) {
        w.PropertyName(name);
        w.String(*value);
    }
}

void WriteKind(JsonWriter& w, DbKind kind) {
    w.PropertyName("Kind");
    // A defined kind is written by name, and any other value as its integer, so ReadKind can read
    // both back.
    if (connections::IsDefined(kind)) {
        w.String(connections::ToText(kind));
    } else {
        w.Int(static_cast<std::int32_t>(kind));
    }
}

// ---- settings ------------------------------------------------------------

void WriteSettings(JsonWriter& w, const settings::AppSettings& s) {
    // Numbers and booleans are always written. Texts go through WriteText and are left out when
    // absent.
    w.StartObject();
    WriteText(w, "Theme", s.Theme);
    WriteText(w, "Language", s.Language);
    w.PropertyName("MaxRows");
    w.Int(s.MaxRows);
    w.PropertyName("CommandTimeoutSeconds");
    w.Int(s.CommandTimeoutSeconds);
    w.PropertyName("WindowWidth");
    w.Double(s.WindowWidth);
    w.PropertyName("WindowHeight");
    w.Double(s.WindowHeight);
    WriteText(w, "LastExportFolder", s.LastExportFolder);
    w.PropertyName("LegacyImportDone");
    w.Bool(s.LegacyImportDone);
    w.PropertyName("EditorFontSize");
    w.Double(s.EditorFontSize);
    w.EndObject();
}

settings::AppSettings ReadSettings(const JsonNode& n, const Path& at) {
    // Starts from AppSettings' defaults, so a missing property keeps its default value.
    settings::AppSettings s;
    for (const auto& m : ObjectMembers(n, at)) {
        // The member's name goes into the Path, so an error shows the spelling found in the file.
        const Path p = at.Member(m.Name);
        const JsonNode& v = m.Value;
        if (Is(m.Name, "Theme")) {
            s.Theme = ReadText(v, p);
        } else if (Is(m.Name, "Language")) {
            s.Language = ReadText(v, p);
        } else if (Is(m.Name, "MaxRows")) {
            s.MaxRows = ReadInt32(v, p);
        } else if (Is(m.Name, "CommandTimeoutSeconds")) {
            s.CommandTimeoutSeconds = ReadInt32(v, p);
        } else if (Is(m.Name, "WindowWidth")) {
            s.WindowWidth = ReadDouble(v, p);
        } else if (Is(m.Name, "WindowHeight")) {
            s.WindowHeight = ReadDouble(v, p);
        } else if (Is(m.Name, "LastExportFolder")) {
            s.LastExportFolder = ReadText(v, p);
        } else if (Is(m.Name, "LegacyImportDone")) {
            s.LegacyImportDone = ReadBool(v, p);
        } else if (Is(m.Name, "EditorFontSize")) {
            s.EditorFontSize = ReadDouble(v, p);
        }
    }
    return s;
}

// ---- profiles --------------------------------------------------------------

void WriteSsh(JsonWriter& w, const SshProfile& s) {
    w.StartObject();
    w.PropertyName("Enabled");
    w.Bool(s.Enabled);
    WriteText(w, "Host", s.Host);
    w.PropertyName("Port");
    w.Int(s.Port);
    WriteText(w, "User", s.User);
    WriteText(w, "PrivateKeyPath", s.PrivateKeyPath);
    w.EndObject();
}

std::optional<SshProfile> ReadSsh(const JsonNode& n, const Path& at) {
    // Null gives no SSH profile; an object starts from SshProfile's defaults.
    if (n.IsNull()) {
        return std::nullopt;
    }
    SshProfile s;
    for (const auto& m : ObjectMembers(n, at)) {
        const Path p = at.Member(m.Name);
        const JsonNode& v = m.Value;
        if (Is(m.Name, "Enabled")) {
            s.Enabled = ReadBool(v, p);
        } else if (Is(m.Name, "Host")) {
            s.Host = ReadText(v, p);
        } else if (Is(m.Name, "Port")) {
            s.Port = ReadInt32(v, p);
        } else if (Is(m.Name, "User")) {
            s.User = ReadText(v, p);
        } else if (Is(m.Name, "PrivateKeyPath")) {
            s.PrivateKeyPath = ReadText(v, p);
        }
    }
    return s;
}

void WriteProfile(JsonWriter& w, const ConnectionProfile* p) {
    // A null pointer in the list is written as JSON null, keeping its position in the array.
    if (p == nullptr) {
        w.Null();
        return;
    }
    w.StartObject();
    WriteText(w, "Id", p->Id);
    WriteText(w, "Name", p->Name);
    WriteText(w, "Group", p->Group);
    WriteKind(w, p->Kind);
    WriteText(w, "Host", p->Host);
    w.PropertyName("Port");
    w.Int(p->Port);
    WriteText(w, "Database", p->Database);
    WriteText(w, "User", p->User);
    WriteText(w, "FilePath", p->FilePath);
    w.PropertyName("IntegratedSecurity");
    w.Bool(p->IntegratedSecurity);
    WriteText(w, "Options", p->Options);
    w.PropertyName("SavePassword");
    w.Bool(p->SavePassword);
    // Ssh and LastUsedUtc are left out when absent, and a read that lacks them leaves them absent.
    if (p->Ssh) {
        w.PropertyName("Ssh");
        WriteSsh(w, *p->Ssh);
    }
    if (p->LastUsedUtc) {
        w.PropertyName("LastUsedUtc");
        w.String(FormatIsoDateTime(*p->LastUsedUtc));
    }
    // Written for readers of the file only; ReadProfile has no branch for it, so it falls through
    // with unknown names.
    w.PropertyName("DisplayName");
    w.String(p->DisplayName());
    w.EndObject();
}

std::shared_ptr<ConnectionProfile> ReadProfile(const JsonNode& n, const Path& at) {
    // Null gives nullptr, the counterpart of WriteProfile's null output.
    if (n.IsNull()) {
        return nullptr;
    }
    // Starts from ConnectionProfile's defaults, and each matched member overwrites one field.
    auto p = std::make_shared<ConnectionProfile>();
    for (const auto& m : ObjectMembers(n, at)) {
        const Path pa = at.Member(m.Name);
        const JsonNode& v = m.Value;
        if (Is(m.Name, "Id")) {
            p->Id = ReadText(v, pa);
        } else if (Is(m.Name, "Name")) {
            p->Name = ReadText(v, pa);
        } else if (Is(m.Name, "Group")) {
            p->Group = ReadText(v, pa);
        } else if (Is(m.Name, "Kind")) {
            p->Kind = ReadKind(v, pa);
        } else if (Is(m.Name, "Host")) {
            p->Host = ReadText(v, pa);
        } else if (Is(m.Name, "Port")) {
            p->Port = ReadInt32(v, pa);
        } else if (Is(m.Name, "Database")) {
            p->Database = ReadText(v, pa);
        } else if (Is(m.Name, "User")) {
            p->User = ReadText(v, pa);
        } else if (Is(m.Name, "FilePath")) {
            p->FilePath = ReadText(v, pa);
        } else if (Is(m.Name, "IntegratedSecurity")) {
            p->IntegratedSecurity = ReadBool(v, pa);
        } else if (Is(m.Name, "Options")) {
            p->Options = ReadText(v, pa);
        } else if (Is(m.Name, "SavePassword")) {
            p->SavePassword = ReadBool(v, pa);
        } else if (Is(m.Name, "Ssh")) {
            p->Ssh = ReadSsh(v, pa);
        } else if (Is(m.Name, "LastUsedUtc")) {
            p->LastUsedUtc = ReadOptionalDate(v, pa);
        }
        // DisplayName is computed; whatever the file says is ignored.
    }
    return p;
}

void WriteProfiles(JsonWriter& w, const CoreJsonContext::ProfileList& list) {
    w.StartArray();
    for (const auto& p : list) {
        WriteProfile(w, p.get());
    }
    w.EndArray();
}

CoreJsonContext::ProfileList ReadProfiles(const JsonNode& n) {
    CoreJsonContext::ProfileList list;
    // The root must be an array; a JSON null root never reaches here because Deserialize returns
    // nullopt first.
    const auto& items = ArrayItems(n, kRoot);
    list.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A null element is kept as nullptr, so the list keeps its length and its indices match
        // the file.
        list.push_back(ReadProfile(items[i], kRoot.Element(i)));
    }
    return list;
}

// ---- secrets map -----------------------------------------------------------

void WriteSecretMap(JsonWriter& w, const CoreJsonContext::SecretMap& map) {
    w.StartObject();
    for (const auto& [key, value] : map) {
        w.PropertyName(key);
        // An entry without a value is written as null, so it survives a write and read as an
        // entry, not as a missing key.
        if (value) {
            w.String(*value);
        } else {
            w.Null();
        }
    }
    w.EndObject();
}

CoreJsonContext::SecretMap ReadSecretMap(const JsonNode& n) {
    CoreJsonContext::SecretMap map;
    // Keys are used exactly as written, not through Is. If a key repeats, operator[] keeps the
    // last value.
    for (const auto& m : ObjectMembers(n, kRoot)) {
        // A null value stores an empty optional under the key; a non-string value fails the read.
        map[m.Name] = ReadText(m.Value, kRoot.Member(m.Name));
    }
    return map;
}

// ---- export file -----------------------------------------------------------

void WriteSecrets(JsonWriter& w, const ConnectionSecrets& s) {
    w.StartObject();
    WriteText(w, "Password", s.Password);
    WriteText(w, "SshPassword", s.SshPassword);
    WriteText(w, "SshPassphrase", s.SshPassphrase);
    w.EndObject();
}

std::optional<ConnectionSecrets> ReadSecrets(const JsonNode& n, const Path& at) {
    if (n.IsNull()) {
        return std::nullopt;
    }
    ConnectionSecrets s;
    for (const auto& m : ObjectMembers(n, at)) {
        const Path p = at.Member(m.Name);
        if (Is(m.Name, "Password")) {
            s.Password = ReadText(m.Value, p);
        } else if (Is(m.Name, "SshPassword")) {
            s.SshPassword = ReadText(m.Value, p);
        } else if (Is(m.Name, "SshPassphrase")) {
            s.SshPassphrase = ReadText(m.Value, p);
        }
    }
    return s;
}

void WriteExportFile(JsonWriter& w, const connections::ConnectionExportFile& f) {
    w.StartObject();
    WriteText(w, "Format", f.Format);
    w.PropertyName("Version");
    w.Int(f.Version);
    // An absent list leaves out the Connections property entirely; an empty list writes [].
    if (f.Connections) {
        w.PropertyName("Connections");
        w.StartArray();
        for (const auto& entry : *f.Connections) {
            w.StartObject();
            // An entry with no profile writes no Profile property, unlike the profile list, which
            // writes null.
            if (entry.Profile) {
                w.PropertyName("Profile");
                WriteProfile(w, entry.Profile.get());
            }
            if (entry.Secrets) {
                w.PropertyName("Secrets");
                WriteSecrets(w, *entry.Secrets);
            }
            w.EndObject();
        }
        w.EndArray();
    }
    w.EndObject();
}

ExportedConnection ReadExportedConnection(const JsonNode& n, const Path& at) {
    ExportedConnection e;
    if (n.IsNull()) {
        return e; // the import skips entries without a profile
    }
    // Secrets without a Profile are still read; the comment above notes that the import skips
    // entries that have no profile.
    for (const auto& m : ObjectMembers(n, at)) {
        const Path p = at.Member(m.Name);
        if (Is(m.Name, "Profile")) {
            e.Profile = ReadProfile(m.Value, p);
        } else if (Is(m.Name, "Secrets")) {
            e.Secrets = ReadSecrets(m.Value, p);
        }
    }
    return e;
}

connections::ConnectionExportFile ReadExportFile(const JsonNode& n) {
    connections::ConnectionExportFile f;
    for (const auto& m : ObjectMembers(n, kRoot)) {
        const Path p = kRoot.Member(m.Name);
        if (Is(m.Name, "Format")) {
            f.Format = ReadText(m.Value, p);
        } else if (Is(m.Name, "Version")) {
            f.Version = ReadInt32(m.Value, p);
        } else if (Is(m.Name, "Connections")) {
            // Null clears any list read from an earlier Connections member.
            if (m.Value.IsNull()) {
                f.Connections.reset();
                continue;
            }
            const auto& items = ArrayItems(m.Value, p);
            std::vector<ExportedConnection> list;
            list.reserve(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                list.push_back(ReadExportedConnection(items[i], p.Element(i)));
            }
            // A later Connections member replaces the earlier list as a whole.
            f.Connections = std::move(list);
        }
    }
    return f;
}

// ---- query history ---------------------------------------------------------

void WriteHistory(JsonWriter& w, const CoreJsonContext::HistoryList& list) {
    w.StartArray();
    for (const auto& item : list) {
        w.StartObject();
        // ExecutedUtc is written unconditionally, as its reader below requires a date.
        w.PropertyName("ExecutedUtc");
        w.String(FormatIsoDateTime(item.ExecutedUtc));
        WriteText(w, "ConnectionName", item.ConnectionName);
        WriteText(w, "Sql", item.Sql);
        w.PropertyName("Succeeded");
        w.Bool(item.Succeeded);
        w.PropertyName("ElapsedMs");
        w.Double(item.ElapsedMs);
        w.EndObject();
    }
    w.EndArray();
}

query::QueryHistoryItem ReadHistoryItem(const JsonNode& n, const Path& at) {
    // Each item must be an object; a null item is filtered out by ReadHistory before it gets here.
    query::QueryHistoryItem item;
    for (const auto& m : ObjectMembers(n, at)) {
        const Path p = at.Member(m.Name);
        const JsonNode& v = m.Value;
        if (Is(m.Name, "ExecutedUtc")) {
            item.ExecutedUtc = ReadDate(v, p);
        } else if (Is(m.Name, "ConnectionName")) {
            item.ConnectionName = ReadText(v, p);
        } else if (Is(m.Name, "Sql")) {
            item.Sql = ReadText(v, p);
        } else if (Is(m.Name, "Succeeded")) {
            item.Succeeded = ReadBool(v, p);
        } else if (Is(m.Name, "ElapsedMs")) {
            item.ElapsedMs = ReadDouble(v, p);
        }
    }
    return item;
}

CoreJsonContext::HistoryList ReadHistory(const JsonNode& n) {
    CoreJsonContext::HistoryList list;
    const auto& items = ArrayItems(n, kRoot);
    list.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A null entry holds no run; skipping it keeps the rest of the
        // history instead of failing the file.
        if (!items[i].IsNull()) {
            // The Path uses the file's index, so an error at the fourth item names [3] even when
            // earlier null items were skipped.
            list.push_back(ReadHistoryItem(items[i], kRoot.Element(i)));
        }
    }
    return list;
}

} // namespace

const CoreJsonContext& CoreJsonContext::Default() {
    // A function-local static, built on the first call. The language synchronizes its
    // initialization, and it lives until the process exits.
    static const CoreJsonContext instance;
    return instance;
}

CoreJsonContext::CoreJsonContext()
    : AppSettings(&WriteSettings, [](const JsonNode& n) { return ReadSettings(n, kRoot); }),
      ListConnectionProfile(&WriteProfiles, &ReadProfiles),
      DictionaryStringString(&WriteSecretMap, &ReadSecretMap),
      ConnectionExportFile(&WriteExportFile, &ReadExportFile),
      ListQueryHistoryItem(&WriteHistory, &ReadHistory) {}

} // namespace dorvane::core::json
