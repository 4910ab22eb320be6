// QueryDocumentViewModel: its state and what the view reads of it, the
// commands, the text, and closing. The runs, the edits and the output (export,
// clipboard, history window) are in query_document_{run,editing,output}.cpp.

#include "desktop/viewmodels/query_document_view_model.hpp"

#include "core/export/result_exporter.hpp"
#include "core/query/sql_formatter.hpp"
#include "core/query/sql_keywords.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QSet>

#include <exception>
#include <memory>
#include <utility>

namespace dorvane::desktop::viewmodels {

namespace data = core::data;
namespace editing = core::editing;
namespace query = core::query;
using core::exporting::ResultExporter;
using localization::Loc;

// Nothing is opened here; the session is opened lazily by the first run or save.
QueryDocumentViewModel::QueryDocumentViewModel(std::shared_ptr<AppHost> host,
                                               std::shared_ptr<services::IUiServices> ui,
                                               std::shared_ptr<ConnectionNodeViewModel> connection, QString title,
                                               SessionOpener opener)
    : host_(std::move(host)), ui_(std::move(ui)), opener_(std::move(opener)), connection_(std::move(connection)),
      title_(std::move(title)) {}

QueryDocumentViewModel::~QueryDocumentViewModel() = default;

QString QueryDocumentViewModel::ConnectionName() const {
    // With no connection the name is empty.
    return connection_ ? FromUtf8(connection_->Profile()->DisplayName()) : QString();
}

// ---- state -------------------------------------------------------------------

void QueryDocumentViewModel::SetSelectedResult(ResultPtr result) {
    // Setting the same pointer again does nothing. This keeps OnSelectedResultChanged from
    // building a new edit session and losing the pending edits.
    if (result == selected_result_) {
        return;
    }
    emit propertyChanging("SelectedResult");
    selected_result_ = std::move(result);
    // It runs between propertyChanging and propertyChanged, so listeners see the editor already
    // matching the new selection.
    OnSelectedResultChanged();
    emit propertyChanged("SelectedResult");
}

void QueryDocumentViewModel::SetEditor(std::shared_ptr<editing::ResultEditSession> editor) {
    setField(editor_, std::move(editor), {"Editor", "CanEdit"});
}

void QueryDocumentViewModel::SetIsEditing(bool editing) {
    // Read-only is recomputed only when setField reports that the value changed.
    if (setField(editing_, editing, {"IsEditing"})) {
        NotifyReadOnly();
    }
}

void QueryDocumentViewModel::SetIsRunning(bool running) {
    if (!setField(running_, running, {"IsRunning"})) {
        return;
    }
    // Run, RunSelection and Cancel read running_ directly, and Save and Discard read it through
    // HasPending; AddRow is covered by NotifyReadOnly.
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
    // This is called from every setter that IsReadOnly depends on, and AddRowCommand's predicate
    // reads running_ and exporting_, so it is refreshed here as well.
    setField(read_only_, IsReadOnly(), {"IsReadOnly"});
    AddRowCommand()->notifyCanExecuteChanged();
}

bool QueryDocumentViewModel::IsCellReadOnly(const data::ResultRow& row, int column) const {
    // A null row or a column outside the row is always read-only.
    if (IsReadOnly() || !row || column < 0 || static_cast<std::size_t>(column) >= row.size()) {
        return true;
    }
    // Asked for every painted cell while editing: a text short enough to be
    // whole is seen in place, and only long text and bytes are copied out.
    const auto cell = row.Cell(static_cast<std::size_t>(column));
    // Text within kEditTextLimit is editable at once. For other values, only a string or bytes cut
    // short for display stays read-only, so an edit never writes back a shortened value.
    if (const auto text = cell.Text(); text && text->size() <= ResultExporter::kEditTextLimit) {
        return false;
    }
    if (cell.Kind() != data::ValueKind::String && cell.Kind() != data::ValueKind::Bytes) {
        return false;
    }
    return ResultExporter::IsCutForDisplay(cell.Value());
}

bool QueryDocumentViewModel::HasPending() const {
    // Save and Discard stay disabled during a run or an export even when edits are pending.
    return editor_ && editor_->PendingCount() > 0 && !running_ && !exporting_;
}

// The connection's words come first, then the keywords. Duplicates are compared case-folded, so
// the first spelling wins: "Select" from the connection would hide the keyword "SELECT".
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
    // CSV comes first, matching the default name result.csv that ExportAsync proposes.
    return {{QStringLiteral("CSV"), {QStringLiteral("*.csv")}},
            {QStringLiteral("Excel"), {QStringLiteral("*.xlsx")}},
            {QStringLiteral("JSON"), {QStringLiteral("*.json")}},
            {QStringLiteral("SQL INSERT"), {QStringLiteral("*.sql")}}};
}

