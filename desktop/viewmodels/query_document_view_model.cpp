#include "desktop/viewmodels/query_document_view_model.hpp"

#include "core/data/i_db_provider.hpp"
#include "core/editing/edit_target_parser.hpp"
#include "core/export/result_exporter.hpp"
#include "core/export/streaming_export.hpp"
#include "core/query/query_executor.hpp"
#include "core/query/sql_formatter.hpp"
#include "core/query/sql_keywords.hpp"
#include "core/util/culture.hpp"
#include "core/util/date_time.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QScopeGuard>
#include <QSet>

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

namespace dorvane::desktop::viewmodels {

namespace data = core::data;
namespace editing = core::editing;
namespace query = core::query;
using core::exporting::ResultExporter;
using localization::Loc;

namespace {

bool IsBlank(const std::optional<QString>& text) {
    return !text || text->trimmed().isEmpty();
}

} // namespace

QueryDocumentViewModel::QueryDocumentViewModel(std::shared_ptr<AppHost> host,
                                               std::shared_ptr<services::IUiServices> ui,
                                               std::shared_ptr<ConnectionNodeViewModel> connection, QString title,
                                               SessionOpener opener)
    : host_(std::move(host)), ui_(std::move(ui)), opener_(std::move(opener)), connection_(std::move(connection)),
      title_(std::move(title)) {}

QueryDocumentViewModel::~QueryDocumentViewModel() = default;

QString QueryDocumentViewModel::ConnectionName() const {
    return connection_ ? FromUtf8(connection_->Profile()->DisplayName()) : QString();
}

// ---- state -------------------------------------------------------------------

void QueryDocumentViewModel::SetSelectedResult(ResultPtr result) {
    if (result == selected_result_) {
        return;
    }
    emit propertyChanging("SelectedResult");
    selected_result_ = std::move(result);
    OnSelectedResultChanged();
    emit propertyChanged("SelectedResult");
}

void QueryDocumentViewModel::SetEditor(std::shared_ptr<editing::ResultEditSession> editor) {
    setField(editor_, std::move(editor), {"Editor", "CanEdit"});
}

void QueryDocumentViewModel::SetIsEditing(bool editing) {
    if (setField(editing_, editing, {"IsEditing"})) {
        NotifyReadOnly();
    }
}

void QueryDocumentViewModel::SetIsRunning(bool running) {
    if (!setField(running_, running, {"IsRunning"})) {
        return;
    }
    for (mvvm::Command* command : {RunCommand(), RunSelectionCommand(), CancelCommand(), SaveChangesCommand(),
                                   DiscardChangesCommand()}) {
        command->notifyCanExecuteChanged();
    }
    NotifyReadOnly();
}

void QueryDocumentViewModel::SetIsExporting(bool exporting) {
    if (setField(exporting_, exporting, {"IsExporting"})) {
        SaveChangesCommand()->notifyCanExecuteChanged();
        DiscardChangesCommand()->notifyCanExecuteChanged();
        NotifyReadOnly();
    }
}

bool QueryDocumentViewModel::IsReadOnly() const noexcept {
    // A save reads the rows and the edit session on the pool, an export the
    // rows: nothing may change them until that work is done.
    return !editor_ || !editing_ || running_ || exporting_;
}

void QueryDocumentViewModel::NotifyReadOnly() {
    setField(read_only_, IsReadOnly(), {"IsReadOnly"});
    AddRowCommand()->notifyCanExecuteChanged();
}

bool QueryDocumentViewModel::IsCellReadOnly(const data::ResultRow& row, int column) const {
    if (IsReadOnly() || !row || column < 0 || static_cast<std::size_t>(column) >= row.size()) {
        return true;
    }
    // Asked for every painted cell while editing: a text short enough to be
    // whole is seen in place, and only long text and bytes are copied out.
    const auto cell = row.Cell(static_cast<std::size_t>(column));
    if (const auto text = cell.Text(); text && text->size() <= ResultExporter::kEditTextLimit) {
        return false;
    }
    if (cell.Kind() != data::ValueKind::String && cell.Kind() != data::ValueKind::Bytes) {
        return false;
    }
    return ResultExporter::IsCutForDisplay(cell.Value());
}

bool QueryDocumentViewModel::HasPending() const {
    return editor_ && editor_->PendingCount() > 0 && !running_ && !exporting_;
}

QStringList QueryDocumentViewModel::CompletionWords() const {
    QStringList words;
    QSet<QString> seen;
    const auto add = [&](const QString& word) {
        if (!seen.contains(word.toCaseFolded())) {
            seen.insert(word.toCaseFolded());
            words.append(word);
        }
    };
    if (connection_) {
        for (const auto& word : connection_->CompletionWords()) {
            add(word);
        }
    }
    for (const auto keyword : query::SqlKeywords::All) {
        add(QString::fromLatin1(keyword.data(), static_cast<qsizetype>(keyword.size())));
    }
    return words;
}

std::vector<services::FileFilter> QueryDocumentViewModel::ExportFilters() {
    return {{QStringLiteral("CSV"), {QStringLiteral("*.csv")}},
            {QStringLiteral("Excel"), {QStringLiteral("*.xlsx")}},
            {QStringLiteral("JSON"), {QStringLiteral("*.json")}},
            {QStringLiteral("SQL INSERT"), {QStringLiteral("*.sql")}}};
}

void QueryDocumentViewModel::EndWork() {
    if (--work_ == 0) {
        emit WorkFinished();
    }
}

// ---- commands ----------------------------------------------------------------

mvvm::ErrorSink QueryDocumentViewModel::Sink() {
    std::weak_ptr<services::IUiServices> ui = ui_;
    return [ui](std::exception_ptr error) {
        if (auto services = ui.lock()) {
            mvvm::spawn(services->ShowMessageAsync(Loc::T("D_Error"), MessageOf(error),
                                                   services::MessageKind::Error));
        }
    };
}

mvvm::AsyncCommand* QueryDocumentViewModel::MakeAsync(std::unique_ptr<mvvm::AsyncCommand>& slot,
                                                      mvvm::AsyncCommand::Body body,
                                                      mvvm::AsyncCommand::Predicate can) {
    if (!slot) {
        slot = std::make_unique<mvvm::AsyncCommand>(std::move(body), std::move(can), Sink(),
                                                    std::weak_ptr<void>(weak_from_this()));
    }
    return slot.get();
}

mvvm::RelayCommand* QueryDocumentViewModel::MakeSync(std::unique_ptr<mvvm::RelayCommand>& slot,
                                                     mvvm::RelayCommand::Action action,
                                                     mvvm::RelayCommand::Predicate can) {
    if (!slot) {
        slot = std::make_unique<mvvm::RelayCommand>(std::move(action), std::move(can), Sink());
    }
    return slot.get();
}

mvvm::Command* QueryDocumentViewModel::RunCommand() {
    return MakeAsync(
        run_, [this](QVariant) { return ExecuteAsync(text_); }, [this](const QVariant&) { return !running_; });
}

mvvm::Command* QueryDocumentViewModel::RunSelectionCommand() {
    return MakeAsync(
        run_selection_, [this](QVariant) { return RunSelectionAsync(); },
        [this](const QVariant&) { return !running_; });
}

mvvm::Command* QueryDocumentViewModel::CancelCommand() {
    return MakeSync(
        cancel_, [this](const QVariant&) { Cancel(); }, [this](const QVariant&) { return running_; });
}

mvvm::Command* QueryDocumentViewModel::FormatCommand() {
    return MakeSync(format_, [this](const QVariant&) {
        // The engine's string rules, as the executor splits by them: on MySQL
        // and MariaDB 'don\'t' is one literal whose blanks must stay.
        const bool backslash_escapes =
            connection_ && connection_->Profile()->Kind == core::connections::DbKind::MySql;
        ReplaceText(FromUtf8(query::SqlFormatter::Format(ToUtf8(text_), backslash_escapes)));
    });
}

mvvm::Command* QueryDocumentViewModel::HistoryCommand() {
    return MakeAsync(history_, [this](QVariant) { return HistoryAsync(); });
}

mvvm::Command* QueryDocumentViewModel::ExportCommand() {
    return MakeAsync(export_, [this](QVariant) { return ExportAsync(); });
}

mvvm::Command* QueryDocumentViewModel::CopyAllCommand() {
    return MakeAsync(copy_all_, [this](QVariant) { return CopyAllAsync(); });
}

mvvm::Command* QueryDocumentViewModel::AddRowCommand() {
    return MakeSync(
        add_row_, [this](const QVariant&) { AddRow(); },
        [this](const QVariant&) { return !running_ && !exporting_; });
}

mvvm::Command* QueryDocumentViewModel::SaveChangesCommand() {
    return MakeAsync(
        save_changes_, [this](QVariant) { return SaveChangesAsync(); },
        [this](const QVariant&) { return HasPending(); });
}

mvvm::Command* QueryDocumentViewModel::DiscardChangesCommand() {
    return MakeSync(
        discard_changes_, [this](const QVariant&) { DiscardChanges(); },
        [this](const QVariant&) { return HasPending(); });
}

// ---- text --------------------------------------------------------------------

void QueryDocumentViewModel::ReplaceText(std::optional<QString> text) {
    SetText(text.value_or(QString()));
    emit TextReplaced();
}

QCoro::Task<> QueryDocumentViewModel::RunSelectionAsync() {
    auto self = shared_from_this();
    co_await ExecuteAsync(IsBlank(selected_text_) ? text_ : *selected_text_);
}

// ---- running a script --------------------------------------------------------

void QueryDocumentViewModel::Cancel() {
    if (run_stop_) {
        run_stop_->request_stop();
    }
}

namespace {

// Why a result cannot be exported: a cell holds the grid's "<message>" in
// place of its value. nullopt when it can.
std::optional<QString> UnexportableReason(const query::QueryResult& result) {
    if (!result.UnreadCell) {
        return std::nullopt;
    }
    return FromUtf8(*result.UnreadCell + ". Nothing was exported.");
}

} // namespace

QCoro::Task<> QueryDocumentViewModel::ExecuteAsync(QString sql, std::optional<QString> exportTo,
                                                   std::shared_ptr<StartedRun> early) {
    auto self = shared_from_this();
    // Statements started for this call that it does not take must not run on.
    const auto drop_early = qScopeGuard([&early] {
        if (early) {
            early->Cancel();
        }
    });
    if (sql.trimmed().isEmpty()) {
        co_return;
    }
    if (!connection_) {
        co_await ui_->ShowMessageAsync(Loc::T("D_Info"), Loc::T("D_NoConnection"),
                                       services::MessageKind::Information);
        co_return;
    }
    if (!co_await ConfirmDiscardPendingAsync()) {
        co_return;
    }

    // A document that has a session runs the script there: the statements
    // started early for it stop now.
    auto taken = std::exchange(early, nullptr);
    if (taken && session_) {
        taken->Cancel();
        taken = nullptr;
    }

    BeginWork();
    SetIsRunning(true);
    SetStatus(Loc::T("D_Executing"));
    auto stop = std::make_unique<std::stop_source>();
    const std::stop_token token = stop->get_token();
    run_stop_ = std::move(stop);
    const auto started = taken ? taken->StartedUtc : core::util::DateTime::UtcNow();
    const auto clock_start = taken ? taken->Started : std::chrono::steady_clock::now();
    bool succeeded = false;
    QStringList lines;

    enum class Failure { None, Cancelled, Other };
    Failure failure = Failure::None;
    QString failure_message;
    std::optional<QString> export_failure;
    bool statement_failed = false;
    last_run_exported_ = false;
    last_run_failure_.reset();
    try {
        // Cancel and closing reach the statements started early too.
        std::optional<std::stop_callback<std::function<void()>>> follow;
        if (taken) {
            follow.emplace(token, taken->Cancel);
        }
        if (!session_) {
            const SessionOpener& open = taken ? taken->Open : opener_;
            session_ = co_await open(*connection_, token);
            provider_ = session_->Provider();
            if (std::exchange(session_lost_, false)) {
                lines << Loc::F("D_Reconnected", {ConnectionName()});
            }
        }
        auto session = session_;
        const auto text = ToUtf8(sql);
        // Read on the UI thread, handed over by value.
        const int max_rows = host_->Settings.MaxRows;
        const int timeout = host_->Settings.CommandTimeoutSeconds;
        // Handed back behind a pointer: a future copies its value out.
        std::optional<std::filesystem::path> export_file;
        if (exportTo) {
            export_file = ToPath(*exportTo);
        }
        std::shared_ptr<core::exporting::StreamingExport::Outcome> run;
        if (taken) {
            run = co_await taken->Outcome;
        } else {
            run = co_await mvvm::runOnPool([session, text, max_rows, timeout, token, export_file] {
                return std::make_shared<core::exporting::StreamingExport::Outcome>(
                    core::exporting::StreamingExport::RunScript(*session, text, max_rows, timeout, token,
                                                                export_file));
            });
        }
        auto* outcomes = &run->Results;

        std::vector<ResultPtr> entries;
        bool any_error = false;
        int counter = 1;
        for (auto& outcome : *outcomes) {
            auto result = std::make_shared<query::QueryResult>(std::move(outcome));
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(result->Elapsed).count();
            // A cell that could not be read leaves the run short of its data.
            any_error = any_error || result->UnreadCell.has_value();
            if (result->Error) {
                any_error = true;
                lines << QStringLiteral("\u2716 ") + FromUtf8(*result->Error);
            } else if (!result->Columns.empty()) {
                const auto rows = result->Rows.size();
                lines << Loc::F(result->Truncated ? "D_RowsTruncated" : "D_RowsFetched", {rows, ms});
                entries.push_back(std::make_shared<ResultViewModel>(
                    std::move(result), Loc::T("D_Results") + QStringLiteral(" ") + QString::number(counter++)));
            } else {
                const std::int64_t affected = result->RecordsAffected < 1 ? 0 : result->RecordsAffected;
                lines << Loc::F("D_RowsAffected", {affected, ms});
            }
        }
        // The old results stay on screen until the new ones are here.
        auto previous = std::make_shared<std::vector<std::shared_ptr<query::QueryResult>>>();
        for (const auto& entry : results_.items()) {
            previous->push_back(entry->Result());
        }
        results_.resetTo(std::move(entries));
        SetSelectedResult(results_.empty() ? nullptr : results_.at(0));
        ReleaseOnPool(std::move(previous));
        succeeded = !any_error;
        statement_failed = any_error;
        SetStatus(lines.isEmpty() ? QString() : lines.back());
        last_run_exported_ = run->Exported && selected_result_;
        if (run->Exported && selected_result_) {
            host_->Settings.LastExportFolder = export_file->parent_path().string();
            SetStatus(Loc::F("D_Exported", {selected_result_->Result()->Rows.size(), *exportTo}));
        } else if (const auto reason = selected_result_ && run->ExportStarted
                                           ? UnexportableReason(*selected_result_->Result())
                                           : std::nullopt) {
            export_failure = reason;
        } else if (run->ExportError && selected_result_) {
            // The result was read whole, but its file could not be written.
            export_failure = MessageOf(run->ExportError);
        }
    } catch (const core::util::OperationCanceledError&) {
        failure = Failure::Cancelled;
    } catch (const std::exception& e) {
        failure = Failure::Other;
        failure_message = QString::fromUtf8(e.what());
    } catch (...) {
        failure = Failure::Other;
        failure_message = MessageOf(std::current_exception());
    }
    if (failure == Failure::Cancelled) {
        lines << Loc::T("D_Cancelled");
        SetStatus(Loc::T("D_Cancelled"));
    } else if (failure == Failure::Other) {
        lines << QStringLiteral("\u2716 ") + failure_message;
        SetStatus(failure_message);
        last_run_failure_ = failure_message;
    }
    // A lost connection is not a failed statement: the session goes, and the
    // next run opens a new one (nothing is sent again by itself).
    if ((statement_failed || failure == Failure::Other) && co_await DropBrokenSessionAsync()) {
        lines << Loc::F("D_ConnectionLost", {ConnectionName()});
    }

    SetMessages(lines.join(QStringLiteral("\r\n")));
    SetIsRunning(false);
    run_stop_.reset();
    query::QueryHistoryItem item;
    item.ExecutedUtc = started;
    item.ConnectionName = ToUtf8(ConnectionName());
    item.Sql = ToUtf8(sql.trimmed());
    item.Succeeded = succeeded;
    item.ElapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clock_start).count();
    co_await RecordHistoryAsync(std::move(item));
    EndWork();
    if (export_failure) {
        co_await ui_->ShowMessageAsync(Loc::T("D_Error"), *export_failure, services::MessageKind::Error);
    }
}

