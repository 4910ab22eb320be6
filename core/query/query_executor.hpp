#pragma once
// Runs SQL on an open connection and turns each statement's outcome into a
// QueryResult. Both calls block their worker thread; the stop token cancels
// the running statement from any thread.

#include "core/data/db_connection.hpp"
#include "core/data/db_session.hpp"
#include "core/query/query_result.hpp"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::query {

struct QueryExecutor {
    // Told each statement's text just before it runs.
    using ProgressSink = std::function<void(const std::string& statement)>;
    // Told of a result set's columns before its rows are read (on the
    // reading thread), so it can start a feed of the rows (ResultRows::StartFeed).
    using ColumnsRead = std::function<void(QueryResult& result)>;

    // Splits the script by the session engine's rules and runs the
    // statements in order, one result per statement that ran; the run stops
    // after the first statement whose result holds an Error. An empty or
    // comment-only script gives an empty list.
    // max_rows below 1: no row limit. timeout_seconds below 1: the client's
    // default command time-out.
    // Throws OperationCanceledError: "Query cancelled." (the engine's error
    // nested) when the token stops a running statement, the plain
    // cancellation error when it stopped before the next statement started.
    // Errors other than engine errors propagate; the results of the earlier
    // statements are then lost. InvalidOperationError when the session has
    // been disposed.
    static std::vector<QueryResult> ExecuteAsync(const data::DbSession& session, std::string_view sql,
                                                 int max_rows, int timeout_seconds, std::stop_token token,
                                                 const ProgressSink& progress = nullptr,
                                                 const ColumnsRead& columns_read = nullptr);

    // Runs one statement text without splitting it. Only its first result set
    // is read; reaching the row limit closes the reader, which cancels the
    // rest of the engine's work instead of reading it out. Engine errors
    // (DbException, InvalidOperationError) become the result's Error, except
    // SQLite running out of memory, which propagates like std::bad_alloc; a
    // cell that cannot be read holds "<message>" and the first such cell is
    // named in UnreadCell. Cancellation and other errors throw as
    // ExecuteAsync says.
    static QueryResult ExecuteOneAsync(data::DbConnection& connection, std::string sql, int max_rows,
                                       int timeout_seconds, std::stop_token token,
                                       const ColumnsRead& columns_read = nullptr);

private:
    // Stops the running command; runs on the cancelling thread.
    static void Interrupt(data::DbConnection& connection, data::DbCommand& command) noexcept;
};

} // namespace dorvane::core::query
