#pragma once
// A synchronous link to one Redis server over hiredis. hiredis is not
// thread-safe, so every call holds the client's one mutex. A link that broke
// or timed out is dropped; the next call connects afresh, logs in again and
// selects its database again.

#include "providers/redis/redis_config.hpp"
#include "providers/redis/redis_reply.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct redisContext;

namespace dorvane::providers {

class RedisClient {
public:
    // Connects to the first end point of config: RedisConnectionError when
    // the server cannot be reached or refuses the login.
    explicit RedisClient(RedisConfig config);
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    const RedisConfig& Config() const noexcept { return config_; }
    // The link is up (not dropped after an error, not disposed). Does not wait
    // for a running command.
    bool IsConnected() const noexcept { return connected_.load(); }

    // Runs one command in database db. An error reply raises RedisServerError;
    // a time-out RedisTimeoutError; a broken link RedisConnectionError. After
    // Dispose: InvalidOperationError "Not connected.".
    RedisReply Execute(int db, const std::vector<std::string>& args);

    // The server's redis_version from INFO server.
    std::string ServerVersion();

    // Waits for a running command, then frees the link for good. Idempotent.
    void Dispose() noexcept;

private:
    struct ContextFree {
        void operator()(redisContext* c) const noexcept;
    };
    using ContextPtr = std::unique_ptr<redisContext, ContextFree>;

    void ConnectLocked();
    RedisReply CommandLocked(const std::vector<std::string>& args);

    const RedisConfig config_;
    mutable std::mutex mutex_;
    ContextPtr context_;
    // The database the link has selected; -1 when unknown.
    int selected_db_ = -1;
    bool disposed_ = false;
    std::atomic<bool> connected_{false};
};

} // namespace dorvane::providers
