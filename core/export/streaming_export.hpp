#pragma once
// An export written while its rows are still being read: the first result
// set of a query goes to the file on a thread of its own, batch by batch as
// the executor publishes the rows, and the file is committed only when that
// result was read whole and without error. Otherwise nothing appears at the
// path and an earlier file there stays as it was. The scripted run exports
// this way; so can any console job.

#include "core/data/db_session.hpp"
#include "core/data/result_feed.hpp"
#include "core/data/result_rows.hpp"
#include "core/query/query_executor.hpp"
#include "core/query/query_result.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dorvane::core::exporting {

class StreamingExport {
public:
    // A script run with its first result set exported beside the reading.
    struct Outcome {
        std::vector<query::QueryResult> Results;
        // A result set was found and its export began.
        bool ExportStarted = false;
        // The file is in place.
        bool Exported = false;
        // Why the file is not in place.
        std::exception_ptr ExportError;
    };

    // The format follows the file's extension; table_name is for SQL.
    explicit StreamingExport(std::filesystem::path file, std::string table_name = "exported");
    // An export still running is ended as incomplete: no file.
    ~StreamingExport();
    StreamingExport(const StreamingExport&) = delete;
    StreamingExport& operator=(const StreamingExport&) = delete;

    // For QueryExecutor's ColumnsRead, on the reading thread: the first
    // result set's rows go to the file from now on; later ones are not
    // exported.
    void Begin(query::QueryResult& result);
    query::QueryExecutor::ColumnsRead Hook() {
        return [this](query::QueryResult& result) { Begin(result); };
    }
    // The reading has ended: complete (read whole, without error) lets the
    // writer commit the file. Waits for the writer; once only, later calls
    // do nothing.
    void End(bool complete);

    // After End: whether Begin was called, the file is in place, or why it
    // is not (rows that were not whole give OperationCanceledError).
    bool Started() const noexcept { return feed_ != nullptr; }
    bool Written() const noexcept { return written_; }
    const std::exception_ptr& Error() const noexcept { return error_; }

    // Runs the script on the session (QueryExecutor::ExecuteAsync) with its
    // first result set exported to file; without a file, only runs it. The
    // file is committed before this returns, so it is in place before anyone
    // else sees the rows. Errors of the run (a cancel, no memory) propagate
    // after the writer was stopped; then no file appears.
    static Outcome RunScript(const data::DbSession& session, std::string_view sql, int max_rows,
                             int timeout_seconds, std::stop_token token,
                             const std::optional<std::filesystem::path>& file);

private:
    const std::filesystem::path file_;
    const std::string table_name_;
    std::shared_ptr<data::ResultFeed> feed_;
    std::thread writer_;
    bool written_ = false;
    std::exception_ptr error_;
};

} // namespace dorvane::core::exporting
