#pragma once
// A Redis server in the shape of an engine connection, so sessions, the
// schema tree and the query executor use it like a SQL engine.

#include "core/data/db_connection.hpp"
#include "providers/redis/redis_client.hpp"
#include "providers/redis/redis_config.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dorvane::providers {

// The client bound to one database number; what commands and SHOW run on.
class RedisDatabase {
public:
    RedisDatabase(std::shared_ptr<RedisClient> client, int number)
        : client_(std::move(client)), number_(number) {}

    int Number() const noexcept { return number_; }
    RedisReply Execute(const std::vector<std::string>& args) const { return client_->Execute(number_, args); }

private:
    std::shared_ptr<RedisClient> client_;
    int number_;
};

class RedisDbConnection final : public core::data::DbConnection {
public:
    // Shared with the commands, so a command outliving its connection fails
    // with "Not connected." instead of reaching freed memory.
    struct Link {
        mutable std::mutex Mutex;
        std::shared_ptr<RedisClient> Client;
    };

    explicit RedisDbConnection(RedisConfig config);
    ~RedisDbConnection() override;

    const RedisConfig& Config() const noexcept { return config_; }

    void Open(std::stop_token token) override;
    // Waits for a running command (they cannot be interrupted), then frees
    // the link.
    void Close() noexcept override;
    core::data::ConnectionState State() const noexcept override;
    std::string ServerVersion() const override;
    std::string Database() const override;
    std::string DataSource() const override;
    std::unique_ptr<core::data::DbCommand> CreateCommand() override;
    std::unique_ptr<core::data::DbTransaction> BeginTransaction(std::stop_token token) override;

    // The configured default database; InvalidOperationError "Not connected."
    // when closed.
    RedisDatabase Db() const;
    // Up to limit keys of the default database in the server's scan order.
    std::vector<std::string> ScanKeys(int limit) const;

    static RedisDatabase DbOf(const Link& link, int number);

private:
    const RedisConfig config_;
    std::shared_ptr<Link> link_ = std::make_shared<Link>();
};

} // namespace dorvane::providers
