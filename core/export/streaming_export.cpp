#include "core/export/streaming_export.hpp"

#include "core/export/result_exporter.hpp"

#include <algorithm>
#include <utility>

namespace dorvane::core::exporting {

StreamingExport::StreamingExport(std::filesystem::path file, std::string table_name)
    : file_(std::move(file)), table_name_(std::move(table_name)) {}

StreamingExport::~StreamingExport() {
    End(false);
}

void StreamingExport::Begin(query::QueryResult& result) {
    if (feed_) {
        return;
    }
    feed_ = result.Rows.StartFeed();
    // The writer owns what it reads: the names are copied, the rows are the
    // feed's, which keeps the store alive.
    writer_ = std::thread([this, feed = feed_, columns = result.Columns] {
        try {
            const data::ResultRows rows = data::ResultRows::Following(feed);
            ResultExporter::Export(ExportTable{columns, rows}, file_,
                                   ResultExporter::FromExtension(file_.string()), table_name_);
            written_ = true;
        } catch (...) {
            // A feed that ended incomplete ends up here too, as a cancel.
            error_ = std::current_exception();
        }
    });
}

void StreamingExport::End(bool complete) {
    if (!writer_.joinable()) {
        return;
    }
    feed_->Finish(complete);
    writer_.join();
}

StreamingExport::Outcome StreamingExport::RunScript(const data::DbSession& session, std::string_view sql,
                                                    int max_rows, int timeout_seconds, std::stop_token token,
                                                    const std::optional<std::filesystem::path>& file) {
    Outcome outcome;
    if (!file) {
        outcome.Results = query::QueryExecutor::ExecuteAsync(session, sql, max_rows, timeout_seconds, token);
        return outcome;
    }
    StreamingExport exporting(*file);
    // An error of the run leaves through the destructor, which stops the
    // writer without a file.
    outcome.Results = query::QueryExecutor::ExecuteAsync(session, sql, max_rows, timeout_seconds, token,
                                                         nullptr, exporting.Hook());
    const auto first = std::find_if(outcome.Results.begin(), outcome.Results.end(),
                                    [](const query::QueryResult& r) { return !r.Columns.empty(); });
    exporting.End(first != outcome.Results.end() && !first->Error && !first->UnreadCell);
    outcome.ExportStarted = exporting.Started();
    outcome.Exported = exporting.Written();
    outcome.ExportError = exporting.Error();
    return outcome;
}

} // namespace dorvane::core::exporting
