#pragma once
// The Redis client's configuration and its text form: end points separated
// by commas, mixed with key=value options (keys in any letter case):
//   host[:port], user, password, defaultDatabase, connectTimeout (ms),
//   syncTimeout (ms), abortConnect, allowAdmin, name, keepAlive (s), ssl.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::providers {

struct RedisEndPoint {
    std::string Host;
    int Port = 6379;

    std::string ToString() const { return Host + ":" + std::to_string(Port); }
    friend bool operator==(const RedisEndPoint&, const RedisEndPoint&) = default;
};

struct RedisConfig {
    static constexpr int kDefaultPort = 6379;

    std::vector<RedisEndPoint> EndPoints;
    std::optional<std::string> User;
    std::optional<std::string> Password;
    std::optional<int> DefaultDatabase;
    int ConnectTimeoutMs = 5000;
    // Bounds every command: commands cannot be cancelled, so without it a
    // blocking command would wait for ever.
    int SyncTimeoutMs = 5000;
    bool AbortConnect = true;
    bool AllowAdmin = false;
    std::optional<std::string> Name;
    // Seconds; 0 or less leaves TCP keep-alive off.
    int KeepAliveSeconds = 0;

    // ArgumentError for an unknown keyword, a bad value, an empty end point
    // or ssl=true (this client has no TLS and never falls back to clear text).
    static RedisConfig Parse(std::string_view text);
};

} // namespace dorvane::providers
