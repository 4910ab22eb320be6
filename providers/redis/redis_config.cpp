#include "providers/redis/redis_config.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <charconv>

namespace dorvane::providers {

namespace util = core::util;

namespace {

int ParseInt(std::string_view key, std::string_view value) {
    const std::string text = util::Trim(value);
    int result = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [end, ec] = std::from_chars(first, last, result);
    if (text.empty() || ec != std::errc() || end != last) {
        throw util::ArgumentError("Redis option " + std::string(key) + " needs a whole number, not '" + text +
                                  "'.");
    }
    return result;
}

bool ParseBool(std::string_view key, std::string_view value) {
    const std::string text = util::Trim(value);
    if (util::EqualsOrdinalIgnoreCase(text, "true")) {
        return true;
    }
    if (util::EqualsOrdinalIgnoreCase(text, "false")) {
        return false;
    }
    throw util::ArgumentError("Redis option " + std::string(key) + " needs true or false, not '" + text +
                              "'.");
}

RedisEndPoint ParseEndPoint(std::string_view text) {
    RedisEndPoint ep;
    const std::size_t colon = text.rfind(':');
    // "::1" and other IPv6 addresses only with a port in brackets: [::1]:6379.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            throw util::ArgumentError("Redis end point '" + std::string(text) + "' lacks its closing ']'.");
        }
        ep.Host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                throw util::ArgumentError("Redis end point '" + std::string(text) + "' is not host:port.");
            }
            ep.Port = ParseInt("port", rest.substr(1));
        }
    } else if (colon != std::string_view::npos) {
        ep.Host = std::string(text.substr(0, colon));
        ep.Port = ParseInt("port", text.substr(colon + 1));
    } else {
        ep.Host = std::string(text);
    }
    if (ep.Host.empty() || ep.Port <= 0 || ep.Port > 65535) {
        throw util::ArgumentError("Redis end point '" + std::string(text) + "' is not host:port.");
    }
    return ep;
}

} // namespace

RedisConfig RedisConfig::Parse(std::string_view text) {
    RedisConfig config;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string item = util::Trim(text.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) {
            continue;
        }
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            config.EndPoints.push_back(ParseEndPoint(item));
            continue;
        }
        const std::string key = util::Trim(std::string_view(item).substr(0, eq));
        const std::string value = util::Trim(std::string_view(item).substr(eq + 1));
        const auto is = [&key](std::string_view name) { return util::EqualsOrdinalIgnoreCase(key, name); };
        if (is("user")) {
            config.User = value;
        } else if (is("password")) {
            config.Password = value;
        } else if (is("defaultDatabase")) {
            config.DefaultDatabase = ParseInt(key, value);
        } else if (is("connectTimeout")) {
            config.ConnectTimeoutMs = ParseInt(key, value);
        } else if (is("syncTimeout")) {
            config.SyncTimeoutMs = ParseInt(key, value);
        } else if (is("abortConnect")) {
            config.AbortConnect = ParseBool(key, value);
        } else if (is("allowAdmin")) {
            config.AllowAdmin = ParseBool(key, value);
        } else if (is("name")) {
            config.Name = value;
        } else if (is("keepAlive")) {
            config.KeepAliveSeconds = ParseInt(key, value);
        } else if (is("ssl")) {
            if (ParseBool(key, value)) {
                throw util::ArgumentError("ssl=true is not supported: this Redis client has no TLS, and the "
                                          "connection is never made "
                                          "without it instead.");
            }
        } else {
            // Only the keyword: the value may be a secret.
            throw util::ArgumentError("Keyword '" + key + "' is not supported in the Redis options.");
        }
    }
    if (config.SyncTimeoutMs < 0 || config.ConnectTimeoutMs < 0) {
        throw util::ArgumentError("Redis time-outs cannot be negative.");
    }
    return config;
}

} // namespace dorvane::providers
