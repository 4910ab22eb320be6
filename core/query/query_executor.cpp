#include "core/query/query_executor.hpp"

#include "core/data/cancel_scope.hpp"
#include "core/data/sqlite/sqlite_connection.hpp"
#include "core/query/sql_script_splitter.hpp"
#include "core/util/errors.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace dorvane::core::query {

namespace util = core::util;

namespace {

void ReadColumns(const data::DbDataReader& reader, int n, QueryResult& result) {
    const auto count = static_cast<std::size_t>(n);
    result.Columns.resize(count);
    result.ColumnTypes.resize(count);
    result.ColumnClrTypes.resize(count, data::ValueKind::Object);
    for (int i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        std::string name = reader.GetName(i);
        result.Columns[at] = name.empty() ? "(" + std::to_string(i + 1) + ")" : std::move(name);
        // The type name and kind are only hints for the grid and for editing:
        // a client that cannot tell must not fail the statement.
        try {
            result.ColumnTypes[at] = reader.GetDataTypeName(i);
        } catch (...) {
            result.ColumnTypes[at].clear();
        }
        try {
            result.ColumnClrTypes[at] = reader.GetFieldType(i);
        } catch (...) {
            result.ColumnClrTypes[at] = data::ValueKind::Object;
        }
    }
}

// Reads the rows of the current result set into result, up to max_rows.
void ReadRows(data::DbDataReader& reader, int max_rows, const std::stop_token& token, QueryResult& result) {
    // A feed (an export beside the reading) sees the rows in batches, and
    // whatever was read when the reading ends, by error too.
    struct PublishAtEnd {
        data::ResultRows& Rows;
        ~PublishAtEnd() { Rows.Publish(); }
    } publish_at_end{result.Rows};
    constexpr std::size_t kPublish = 4096;
    constexpr std::size_t kBatch = 256;
    const std::size_t limit = max_rows >= 1 ? static_cast<std::size_t>(max_rows) : SIZE_MAX;
    std::optional<data::UnreadCell> unread;
    std::size_t published = 0;
    for (;;) {
        // At most one row past the limit: it proves there is more than the
        // limit holds, and is dropped.
        const std::size_t want = limit == SIZE_MAX ? kBatch : std::min(kBatch, limit + 1 - result.Rows.size());
        if (reader.ReadRows(token, result.Rows, want, unread) == 0) {
            break;
        }
        if (result.Rows.size() > limit) {
            result.Rows.pop_back();
            if (unread && unread->Row >= limit) {
                unread.reset();
            }
            result.Truncated = true;
            break;
        }
        if (result.Rows.size() - published >= kPublish) {
            published = result.Rows.size();
            result.Rows.Publish();
        }
    }
    if (unread) {
        result.UnreadCell = "Row " + std::to_string(unread->Row + 1) + ", column \"" +
                            result.Columns[unread->Column] + "\" could not be read: " + unread->Reason;
    }
}

} // namespace

std::vector<QueryResult> QueryExecutor::ExecuteAsync(const data::DbSession& session, std::string_view sql,
                                                     int max_rows, int timeout_seconds, std::stop_token token,
                                                     const ProgressSink& progress,
                                                     const ColumnsRead& columns_read) {
    // Held for the whole run: a Dispose on another thread then makes the next
    // engine call fail instead of freeing the connection under us.
    const std::shared_ptr<data::DbConnection> connection = session.Connection();
    if (connection == nullptr) {
        throw util::InvalidOperationError("The connection is closed.");
    }
    const data::ProviderPtr& provider = session.Provider();
    const std::optional<std::string> separator = provider->BatchSeparator();
    const bool backslash_escapes = provider->Kind() == connections::DbKind::MySql;
    const std::vector<std::string> statements = SqlScriptSplitter::Split(
        sql, separator ? std::optional<std::string_view>(*separator) : std::nullopt, backslash_escapes);

    std::vector<QueryResult> results;
    results.reserve(statements.size());
    for (const std::string& statement : statements) {
        if (token.stop_requested()) {
            throw util::OperationCanceledError();
        }
        if (progress) {
            progress(statement);
        }
        results.push_back(ExecuteOneAsync(*connection, statement, max_rows, timeout_seconds, token, columns_read));
        if (results.back().Error) {
            break;
        }
    }
    return results;
}

QueryResult QueryExecutor::ExecuteOneAsync(data::DbConnection& connection, std::string sql, int max_rows,
                                           int timeout_seconds, std::stop_token token,
                                           const ColumnsRead& columns_read) {
    QueryResult result;
    result.Sql = sql;
    const auto started = std::chrono::steady_clock::now();

    std::unique_ptr<data::DbCommand> command = connection.CreateCommand();
    command->SetCommandText(std::move(sql));
    if (timeout_seconds >= 1) {
        try {
            command->SetTimeout(timeout_seconds);
        } catch (const util::ArgumentError&) {
            // The client's default stays.
        } catch (const util::NotSupportedError&) {
        }
    }
    // Declared after the command, so it ends first: its destructor waits for
    // an interrupt running on another thread before the command goes away.
    std::optional<data::CancelScope> cancel;
    cancel.emplace(token, [&connection, &command] { Interrupt(connection, *command); });

    try {
        std::unique_ptr<data::DbDataReader> reader = command->ExecuteReader(token);
        const int n = reader->FieldCount();
        if (n < 1) {
            result.RecordsAffected = reader->RecordsAffected();
        } else {
            ReadColumns(*reader, n, result);
            if (columns_read) {
                columns_read(result);
            }
            ReadRows(*reader, max_rows, token, result);
        }
        // Only the first result set counts. Closing stops the engine's work
        // on what is left (a cut-off result, later result sets) instead of
        // reading it out.
        reader->Close();
    } catch (...) {
        if (token.stop_requested()) {
            std::throw_with_nested(util::OperationCanceledError("Query cancelled."));
        }
        try {
            throw;
        } catch (const util::DbException& e) {
            // SQLite runs in this process: when it has no memory, the program
            // has none, and that is no fault of the statement.
            if (const auto* sqlite = dynamic_cast<const data::SqliteConnection*>(&connection);
                sqlite != nullptr && data::SqliteConnection::IsOutOfMemory(e)) {
                throw;
            }
            result.Error = e.what();
        } catch (const util::InvalidOperationError& e) {
            result.Error = e.what();
        }
    }

    result.Elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    cancel.reset();
    command.reset();
    return result;
}

void QueryExecutor::Interrupt(data::DbConnection& connection, data::DbCommand& command) noexcept {
    // SQLite (and the file-table engine built on it) is stopped through its
    // handle; every other client through its command.
    if (auto* sqlite = dynamic_cast<data::SqliteConnection*>(&connection);
        sqlite != nullptr && sqlite->State() == data::ConnectionState::Open) {
        sqlite->Interrupt();
    } else {
        command.Cancel();
    }
}

} // namespace dorvane::core::query