QCoro::Task<bool> QueryDocumentViewModel::DropBrokenSessionAsync() {
    auto self = shared_from_this();
    auto session = session_;
    if (!session) {
        co_return false;
    }
    const bool broken = co_await mvvm::runOnPool([session] { return session->IsBroken(); });
    if (!broken || session_ != session) {
        co_return false;
    }
    session_.reset();
    session_lost_ = true;
    co_await mvvm::runOnPool([session] { session->Dispose(); });
    co_return true;
}

void QueryDocumentViewModel::ReleaseOnPool(std::shared_ptr<std::vector<std::shared_ptr<query::QueryResult>>> results) {
    if (results->empty()) {
        return;
    }
    // Freeing a million rows takes a good part of a second: the grid has let
    // go of them by now, so the pool frees them instead of the UI thread.
    (void)mvvm::runOnPool([results] { results->clear(); });
}

QCoro::Task<> QueryDocumentViewModel::RecordHistoryAsync(query::QueryHistoryItem item) {
    auto self = shared_from_this();
    auto host = host_;
    // The store writes and syncs its file: that wait belongs on the pool, not
    // on the UI thread at the end of every run.
    const auto failure = co_await mvvm::runOnPool([host, item]() -> std::optional<std::string> {
        try {
            host->History->Add(item);
        } catch (const std::exception& e) {
            // A history that cannot be written does not spoil the run, but
            // the user hears of it: here, and when the window closes.
            host->ReportWriteFailure(e, "Recording the query history failed");
            return core::util::InnermostMessage(e);
        }
        return std::nullopt;
    });
    if (failure) {
        SetMessages(messages_ + QStringLiteral("\r\n\u2716 ") + Loc::F("D_NotSaved", {FromUtf8(*failure)}));
    }
}

