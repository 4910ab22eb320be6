#pragma once
// One query document (a tab): the SQL text, runs of the whole text or the
// selection on a session of its own, the result sets of the last run, the
// Messages pane, the query history, and the editing of a single-table result.
//
// For the view (all members on the UI thread):
// - Properties, announced through propertyChanging / propertyChanged with
//   these names: "Title", "Text", "SelectedText", "FilePath", "Messages",
//   "Status", "SelectedResult", "Editor" (with "CanEdit"), "PendingText",
//   "IsEditing", "IsRunning", "IsExporting" and "IsReadOnly".
// - Results(): an ObservableList of ResultViewModel (Header, Result, Columns,
//   Rows); show the list only when Conv::MoreThanOne(Results().size()).
// - Signals TextReplaced (put Text back into the editor) and RowsReset (reload
//   the rows of SelectedResult and select the last added row).
// - Commands: RunCommand, RunSelectionCommand, CancelCommand, FormatCommand,
//   HistoryCommand, ExportCommand, CopyAllCommand, AddRowCommand,
//   SaveChangesCommand, DiscardChangesCommand.
// - Called directly by the grid: SetCellText, SetNull, DeleteRows,
//   CopyRowsAsync, IsCellReadOnly; the grid marks cells through Editor()
//   (IsModified, IsInserted) and shows ResultExporter::Text of each cell.
// The grid accepts edits only while IsReadOnly is false, and never in a cell
// that IsCellReadOnly names (a value whose shown text was cut).

