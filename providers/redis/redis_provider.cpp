/*
 * Fits Redis to the provider interface. It builds a client configuration from a profile, lists
 * keys as tables, and reports a key's type and TTL as its single column. It also converts command
 * text to arguments and replies to tables. Quote and Tokenize work as a pair: Tokenize reads a
 * Quote result back as the original key. Backslash escapes are decoded in double quotes, and a
 * quote inside the key is written as adjacent quoted runs that join into one token. ToTable and
 * Text shape replies for the result grid.
 */
#include "providers/redis/redis_provider.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "providers/redis/redis_db_command.hpp"
#include "providers/redis/redis_db_connection.hpp"

#include <algorithm>
#include <charconv>

namespace dorvane::providers {

namespace util = core::util;
namespace data = core::data;
namespace connections = core::connections;

namespace {

// A whole number with optional blanks around it and a sign.
std::optional<int> ParseDatabase(const std::optional<std::string>& text) {
    // Examples: " 3 " gives 3, "+2" gives 2, and "3a", "", "+" and "++1" all give nullopt.
    if (!text) {
        return std::nullopt;
    }
    const std::string trimmed = util::Trim(*text);
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    if (first != last && *first == '+') {
        ++first;
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // first == last catches both empty text and a lone "+". end != last rejects trailing text.
    if (first == last || ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

} // namespace

RedisConfig RedisProvider::BuildOptions(const connections::ConnectionProfile& profile,
                                        const std::optional<std::string>& password,
                                        const std::optional<std::string>& host, int port) {
    // The Options text is parsed first. Clearing EndPoints then makes the host and port arguments
    // replace any end points it named.
    RedisConfig config =
        util::IsBlank(profile.Options) ? RedisConfig() : RedisConfig::Parse(*profile.Options);
    config.EndPoints.clear();
    // A blank host becomes "localhost", and a port of 0 or below becomes the default port.
    config.EndPoints.push_back({util::IsBlank(host) ? std::string("localhost") : *host,
                                port > 0 ? port : RedisConfig::kDefaultPort});
    // As values of the configuration, never spliced into its text.
    if (profile.User && !profile.User->empty()) {
        config.User = profile.User;
    }
    if (password && !password->empty()) {
        config.Password = password;
    }
    if (const std::optional<int> db = ParseDatabase(profile.Database)) {
        config.DefaultDatabase = db;
    }
    // These fixed settings always overwrite the values from Options.
    config.AbortConnect = true;
    config.ConnectTimeoutMs = 10000;
    config.AllowAdmin = true;
    return config;
}

std::unique_ptr<data::DbConnection>
RedisProvider::CreateConnection(const connections::ConnectionProfile& profile,
                                const std::optional<std::string>& password,
                                const std::optional<std::string>& host, int port) const {
    return std::make_unique<RedisDbConnection>(BuildOptions(profile, password, host, port));
}

std::string RedisProvider::SelectTopSql(const data::DbObjectInfo& obj, int n) const {
    (void)n;
    return "SHOW " + Quote(obj.Name);
}

std::vector<data::DbObjectInfo> RedisProvider::GetObjectsAsync(data::DbConnection& connection,
                                                               data::DbObjectType type,
                                                               std::stop_token token) const {
    (void)token;
    // A connection of any other class gets an empty list.
    auto* redis = dynamic_cast<RedisDbConnection*>(&connection);
    if (redis == nullptr || type != data::DbObjectType::Table) {
        return {};
    }
    // The scan is capped before sorting. The tree therefore shows the first kKeyListLimit keys the
    // scan yields, ordered by std::string comparison, not the first keys by name.
    std::vector<std::string> keys = redis->ScanKeys(kKeyListLimit);
    std::sort(keys.begin(), keys.end());
    std::vector<data::DbObjectInfo> objects;
    objects.reserve(keys.size());
    for (std::string& key : keys) {
        objects.push_back({std::nullopt, std::move(key), std::nullopt, data::DbObjectType::Table});
    }
    return objects;
}

std::vector<data::DbObjectInfo> RedisProvider::GetColumnsAsync(data::DbConnection& connection,
                                                               const data::DbObjectInfo& table,
                                                               std::stop_token token) const {
    (void)token;
    auto* redis = dynamic_cast<RedisDbConnection*>(&connection);
    if (redis == nullptr) {
        return {};
    }
    // Db throws "Not connected." when the connection is closed.
    const RedisDatabase db = redis->Db();
    const std::string type = RedisKeyType(db, table.Name);
    // PTTL, not TTL: TTL rounds 59.9 s up to 60, the tree shows whole
    // seconds left.
    const std::int64_t ms = db.Execute({"PTTL", table.Name}).Integer;
    // Integer division truncates, so 59900 ms gives "59s".
    std::string ttl = ms >= 0 ? std::to_string(ms / 1000) + "s" : std::string("no TTL");
    return {data::DbObjectInfo{table.Name, type, std::move(ttl), data::DbObjectType::Column}};
}

std::string RedisProvider::Quote(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
        case '\\':
            // Backslash, CR, LF and tab are escaped so that Tokenize's double-quote branch decodes
            // them back.
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '"':
            // A backslash-escaped quote would end the quoted run for the script
            // splitter, which takes no backslash escapes here.
            out += "\"'\"'\"";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

std::vector<std::string> RedisProvider::Tokenize(std::string_view line) {
    std::vector<std::string> tokens;
    std::string current;
    bool in_token = false;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const char c = line[pos];
        // A quoted run can start in the middle of a token and joins the text around it: ab"c d"e
        // gives the single token "abc de". Setting in_token also keeps "" as an empty argument.
        if (c == '"' || c == '\'') {
            in_token = true;
            ++pos;
            bool closed = false;
            while (pos < line.size()) {
                const char d = line[pos++];
                if (d == c) {
                    closed = true;
                    break;
                }
                // Only double quotes take escapes: \n, \r and \t are decoded, and any other
                // escaped character is kept as itself. A backslash at the very end of the line is
                // kept literally, and the quote is then reported as unterminated.
                if (c == '"' && d == '\\' && pos < line.size()) {
                    const char e = line[pos++];
                    current += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
                    continue;
                }
                current += d;
            }
            if (!closed) {
                throw util::FormatError("Unterminated quote in: " + std::string(line));
            }
            continue;
        }
        std::size_t next = pos;
        // Splitting is on Unicode white space decoded from UTF-8. Each character is appended as
        // its original bytes.
        const char32_t cp = util::DecodeUtf8(line, next);
        if (util::IsWhiteSpace(cp)) {
            if (in_token) {
                tokens.push_back(std::move(current));
                current.clear();
                in_token = false;
            }
        } else {
            current.append(line.substr(pos, next - pos));
            in_token = true;
        }
        pos = next;
    }
    if (in_token) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

std::shared_ptr<data::DataTable> RedisProvider::ToTable(const RedisReply& reply) {
    auto table = std::make_shared<data::DataTable>("reply");
    if (reply.IsArray()) {
        // Array rows are numbered from 1. Nested arrays become one text cell through Text, and nil
        // elements become null cells.
        table->AddColumn("#", data::ValueKind::Int64);
        table->AddColumn("value", data::ValueKind::String);
        std::int64_t position = 0;
        for (const RedisReply& element : reply.Elements) {
            const std::optional<std::string> text = Text(element);
            table->AddRow({data::DbValue(++position), text ? data::DbValue(*text) : data::DbValue()});
        }
        return table;
    }
    // A reply that is not an array gives one column and one row.
    table->AddColumn("value", data::ValueKind::String);
    const std::optional<std::string> text = Text(reply);
    table->AddRow({text ? data::DbValue(*text) : data::DbValue()});
    return table;
}

std::optional<std::string> RedisProvider::Text(const RedisReply& reply) {
    switch (reply.Type) {
    case RedisReply::Kind::Nil:
        return std::nullopt;
    case RedisReply::Kind::Integer:
        return std::to_string(reply.Integer);
    // Nested arrays are written recursively, with nil shown as "(nil)". For example, [1, nil, "x"]
    // gives "[1, (nil), x]".
    case RedisReply::Kind::Array: {
        std::string out = "[";
        for (std::size_t i = 0; i < reply.Elements.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            out += Text(reply.Elements[i]).value_or("(nil)");
        }
        out += "]";
        return out;
    }
    default:
        // Status, error and string replies give their bytes unchanged.
        return reply.Str;
    }
}

} // namespace dorvane::providers