// ---- edit session ------------------------------------------------------------

void QueryDocumentViewModel::OnSelectedResultChanged() {
    std::shared_ptr<editing::ResultEditSession> editor;
    const bool source_edits = !provider_ || provider_->SupportsEditing();
    editing::EditTarget target;
    if (selected_result_ && results_.size() == 1 && source_edits &&
        editing::EditTargetParser::TryParse(selected_result_->Result()->Sql, target)) {
        // Typed cell text is read in the user's culture after the invariant form.
        editor = std::make_shared<editing::ResultEditSession>(selected_result_->Result(), target,
                                                              core::util::Culture::FromEnvironment());
    }
    SetEditor(std::move(editor));
    if (!editor_) {
        // Editing stays switched on into the next editable result.
        SetIsEditing(false);
    }
    NotifyReadOnly();
    UpdatePending();
}

void QueryDocumentViewModel::UpdatePending() {
    QString text;
    if (editor_ && editor_->PendingCount() > 0) {
        text = Loc::F("D_PendingChanges", {editor_->PendingCount()});
    } else if (!selected_result_ || editor_) {
        text = QString();
    } else if (provider_ && !provider_->SupportsEditing()) {
        text = Loc::F("D_ReadOnlySource", {provider_->DisplayName()});
    } else {
        text = Loc::T("D_ReadOnlyResult");
    }
    SetPendingText(text);
    SaveChangesCommand()->notifyCanExecuteChanged();
    DiscardChangesCommand()->notifyCanExecuteChanged();
}

