#pragma once
// The errors of the Redis client and of the adapter on top of it.

#include "core/util/errors.hpp"

#include <string>

namespace dorvane::providers {

// An error reply of the server ("WRONGTYPE ...", "ERR unknown command ...").
class RedisServerError : public core::util::Error {
public:
    using Error::Error;
};

// The server could not be reached, refused the login, or the link broke.
class RedisConnectionError : public core::util::Error {
public:
    using Error::Error;
};

// No reply within the configured time. The link is dropped with it; the next
// command connects afresh.
class RedisTimeoutError : public core::util::TimeoutError {
public:
    using TimeoutError::TimeoutError;
};

// What a statement of a query document reports as its error. The server's
// own error travels nested inside it.
class RedisCommandException : public core::util::DbException {
public:
    explicit RedisCommandException(const std::string& message) : DbException(message) {}
};

} // namespace dorvane::providers
