// QueryDocumentViewModel: what leaves the document: the export of the
// selected result, rows copied to the clipboard, and the history window's
// statement taken back into the text.

#include "desktop/viewmodels/query_document_view_model.hpp"

#include "core/export/result_exporter.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>

#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

namespace dorvane::desktop::viewmodels {

using core::exporting::ResultExporter;
using localization::Loc;

// Returns null when every cell was read. Otherwise it returns the unread-cell message with a
// closing sentence appended. ExecuteAsync uses it too, for its streamed export.
std::optional<QString> QueryDocumentViewModel::UnexportableReason(const core::query::QueryResult& result) {
    if (!result.UnreadCell) {
        return std::nullopt;
    }
    return FromUtf8(*result.UnreadCell + ". Nothing was exported.");
}

QCoro::Task<> QueryDocumentViewModel::ExportAsync() {
    auto self = shared_from_this();
    if (!selected_result_) {
        co_return;
    }
    // If the user dismisses the file dialog, the method stops before any work starts.
    const auto path = co_await ui_->SaveFileAsync(Loc::T("D_Export"), QStringLiteral("result.csv"), ExportFilters());
    if (!path) {
        co_return;
    }
    co_await ExportToAsync(*path);
}

// Returns true only when the file was written. It returns false when there is no selection, a cell
// was left unread, or the export threw.
QCoro::Task<bool> QueryDocumentViewModel::ExportToAsync(QString path) {
    auto self = shared_from_this();
    if (!selected_result_) {
        co_return false;
    }
    auto result = selected_result_->Result();
    if (auto reason = UnexportableReason(*result)) {
        co_await ui_->ShowMessageAsync(Loc::T("D_Error"), *reason, services::MessageKind::Error);
        co_return false;
    }
    BeginWork();
    SetIsExporting(true);
    std::optional<QString> failure;
    try {
        const std::filesystem::path file = ToPath(path);
        // The lambda holds the result's shared pointer, so the rows stay alive on the pool even if
        // the selection changes meanwhile.
        co_await mvvm::runOnPool([result, file] {
            const core::exporting::ExportTable table{result->Columns, result->Rows};
            ResultExporter::Export(table, file, ResultExporter::FromExtension(file.string()), "exported");
        });
        // The folder is remembered only after the export returned, because a throw skips this
        // line.
        host_->Settings.LastExportFolder = file.parent_path().string();
        SetStatus(Loc::F("D_Exported", {result->Rows.size(), path}));
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    // Exporting ends before the error window opens, so a waiting DisposeAsync is not held up by
    // the dialog.
    SetIsExporting(false);
    EndWork();
    if (failure) {
        co_await ui_->ShowMessageAsync(Loc::T("D_Error"), *failure, services::MessageKind::Error);
    }
    co_return !failure;
}

QCoro::Task<> QueryDocumentViewModel::CopyRowsAsync(Rows rows, bool withHeader) {
    auto self = shared_from_this();
    if (!selected_result_) {
        co_return;
    }
    const auto& columns = selected_result_->Result()->Columns;
    // The header is the column names only when withHeader is set; otherwise std::nullopt passes no
    // header.
    const auto header = withHeader ? std::optional<std::span<const std::string>>(columns) : std::nullopt;
    co_await ui_->SetClipboardTextAsync(FromUtf8(ResultExporter::ToTsv(header, rows)));
}

QCoro::Task<> QueryDocumentViewModel::CopyAllAsync() {
    auto self = shared_from_this();
    Rows all;
    if (selected_result_) {
        // With no selection the list stays empty, and CopyRowsAsync then returns without touching
        // the clipboard.
        all.assign(selected_result_->Rows().begin(), selected_result_->Rows().end());
    }
    co_await CopyRowsAsync(std::move(all), true);
}

QCoro::Task<> QueryDocumentViewModel::HistoryAsync() {
    auto self = shared_from_this();
    // The text is replaced only when the window hands back a statement.
    auto taken = co_await ui_->ShowHistoryAsync(host_->History->Items());
    if (taken) {
        ReplaceText(*taken);
    }
}

} // namespace dorvane::desktop::viewmodels