void QueryDocumentViewModel::EndWork() {
    // WorkFinished fires only when the count returns to zero, and DisposeAsync waits on it; an
    // unmatched BeginWork would leave closing stuck.
    if (--work_ == 0) {
        emit WorkFinished();
    }
}

// ---- commands ----------------------------------------------------------------

mvvm::ErrorSink QueryDocumentViewModel::Sink() {
    // The sink holds the UI services weakly. Once they are gone, a command's error is dropped
    // instead of shown.
    std::weak_ptr<services::IUiServices> ui = ui_;
    return [ui](std::exception_ptr error) {
        if (auto services = ui.lock()) {
            // The message is started without being awaited, so the command that failed does not
            // wait for the window.
            mvvm::spawn(services->ShowMessageAsync(Loc::T("D_Error"), MessageOf(error),
                                                   services::MessageKind::Error));
        }
    };
}

// Each command is built on the first call and cached in its slot. Later calls return the cached
// command, and the body and predicate they pass are not used.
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
        // Unlike MakeAsync, no weak owner is passed, only the action, the predicate and the error
        // sink.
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
    // Cancel is enabled only while a run is in progress.
    return MakeSync(
        cancel_, [this](const QVariant&) { Cancel(); }, [this](const QVariant&) { return running_; });
}

mvvm::Command* QueryDocumentViewModel::FormatCommand() {
    return MakeSync(format_, [this](const QVariant&) {
        // The engine's string rules, as the executor splits by them: on MySQL
        // and MariaDB 'don\'t' is one literal whose blanks must stay.
        const bool backslash_escapes =
            connection_ && connection_->Profile()->Kind == core::connections::DbKind::MySql;
        // ReplaceText also emits TextReplaced, so the editor takes in the formatted text as a
        // whole.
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
    // The predicate does not check for an editor; AddRow itself returns when there is none.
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
    // A missing text clears the document.
    SetText(text.value_or(QString()));
    emit TextReplaced();
}

// ---- closing -----------------------------------------------------------------

QCoro::Task<bool> QueryDocumentViewModel::ConfirmDiscardPendingAsync() {
    auto self = shared_from_this();
    const int pending = PendingEditCount();
    // With nothing pending, the user is not asked.
    if (pending < 1) {
        co_return true;
    }
    co_return co_await ui_->ConfirmAsync(Loc::T("D_Info"), Loc::F("D_DiscardPending", {pending}));
}

QCoro::Task<bool> QueryDocumentViewModel::ConfirmCloseAsync() {
    auto self = shared_from_this();
    // Pending edits are confirmed first, then unsaved text. Declining either one keeps the
    // document open.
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
    // Cancel stops the current run, and dispose_stop_ stops a save or a session still being
    // opened.
    Cancel();
    dispose_stop_.request_stop();
    // The session must not close under a statement, a save or an export that
    // still uses it: wait for them to end first.
    while (work_ > 0) {
        co_await qCoro(this, &QueryDocumentViewModel::WorkFinished);
    }
    // The session is taken out of the member before the await, so no later path can reach it while
    // it is disposed on the pool.
    if (auto session = std::move(session_)) {
        session_.reset();
        co_await mvvm::runOnPool([session] { session->Dispose(); });
    }
}

} // namespace dorvane::desktop::viewmodels