#include "core/data/db_session.hpp"
#include "core/data/db_value.hpp"
#include "core/editing/result_edit_session.hpp"
#include "core/export/streaming_export.hpp"
#include "core/query/query_result.hpp"
#include "core/util/date_time.hpp"
#include "desktop/mvvm/async_command.hpp"
#include "desktop/mvvm/command.hpp"
#include "desktop/mvvm/observable_list.hpp"
#include "desktop/mvvm/observable_object.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/services/i_ui_services.hpp"
#include "desktop/viewmodels/tree_node_view_model.hpp"

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace dorvane::desktop::viewmodels {

// One result set of a run, as the result list shows it. Fixed once made.
class ResultViewModel {
public:
    ResultViewModel(std::shared_ptr<core::query::QueryResult> result, QString header)
        : result_(std::move(result)), header_(std::move(header)) {}

    const std::shared_ptr<core::query::QueryResult>& Result() const noexcept { return result_; }
    const QString& Header() const noexcept { return header_; }
    // What the grid shows: the column names and the row arrays (edited in place).
    const std::vector<std::string>& Columns() const noexcept { return result_->Columns; }
    const core::data::ResultRows& Rows() const noexcept { return result_->Rows; }

private:
    const std::shared_ptr<core::query::QueryResult> result_;
    const QString header_;
};

// The result list is shown only when a run gave more than one result set.
struct Conv {
    static bool MoreThanOne(int count) noexcept { return count > 1; }
};

class QueryDocumentViewModel final : public mvvm::ObservableObject,
                                     public std::enable_shared_from_this<QueryDocumentViewModel> {
    Q_OBJECT
public:
    using ResultPtr = std::shared_ptr<ResultViewModel>;
    using SessionPtr = ConnectionNodeViewModel::SessionPtr;
    using SessionOpener = ConnectionNodeViewModel::SessionOpener;
    using Rows = std::vector<core::data::ResultRow>;

    QueryDocumentViewModel(std::shared_ptr<AppHost> host, std::shared_ptr<services::IUiServices> ui,
                           std::shared_ptr<ConnectionNodeViewModel> connection, QString title,
                           SessionOpener opener);
    ~QueryDocumentViewModel() override;

    const std::shared_ptr<ConnectionNodeViewModel>& Connection() const noexcept { return connection_; }
    // A tree rebuild made a new node for the document's profile: the document
    // follows it, so names listed under the new node reach its completion.
    void SetConnection(std::shared_ptr<ConnectionNodeViewModel> connection) {
        setField(connection_, std::move(connection), {"Connection", "ConnectionName"});
    }
    // The connection's display name, empty without a connection.
    QString ConnectionName() const;

    const QString& Title() const noexcept { return title_; }
    void SetTitle(QString title) { setField(title_, std::move(title), {"Title"}); }
    const QString& Text() const noexcept { return text_; }
    void SetText(QString text) { setField(text_, std::move(text), {"Text"}); }
    const std::optional<QString>& SelectedText() const noexcept { return selected_text_; }
    void SetSelectedText(std::optional<QString> text) {
        setField(selected_text_, std::move(text), {"SelectedText"});
    }
    const std::optional<QString>& FilePath() const noexcept { return file_path_; }
    void SetFilePath(std::optional<QString> path) { setField(file_path_, std::move(path), {"FilePath"}); }
    const QString& Messages() const noexcept { return messages_; }
    const QString& Status() const noexcept { return status_; }
    const QString& PendingText() const noexcept { return pending_text_; }

    mvvm::ObservableList<ResultPtr>& Results() noexcept { return results_; }
    const ResultPtr& SelectedResult() const noexcept { return selected_result_; }
    // Attaches or drops the edit session of the new selection.
    void SetSelectedResult(ResultPtr result);
    const std::shared_ptr<core::editing::ResultEditSession>& Editor() const noexcept { return editor_; }
    bool CanEdit() const noexcept { return editor_ != nullptr; }

    bool IsEditing() const noexcept { return editing_; }
    void SetIsEditing(bool editing);
    // A run or a save of edits is in progress.
    bool IsRunning() const noexcept { return running_; }
    // An export is writing the selected result.
    bool IsExporting() const noexcept { return exporting_; }
    // The grid takes no edits: nothing editable, editing off, or a run, save
    // or export still reading the rows.
    bool IsReadOnly() const noexcept;
    // Also true for a cell whose value the grid shows cut short (a long byte
    // array): writing the shown text back would lose the rest.
    bool IsCellReadOnly(const core::data::ResultRow& row, int column) const;
    // Edits wait to be saved and nothing else is running.
    bool HasPending() const;

    // Object and column names of the connection, then the SQL keywords; the
    // first spelling of names equal ignoring case.
    QStringList CompletionWords() const;

    // The four export file types: CSV, Excel, JSON, SQL INSERT.
    static std::vector<services::FileFilter> ExportFilters();

    mvvm::Command* RunCommand();
    mvvm::Command* RunSelectionCommand();
    mvvm::Command* CancelCommand();
    mvvm::Command* FormatCommand();
    mvvm::Command* HistoryCommand();
    mvvm::Command* ExportCommand();
    mvvm::Command* CopyAllCommand();
    mvvm::Command* AddRowCommand();
    mvvm::Command* SaveChangesCommand();
    mvvm::Command* DiscardChangesCommand();

    // Statements started for this document before it existed (a scripted
    // run reads while the window comes up): their session, opened by them,
    // and their outcome, exported beside the reading as exportTo asks.
    struct StartedRun {
        // Called in place of the document's session opener.
        SessionOpener Open;
        QFuture<std::shared_ptr<core::exporting::StreamingExport::Outcome>> Outcome;
        std::function<void()> Cancel;
        // When they started: the history item's time.
        core::util::DateTime StartedUtc;
        std::chrono::steady_clock::time_point Started;
    };

    // Text replaced from code; raises TextReplaced.
    void ReplaceText(std::optional<QString> text);
    // Runs a script on the document's own session (opened on first use).
    // With exportTo (the scripted run's export), the result ExportToAsync
    // would write afterwards is written to that file while it is read; the
    // file appears only when that result was read whole. With early (the
    // same script and export, and a document without a session yet), the
    // run awaits those statements instead of opening and running its own;
    // an early run that this call does not take is cancelled.
    QCoro::Task<> ExecuteAsync(QString sql, std::optional<QString> exportTo = std::nullopt,
                               std::shared_ptr<StartedRun> early = nullptr);
    // Whether the last ExecuteAsync wrote its exportTo file.
    bool LastRunExported() const noexcept { return last_run_exported_; }
    // Why the last ExecuteAsync could not run its statements at all (the
    // session did not open, the program ran out of memory); nullopt when it
    // ran, also when the engine refused a statement or the run was cancelled.
    const std::optional<QString>& LastRunFailure() const noexcept { return last_run_failure_; }
    // Requests cancellation of the running query, if any.
    void Cancel();
    // Writes the selected result to path; the format follows the extension.
    // True when it was written (a failure is shown to the user).
    QCoro::Task<bool> ExportToAsync(QString path);
    QCoro::Task<> CopyRowsAsync(Rows rows, bool withHeader);
    QCoro::Task<> SaveChangesAsync();

    // Edits of the selected result; refused while IsReadOnly.
    // False, with Status naming the column and the error, for text that does
    // not convert to the column's type; the cell keeps its value.
    bool SetCellText(const core::data::ResultRow& row, int column, std::optional<QString> text);
    void SetNull(const core::data::ResultRow& row, int column);
    void AddRow();
    void DeleteRows(const Rows& rows);
    void DiscardChanges();
    void UpdatePending();

    // Edits of the selected result not yet saved, also while a save runs.
    int PendingEditCount() const { return editor_ ? editor_->PendingCount() : 0; }
    // True when no edit waits to be saved, or the user agreed to drop them
    // ("Discard {0} unsaved change(s)?"); the edits stay either way.
    QCoro::Task<bool> ConfirmDiscardPendingAsync();

    // The text as last opened or saved (or as the document was made with):
    // what closing it may drop without asking.
    void MarkTextSaved() { saved_text_ = text_; }
    // Text that is not blank and differs from what was last opened or saved.
    bool HasUnsavedText() const { return !text_.trimmed().isEmpty() && text_ != saved_text_; }
    // Closing would drop something: pending edits or unsaved text.
    bool NeedsCloseQuestion() const { return PendingEditCount() > 0 || HasUnsavedText(); }
    // Before the document closes: asks about pending edits, then about
    // unsaved text; false at the first No.
    QCoro::Task<bool> ConfirmCloseAsync();

    // Cancels a running query or save, waits for it and for an export to end,
    // then closes the session. Safe to call more than once.
    QCoro::Task<> DisposeAsync();

signals:
    void TextReplaced();
    void RowsReset();
    // Internal: the last run, save or export has ended.
    void WorkFinished();

private:
    void SetMessages(QString messages) { setField(messages_, std::move(messages), {"Messages"}); }
    void SetStatus(QString status) { setField(status_, std::move(status), {"Status"}); }
    void SetPendingText(QString text) { setField(pending_text_, std::move(text), {"PendingText"}); }
    void SetEditor(std::shared_ptr<core::editing::ResultEditSession> editor);
    void SetIsRunning(bool running);
    void SetIsExporting(bool exporting);
    void OnSelectedResultChanged();
    // Raises "IsReadOnly" when the computed value moved, and re-evaluates the
    // edit commands.
    void NotifyReadOnly();
    void BeginWork() noexcept { ++work_; }
    void EndWork();

    QCoro::Task<> RunSelectionAsync();
    QCoro::Task<> HistoryAsync();
    QCoro::Task<> ExportAsync();
    QCoro::Task<> CopyAllAsync();
    QCoro::Task<> RecordHistoryAsync(core::query::QueryHistoryItem item);
    // After a failed run or save: when the session's connection is gone for
    // good, the session is closed and forgotten; true when it was.
    QCoro::Task<bool> DropBrokenSessionAsync();
    // Why a result cannot be exported: a cell holds the grid's "<message>"
    // in place of its value. nullopt when it can.
    static std::optional<QString> UnexportableReason(const core::query::QueryResult& result);
    // Drops the last hold on results that left the document on the pool.
    static void ReleaseOnPool(std::shared_ptr<std::vector<std::shared_ptr<core::query::QueryResult>>> results);
    mvvm::AsyncCommand* MakeAsync(std::unique_ptr<mvvm::AsyncCommand>& slot, mvvm::AsyncCommand::Body body,
                                  mvvm::AsyncCommand::Predicate can = {});
    mvvm::RelayCommand* MakeSync(std::unique_ptr<mvvm::RelayCommand>& slot, mvvm::RelayCommand::Action action,
                                 mvvm::RelayCommand::Predicate can = {});
    mvvm::ErrorSink Sink();

    const std::shared_ptr<AppHost> host_;
    const std::shared_ptr<services::IUiServices> ui_;
    const SessionOpener opener_;
    std::unique_ptr<std::stop_source> run_stop_;
    // Stopped only by DisposeAsync: ends a save that is still writing.
    std::stop_source dispose_stop_;
    SessionPtr session_;
    // The engine of the last session opened: its edit rules still apply to
    // the results shown after that session was dropped.
    core::data::ProviderPtr provider_;
    // The last session was dropped because its connection was lost; the
    // next run says that it reconnected.
    bool session_lost_ = false;
    std::shared_ptr<ConnectionNodeViewModel> connection_;
    mvvm::ObservableList<ResultPtr> results_;
    QString title_;
    QString text_;
    QString saved_text_;
    std::optional<QString> selected_text_;
    std::optional<QString> file_path_;
    QString messages_;
    QString status_;
    ResultPtr selected_result_;
    std::shared_ptr<core::editing::ResultEditSession> editor_;
    QString pending_text_;
    bool editing_ = false;
    bool running_ = false;
    bool exporting_ = false;
    bool read_only_ = true;
    int work_ = 0; // runs, saves and exports in progress
    bool last_run_exported_ = false;
    std::optional<QString> last_run_failure_;

    std::unique_ptr<mvvm::AsyncCommand> run_;
    std::unique_ptr<mvvm::AsyncCommand> run_selection_;
    std::unique_ptr<mvvm::RelayCommand> cancel_;
    std::unique_ptr<mvvm::RelayCommand> format_;
    std::unique_ptr<mvvm::AsyncCommand> history_;
    std::unique_ptr<mvvm::AsyncCommand> export_;
    std::unique_ptr<mvvm::AsyncCommand> copy_all_;
    std::unique_ptr<mvvm::RelayCommand> add_row_;
    std::unique_ptr<mvvm::AsyncCommand> save_changes_;
    std::unique_ptr<mvvm::RelayCommand> discard_changes_;
};

} // namespace dorvane::desktop::viewmodels
