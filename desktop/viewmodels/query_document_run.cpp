// QueryDocumentViewModel: running a script (the whole text or the
// selection), its messages, the history item, and the session it leaves.

#include "desktop/viewmodels/query_document_view_model.hpp"

#include "core/export/streaming_export.hpp"
#include "core/util/date_time.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>
#include <QScopeGuard>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace dorvane::desktop::viewmodels {

namespace query = core::query;
using localization::Loc;

namespace {

bool IsBlank(const std::optional<QString>& text) {
    return !text || text->trimmed().isEmpty();
}

} // namespace

QCoro::Task<> QueryDocumentViewModel::RunSelectionAsync() {
    auto self = shared_from_this();
    co_await ExecuteAsync(IsBlank(selected_text_) ? text_ : *selected_text_);
}

void QueryDocumentViewModel::Cancel() {
    if (run_stop_) {
        run_stop_->request_stop();
    }
}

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

} // namespace dorvane::desktop::viewmodels
