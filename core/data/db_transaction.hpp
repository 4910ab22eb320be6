#pragma once

#include <stop_token>

namespace dorvane::core::data {

// A transaction begun on a connection. Destroying it without Commit or
// Rollback rolls it back.
class DbTransaction {
public:
    DbTransaction() = default;
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;
    virtual ~DbTransaction() = default;

    virtual void Commit(std::stop_token token) = 0;
    // Rolls back. Nothing happens when the engine already ended the
    // transaction or the connection is closed.
    virtual void Rollback() = 0;
    // True once Commit or Rollback ran.
    virtual bool IsCompleted() const noexcept = 0;
};

} // namespace dorvane::core::data
