/*
 * Adapts a RedisClient to the engine connection interface. The connection owns a Link that holds
 * the client under a mutex. Open creates the client, Close takes it out and disposes it, and each
 * command from CreateCommand shares the same Link, so it sees the client disappear. Db and DbOf
 * copy the client pointer into a RedisDatabase bound to a database number, which is 0 when none is
 * configured. ScanKeys walks SCAN pages until it reaches a limit.
 */
#include "providers/redis/redis_db_connection.hpp"

#include "core/util/errors.hpp"
#include "providers/redis/redis_db_command.hpp"
#include "providers/redis/redis_errors.hpp"

namespace dorvane::providers {

namespace util = core::util;
namespace data = core::data;

RedisDbConnection::RedisDbConnection(RedisConfig config) : config_(std::move(config)) {
    // Never the password: this text may be logged or shown.
    std::string text = DataSource();
    if (config_.DefaultDatabase) {
        // The text is the end points joined by commas, then ",defaultDatabase=N" when a default
        // database is set.
        text += ",defaultDatabase=" + std::to_string(*config_.DefaultDatabase);
    }
    SetConnectionStringText(std::move(text));
}

RedisDbConnection::~RedisDbConnection() {
    Close();
}

void RedisDbConnection::Open(std::stop_token token) {
    (void)token; // the connect is bounded by its own time-out
    const std::lock_guard lock(link_->Mutex);
    // A second Open keeps the existing client.
    if (link_->Client == nullptr) {
        link_->Client = std::make_shared<RedisClient>(config_);
    }
}

void RedisDbConnection::Close() noexcept {
    std::shared_ptr<RedisClient> client;
    {
        const std::lock_guard lock(link_->Mutex);
        // The client is moved out under the lock, and Dispose runs after the lock is released. A
        // repeated Close, including the one in the destructor, finds no client and does nothing.
        client = std::move(link_->Client);
    }
    if (client != nullptr) {
        client->Dispose();
    }
}

data::ConnectionState RedisDbConnection::State() const noexcept {
    const std::lock_guard lock(link_->Mutex);
    // Open needs both a client and IsConnected. A client whose link dropped reports Closed.
    return link_->Client != nullptr && link_->Client->IsConnected() ? data::ConnectionState::Open
                                                                    : data::ConnectionState::Closed;
}

std::string RedisDbConnection::ServerVersion() const {
    std::shared_ptr<RedisClient> client;
    {
        const std::lock_guard lock(link_->Mutex);
        // The pointer is copied under the lock, and the server is asked outside it. A closed
        // connection gives an empty string.
        client = link_->Client;
    }
    return client == nullptr ? std::string() : client->ServerVersion();
}

std::string RedisDbConnection::Database() const {
    // This is 0 when unset, the same number CreateCommand and Db use.
    return std::to_string(config_.DefaultDatabase.value_or(0));
}

std::string RedisDbConnection::DataSource() const {
    std::string text;
    for (const RedisEndPoint& ep : config_.EndPoints) {
        if (!text.empty()) {
            text += ",";
        }
        text += ep.ToString();
    }
    return text;
}

std::unique_ptr<data::DbCommand> RedisDbConnection::CreateCommand() {
    // The command shares the Link and keeps the database number fixed at this moment.
    return std::make_unique<RedisDbCommand>(link_, config_.DefaultDatabase.value_or(0));
}

std::unique_ptr<data::DbTransaction> RedisDbConnection::BeginTransaction(std::stop_token token) {
    (void)token;
    // Every call throws.
    throw util::NotSupportedError("Redis results are read-only here; use MULTI/EXEC commands.");
}

RedisDatabase RedisDbConnection::DbOf(const Link& link, int number) {
    const std::lock_guard lock(link.Mutex);
    if (link.Client == nullptr) {
        throw util::InvalidOperationError("Not connected.");
    }
    // The RedisDatabase holds its own reference to the client.
    return RedisDatabase(link.Client, number);
}

RedisDatabase RedisDbConnection::Db() const {
    return DbOf(*link_, config_.DefaultDatabase.value_or(0));
}

std::vector<std::string> RedisDbConnection::ScanKeys(int limit) const {
    const RedisDatabase db = Db();
    std::vector<std::string> keys;
    // Db() has already run, so a closed connection throws even when limit is 0.
    if (limit <= 0) {
        return keys;
    }
    std::string cursor = "0";
    do {
        const RedisReply page = db.Execute({"SCAN", cursor, "MATCH", "*", "COUNT", "500"});
        if (!page.IsArray() || page.Elements.size() != 2 || !page.Elements[1].IsArray()) {
            throw RedisConnectionError("The Redis server sent an unexpected SCAN reply.");
        }
        cursor = page.Elements[0].Str;
        for (const RedisReply& key : page.Elements[1].Elements) {
            keys.push_back(key.Str);
            // The limit is checked after each key, so the scan may stop partway through a page.
            // Keys come in scan order and are not deduplicated.
            if (static_cast<int>(keys.size()) >= limit) {
                return keys;
            }
        }
    } while (cursor != "0");
    return keys;
}

} // namespace dorvane::providers
