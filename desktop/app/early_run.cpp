#include "desktop/app/early_run.hpp"

#include "core/data/database_file_factory.hpp"
#include "core/data/provider_registry.hpp"
#include "core/export/streaming_export.hpp"
#include "desktop/app/automation_runner.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QPromise>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace dorvane::desktop {

namespace data = core::data;
using viewmodels::ConnectionNodeViewModel;
using viewmodels::MainWindowViewModel;
using viewmodels::QueryDocumentViewModel;

namespace {

// The document's opener for the early session: the open is announced by the
// main window's view model, which awaits the session instead of opening one.
QCoro::Task<EarlyRun::SessionPtr> OpenEarly(std::weak_ptr<MainWindowViewModel> weak,
                                            QFuture<EarlyRun::SessionPtr> session,
                                            ConnectionNodeViewModel& node, std::stop_token token) {
    auto vm = weak.lock();
    if (!vm) {
        throw core::util::InvalidOperationError("The main window is gone.");
    }
    co_return co_await vm->OpenSessionAsync(node, std::move(token), std::move(session));
}

// The thread's work: open, then run; each future gets its value or the
// error that ended the work.
void Run(std::shared_ptr<core::connections::ConnectionStore> store, core::connections::ProfilePtr profile,
         std::string sql, int max_rows, int timeout, std::optional<std::filesystem::path> export_file,
         std::stop_token token, QPromise<EarlyRun::SessionPtr> session,
         QPromise<EarlyRun::OutcomePtr> outcome) {
    EarlyRun::SessionPtr opened;
    try {
        opened = MainWindowViewModel::OpenFileSession(store, profile, token);
        session.addResult(opened);
    } catch (...) {
        session.setException(std::current_exception());
        outcome.setException(std::current_exception());
    }
    session.finish();
    if (opened) {
        try {
            outcome.addResult(std::make_shared<core::exporting::StreamingExport::Outcome>(
                core::exporting::StreamingExport::RunScript(*opened, sql, max_rows, timeout, token,
                                                            export_file)));
        } catch (...) {
            outcome.setException(std::current_exception());
        }
    }
    outcome.finish();
}

} // namespace

std::unique_ptr<EarlyRun> EarlyRun::Start(const AppHost& host, const CliOptions& options) {
    if (!options.OpenPath || !options.Sql || options.About || !AutomationRunner::Refusals(options).empty()) {
        return nullptr;
    }
    // The text exactly as the document runs it (decoded into the editor).
    const QString sql = QString::fromStdString(*options.Sql);
    if (sql.trimmed().isEmpty()) {
        return nullptr;
    }
    const auto file = std::filesystem::absolute(*options.OpenPath).lexically_normal();
    const auto kind = data::DatabaseFileFactory::KindFromPath(file.string());
    if (!data::ProviderRegistry::IsAvailable(kind) || !data::ProviderRegistry::Get(kind)->IsFileBased()) {
        return nullptr;
    }
    core::connections::ProfilePtr profile;
    try {
        profile = MainWindowViewModel::FileProfile(*host.Connections, file);
    } catch (const std::exception&) {
        return nullptr;
    }

    std::unique_ptr<EarlyRun> run(new EarlyRun);
    QPromise<SessionPtr> session;
    QPromise<OutcomePtr> outcome;
    run->session_ = session.future();
    run->outcome_ = outcome.future();
    session.start();
    outcome.start();
    if (options.ExportTo) {
        run->export_before_ = AutomationRunner::FileStamp::Of(*options.ExportTo);
    }
    run->started_utc_ = core::util::DateTime::UtcNow();
    run->started_ = std::chrono::steady_clock::now();
    run->thread_ = std::thread(Run, host.Connections, std::move(profile), viewmodels::ToUtf8(sql),
                               host.Settings.MaxRows, host.Settings.CommandTimeoutSeconds, options.ExportTo,
                               run->stop_.get_token(), std::move(session), std::move(outcome));
    return run;
}

EarlyRun::~EarlyRun() {
    Cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void EarlyRun::Cancel() {
    stop_.request_stop();
}

AutomationRunner::Started EarlyRun::Take(const std::shared_ptr<MainWindowViewModel>& vm) const {
    auto started = std::make_shared<QueryDocumentViewModel::StartedRun>();
    started->Open = [weak = std::weak_ptr<MainWindowViewModel>(vm),
                     session = session_](ConnectionNodeViewModel& node, std::stop_token token) {
        return OpenEarly(weak, session, node, std::move(token));
    };
    started->Outcome = outcome_;
    started->Cancel = [stop = stop_]() mutable { stop.request_stop(); };
    started->StartedUtc = started_utc_;
    started->Started = started_;
    return {std::move(started), export_before_};
}

} // namespace dorvane::desktop