bool QueryDocumentViewModel::SetCellText(const data::ResultRow& row, int column, std::optional<QString> text) {
    if (!editor_ || IsCellReadOnly(row, column)) {
        return false;
    }
    const auto value = text ? std::optional<std::string>(ToUtf8(*text)) : std::nullopt;
    // Conversion errors refuse the text; anything else is a fault and passes.
    std::optional<QString> refused;
    try {
        editor_->SetCellText(row, column, value);
    } catch (const core::util::FormatError& e) {
        refused = QString::fromUtf8(e.what());
    } catch (const core::util::OverflowError& e) {
        refused = QString::fromUtf8(e.what());
    } catch (const core::util::ArgumentError& e) {
        refused = QString::fromUtf8(e.what());
    }
    if (refused) {
        SetStatus(FromUtf8(editor_->Result()->Columns.at(static_cast<std::size_t>(column))) +
                  QStringLiteral(": ") + *refused);
        return false;
    }
    UpdatePending();
    return true;
}

void QueryDocumentViewModel::SetNull(const data::ResultRow& row, int column) {
    if (!editor_ || column < 0 || IsCellReadOnly(row, column)) {
        return;
    }
    editor_->SetCell(row, column, data::DbValue());
    UpdatePending();
}

void QueryDocumentViewModel::AddRow() {
    // While a run, save or export reads the rows, the list stays as it is.
    if (!editor_ || running_ || exporting_) {
        return;
    }
    SetIsEditing(true);
    editor_->AddRow();
    emit RowsReset();
    UpdatePending();
}

