#pragma once
// One server reply as a plain value tree, detached from the client, so the
// table and text forms can be built and tested without a server.

#include <cstdint>
#include <string>
#include <vector>

namespace dorvane::providers {

struct RedisReply {
    enum class Kind : std::uint8_t { Nil, Status, Error, Integer, String, Array };

    Kind Type = Kind::Nil;
    // Status, error and bulk-string text, as the server sent the bytes.
    std::string Str;
    std::int64_t Integer = 0;
    std::vector<RedisReply> Elements;

    bool IsNull() const noexcept { return Type == Kind::Nil; }
    bool IsArray() const noexcept { return Type == Kind::Array; }

    static RedisReply Nil() { return {}; }
    static RedisReply Of(std::string text, Kind kind = Kind::String) {
        RedisReply r;
        r.Type = kind;
        r.Str = std::move(text);
        return r;
    }
    static RedisReply OfInteger(std::int64_t value) {
        RedisReply r;
        r.Type = Kind::Integer;
        r.Integer = value;
        return r;
    }
    static RedisReply OfArray(std::vector<RedisReply> elements) {
        RedisReply r;
        r.Type = Kind::Array;
        r.Elements = std::move(elements);
        return r;
    }
};

} // namespace dorvane::providers
