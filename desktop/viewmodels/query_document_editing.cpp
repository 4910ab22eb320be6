// QueryDocumentViewModel: the edit session of the selected result, the
// grid's edits, and saving them.

#include "desktop/viewmodels/query_document_view_model.hpp"

#include "core/data/i_db_provider.hpp"
#include "core/editing/edit_target_parser.hpp"
#include "core/util/culture.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>

#include <exception>
#include <memory>
#include <utility>

namespace dorvane::desktop::viewmodels {

namespace data = core::data;
namespace editing = core::editing;
using localization::Loc;

// An edit session is built only when the document shows exactly one result, the result's SQL
// parses into an edit target, and the source allows edits; in every other case editor stays null
// and the grid becomes read-only.
void QueryDocumentViewModel::OnSelectedResultChanged() {
    std::shared_ptr<editing::ResultEditSession> editor;
    // Before any session has been opened there is no provider, and that case counts as editable;
    // the provider's own answer is used once it exists.
    const bool source_edits = !provider_ || provider_->SupportsEditing();
    editing::EditTarget target;
    if (selected_result_ && results_.size() == 1 && source_edits &&
        editing::EditTargetParser::TryParse(selected_result_->Result()->Sql, target)) {
        // Typed cell text is read in the user's culture after the invariant form.
        editor = std::make_shared<editing::ResultEditSession>(selected_result_->Result(), target,
                                                              core::util::Culture::FromEnvironment());
    }
    // The editor is swapped first because NotifyReadOnly and UpdatePending both read editor_ to
    // decide what the view shows.
    SetEditor(std::move(editor));
    if (!editor_) {
        // Editing stays switched on into the next editable result.
        SetIsEditing(false);
    }
    NotifyReadOnly();
    UpdatePending();
}

// The first case that holds sets the text. With 3 pending edits it reads D_PendingChanges with 3.
// With no selection, or an editable result with nothing pending, it is empty. Otherwise it says
// whether the source refuses edits or only this result does, for example when there are several
// results or the SQL did not parse.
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
    // Both commands' predicates call HasPending, so they are asked again after every change to the
    // pending count.
    SaveChangesCommand()->notifyCanExecuteChanged();
    DiscardChangesCommand()->notifyCanExecuteChanged();
}

// Returns true only when the session took the text. It returns false when the cell is read-only or
// the text was refused, and the refusal reason goes to the status line.
bool QueryDocumentViewModel::SetCellText(const data::ResultRow& row, int column, std::optional<QString> text) {
    if (!editor_ || IsCellReadOnly(row, column)) {
        return false;
    }
    // A missing text stays std::nullopt all the way to the session; any other text is converted to
    // UTF-8.
    const auto value = text ? std::optional<std::string>(ToUtf8(*text)) : std::nullopt;
    // Conversion errors refuse the text; anything else is a fault and passes.
    std::optional<QString> refused;
    // Only the three conversion errors below are caught. Any other exception leaves this method
    // with the pending text unchanged.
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
        // The status names the column, for example "Amount: <message>". IsCellReadOnly has already
        // held the column within the row's size.
        SetStatus(FromUtf8(editor_->Result()->Columns.at(static_cast<std::size_t>(column))) +
                  QStringLiteral(": ") + *refused);
        return false;
    }
    UpdatePending();
    return true;
}

void QueryDocumentViewModel::SetNull(const data::ResultRow& row, int column) {
    // Writes a default-constructed DbValue into the cell. Out-of-range and read-only cells are
    // ignored silently.
    if (!editor_ || column < 0 || IsCellReadOnly(row, column)) {
        return;
    }
    editor_->SetCell(row, column, data::DbValue());
    UpdatePending();
}

// Unlike the other edits, this one does not require IsReadOnly to be false. It switches editing on
// itself, so it checks only for an editor and for a run or export in progress.
void QueryDocumentViewModel::AddRow() {
    // While a run, save or export reads the rows, the list stays as it is.
    if (!editor_ || running_ || exporting_) {
        return;
    }
    SetIsEditing(true);
    editor_->AddRow();
    // The row count changed, so the view reloads every row rather than a single cell.
    emit RowsReset();
    UpdatePending();
}

// Rows are handed to the session one at a time, in the order given; an empty list does nothing.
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

// With no editor there is nothing to drop, but the reset and the pending update still run so the
// view matches the rows.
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
    // Keeps this object alive across every suspension point below.
    auto self = shared_from_this();
    // The session being saved is captured here, so a selection change during the awaits cannot
    // swap it out.
    auto editor = editor_;
    if (!editor || editor->PendingCount() < 1 || running_) {
        co_return;
    }
    // Each BeginWork is matched by the EndWork below, because DisposeAsync waits for the work
    // count to fall to zero.
    BeginWork();
    SetIsRunning(true);
    std::optional<QString> failure;
    try {
        // Closing the document is the only thing that stops a save.
        const std::stop_token token = dispose_stop_.get_token();
        // The session is opened lazily, with the dispose token, so closing the document stops the
        // opening too.
        if (!session_) {
            session_ = co_await opener_(*connection_, token);
            provider_ = session_->Provider();
        }
        auto session = session_;
        // Both the session and the editor are captured by value, so the pool thread keeps them
        // alive while it applies the edits and returns the saved count.
        const int saved =
            co_await mvvm::runOnPool([editor, session, token] { return editor->ApplyAsync(*session, token); });
        SetStatus(Loc::F("D_ChangesSaved", {saved, editor->Table().Table.QualifiedName()}));
        SetMessages(FromUtf8(editor->Result()->Sql) + QStringLiteral("\r\n") + status_);
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        // A session broken by the failed save is dropped before the error is shown, so the next
        // run opens a new one.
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
    // This cleanup runs whether the save succeeded or failed, even when the message window threw.
    SetIsRunning(false);
    emit RowsReset();
    UpdatePending();
    EndWork();
    if (window_error) {
        // The window's error is rethrown only after EndWork, so DisposeAsync is never left waiting
        // on this save.
        std::rethrow_exception(window_error);
    }
}

} // namespace dorvane::desktop::viewmodels