void QueryDocumentViewModel::DeleteRows(const Rows& rows) {
    if (!editor_ || rows.empty() || IsReadOnly()) {
        return;
    }
    for (const auto& row : rows) {
        editor_->DeleteRow(row);
    }
    emit RowsReset();
    UpdatePending();
}

void QueryDocumentViewModel::DiscardChanges() {
    if (running_ || exporting_) {
        return;
    }
    if (editor_) {
        editor_->Discard();
    }
    emit RowsReset();
    UpdatePending();
}

// ---- saving edits ------------------------------------------------------------

QCoro::Task<> QueryDocumentViewModel::SaveChangesAsync() {
    auto self = shared_from_this();
    auto editor = editor_;
    if (!editor || editor->PendingCount() < 1 || running_) {
        co_return;
    }
    BeginWork();
    SetIsRunning(true);
    std::optional<QString> failure;
    try {
        // Closing the document is the only thing that stops a save.
        const std::stop_token token = dispose_stop_.get_token();
        if (!session_) {
            session_ = co_await opener_(*connection_, token);
            provider_ = session_->Provider();
        }
        auto session = session_;
        const int saved =
            co_await mvvm::runOnPool([editor, session, token] { return editor->ApplyAsync(*session, token); });
        SetStatus(Loc::F("D_ChangesSaved", {saved, editor->Table().Table.QualifiedName()}));
        SetMessages(FromUtf8(editor->Result()->Sql) + QStringLiteral("\r\n") + status_);
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        co_await DropBrokenSessionAsync();
    }
    // A window that cannot be shown must not leave the document running.
    std::exception_ptr window_error;
    if (failure) {
        try {
            co_await ui_->ShowMessageAsync(Loc::T("D_Error"), *failure, services::MessageKind::Error);
        } catch (...) {
            window_error = std::current_exception();
        }
    }
    SetIsRunning(false);
    emit RowsReset();
    UpdatePending();
    EndWork();
    if (window_error) {
        std::rethrow_exception(window_error);
    }
}

