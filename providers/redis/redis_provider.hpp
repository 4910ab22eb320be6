#pragma once
// Redis as an engine: keys are the tables, command lines the statements, and
// "SHOW key" the first-rows statement of a key.

#include "core/data/data_table.hpp"
#include "core/data/i_db_provider.hpp"
#include "providers/redis/redis_config.hpp"
#include "providers/redis/redis_reply.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::providers {

class RedisProvider final : public core::data::IDbProvider {
public:
    // Keys the schema tree lists at most.
    static constexpr int kKeyListLimit = 1000;

    core::connections::DbKind Kind() const override { return core::connections::DbKind::Redis; }
    std::string DisplayName() const override { return "Redis"; }
    bool IsFileBased() const override { return false; }
    int DefaultPort() const override { return RedisConfig::kDefaultPort; }
    bool SupportsSsh() const override { return true; }
    std::optional<std::string> BatchSeparator() const override { return std::nullopt; }
    bool SupportsEditing() const override { return false; }

    std::unique_ptr<core::data::DbConnection>
    CreateConnection(const core::connections::ConnectionProfile& profile,
                     const std::optional<std::string>& password, const std::optional<std::string>& host,
                     int port) const override;
    std::string QuoteIdentifier(std::string_view name) const override { return Quote(name); }
    // "SHOW " and the quoted key; n is not used, SHOW has its own caps.
    std::string SelectTopSql(const core::data::DbObjectInfo& obj, int n) const override;
    // Tables only: the first keys the server's scan yields, sorted by their
    // bytes. Nothing for other object types or other connections.
    std::vector<core::data::DbObjectInfo> GetObjectsAsync(core::data::DbConnection& connection,
                                                          core::data::DbObjectType type,
                                                          std::stop_token token) const override;
    // One entry: the key's type and its time to live ("59s", "no TTL").
    std::vector<core::data::DbObjectInfo> GetColumnsAsync(core::data::DbConnection& connection,
                                                          const core::data::DbObjectInfo& table,
                                                          std::stop_token token) const override;

    // The client configuration of a profile: its Options text, then the one
    // end point, the login, the database and the fixed connect settings.
    static RedisConfig BuildOptions(const core::connections::ConnectionProfile& profile,
                                    const std::optional<std::string>& password,
                                    const std::optional<std::string>& host, int port);
    // A key as one token of a command line that the script splitter leaves
    // whole: between double quotes, with \\, \n, \r and \t escapes, and an
    // inner double quote written "'"'" (close, a single-quoted ", reopen).
    static std::string Quote(std::string_view s);
    // The arguments of one command line. FormatError "Unterminated quote
    // in: <line>" for a quote left open.
    static std::vector<std::string> Tokenize(std::string_view line);
    // A reply as a table named "reply".
    static std::shared_ptr<core::data::DataTable> ToTable(const RedisReply& reply);
    // A reply as text; nullopt for a nil.
    static std::optional<std::string> Text(const RedisReply& reply);
};

} // namespace dorvane::providers
