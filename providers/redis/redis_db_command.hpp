#pragma once
// Redis command lines run like SQL statements: each line of the text is one
// command; the reply of the last line is the result table.

#include "core/data/data_table.hpp"
#include "core/data/db_command.hpp"
#include "providers/redis/redis_db_connection.hpp"

#include <memory>
#include <string>

namespace dorvane::providers {

// The key's type as the tree shows it: TYPE's answer in lower case, with
// "zset" named "sortedset"; "none" for a missing key.
std::string RedisKeyType(const RedisDatabase& db, const std::string& key);

class RedisDbCommand final : public core::data::DbCommand {
public:
    // Rows SHOW reads of one key at most.
    static constexpr int kShowLimit = 10000;
    static constexpr int kScanPageSize = 500;

    RedisDbCommand(std::shared_ptr<const RedisDbConnection::Link> link, int database);

    std::unique_ptr<core::data::DbDataReader> ExecuteReader(std::stop_token token) override;
    // Runs the text; always -1.
    std::int64_t ExecuteNonQuery(std::stop_token token) override;
    // The last column of the first row; null without rows.
    core::data::DbValue ExecuteScalar(std::stop_token token) override;
    // A running Redis command cannot be interrupted; its time-out bounds it.
    void Cancel() noexcept override {}

    // Runs every command line of the text; the table of the last one (an
    // empty table when no line ran).
    std::shared_ptr<core::data::DataTable> Run();
    // The content of one key as a table, by the key's type.
    static std::shared_ptr<core::data::DataTable> Show(const RedisDatabase& db, const std::string& key);

private:
    std::shared_ptr<const RedisDbConnection::Link> link_;
    int database_;
};

} // namespace dorvane::providers