// ---- export, clipboard, history ----------------------------------------------

QCoro::Task<> QueryDocumentViewModel::ExportAsync() {
    auto self = shared_from_this();
    if (!selected_result_) {
        co_return;
    }
    const auto path = co_await ui_->SaveFileAsync(Loc::T("D_Export"), QStringLiteral("result.csv"), ExportFilters());
    if (!path) {
        co_return;
    }
    co_await ExportToAsync(*path);
}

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
        co_await mvvm::runOnPool([result, file] {
            const core::exporting::ExportTable table{result->Columns, result->Rows};
            ResultExporter::Export(table, file, ResultExporter::FromExtension(file.string()), "exported");
        });
        host_->Settings.LastExportFolder = file.parent_path().string();
        SetStatus(Loc::F("D_Exported", {result->Rows.size(), path}));
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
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
    const auto header = withHeader ? std::optional<std::span<const std::string>>(columns) : std::nullopt;
    co_await ui_->SetClipboardTextAsync(FromUtf8(ResultExporter::ToTsv(header, rows)));
}

QCoro::Task<> QueryDocumentViewModel::CopyAllAsync() {
    auto self = shared_from_this();
    Rows all;
    if (selected_result_) {
        all.assign(selected_result_->Rows().begin(), selected_result_->Rows().end());
    }
    co_await CopyRowsAsync(std::move(all), true);
}

QCoro::Task<> QueryDocumentViewModel::HistoryAsync() {
    auto self = shared_from_this();
    auto taken = co_await ui_->ShowHistoryAsync(host_->History->Items());
    if (taken) {
        ReplaceText(*taken);
    }
}

// ---- closing -----------------------------------------------------------------

QCoro::Task<bool> QueryDocumentViewModel::ConfirmDiscardPendingAsync() {
    auto self = shared_from_this();
    const int pending = PendingEditCount();
    if (pending < 1) {
        co_return true;
    }
    co_return co_await ui_->ConfirmAsync(Loc::T("D_Info"), Loc::F("D_DiscardPending", {pending}));
}

QCoro::Task<bool> QueryDocumentViewModel::ConfirmCloseAsync() {
    auto self = shared_from_this();
    if (!co_await ConfirmDiscardPendingAsync()) {
        co_return false;
    }
    if (!HasUnsavedText()) {
        co_return true;
    }
    co_return co_await ui_->ConfirmAsync(Loc::T("D_Confirm"), Loc::F("D_DiscardText", {title_}));
}

QCoro::Task<> QueryDocumentViewModel::DisposeAsync() {
    auto self = shared_from_this();
    Cancel();
    dispose_stop_.request_stop();
    // The session must not close under a statement, a save or an export that
    // still uses it: wait for them to end first.
    while (work_ > 0) {
        co_await qCoro(this, &QueryDocumentViewModel::WorkFinished);
    }
    if (auto session = std::move(session_)) {
        session_.reset();
        co_await mvvm::runOnPool([session] { session->Dispose(); });
    }
}

} // namespace dorvane::desktop::viewmodels
