#pragma once
// One statement text with named parameters, run on its connection. The
// executing calls block and take a stop token; Cancel may come from any
// thread.

#include "core/data/db_data_reader.hpp"
#include "core/data/db_transaction.hpp"
#include "core/data/db_value.hpp"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace dorvane::core::data {

struct DbParameter {
    // With its marker prefix ("@p0") or without it ("p0").
    std::string Name;
    DbValue Value;
};

class DbCommand {
public:
    // Command time-out of a new command, in seconds.
    static constexpr int kDefaultTimeoutSeconds = 30;

    DbCommand() = default;
    DbCommand(const DbCommand&) = delete;
    DbCommand& operator=(const DbCommand&) = delete;
    virtual ~DbCommand() = default;

    const std::string& CommandText() const noexcept { return text_; }
    virtual void SetCommandText(std::string text) { text_ = std::move(text); }

    int Timeout() const noexcept { return timeout_seconds_; }
    // Seconds; 0 means no limit. A negative value raises ArgumentError; a
    // client that cannot honour a time-out may raise NotSupportedError.
    virtual void SetTimeout(int seconds);

    const std::vector<DbParameter>& Parameters() const noexcept { return parameters_; }
    void AddParameter(std::string name, DbValue value);
    // Replaces the value of the parameter of that exact name, or adds it.
    void SetParameter(std::string_view name, DbValue value);
    void ClearParameters() noexcept { parameters_.clear(); }

    DbTransaction* Transaction() const noexcept { return transaction_; }
    // The transaction the command runs in (not owned); null for none.
    virtual void SetTransaction(DbTransaction* transaction) { transaction_ = transaction; }

    // Runs the statements up to the first one that returns columns and hands
    // out a reader positioned before its first row.
    virtual std::unique_ptr<DbDataReader> ExecuteReader(std::stop_token token) = 0;
    // Runs everything; the rows changed, or -1 when only queries ran.
    virtual std::int64_t ExecuteNonQuery(std::stop_token token);
    // The first cell of the first row; null when there is none.
    virtual DbValue ExecuteScalar(std::stop_token token);

    // Stops the running execution. Safe from any thread and before the
    // execution starts: a cancel that comes before the first step still ends
    // the execution it was meant for.
    virtual void Cancel() noexcept = 0;

private:
    std::string text_;
    int timeout_seconds_ = kDefaultTimeoutSeconds;
    std::vector<DbParameter> parameters_;
    DbTransaction* transaction_ = nullptr;
};

} // namespace dorvane::core::data
