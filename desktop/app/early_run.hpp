#pragma once
// The statements of a scripted run, started as soon as the data folder is
// read: they open the command line's file and run (with the export beside
// the reading) on a thread of their own while the window comes up. The
// run's document then takes their session and outcome in place of its own
// (QueryDocumentViewModel::StartedRun), so everything a run shows, records
// and exits with stays as it was; only the waiting is shorter.

#include "desktop/app/automation_runner.hpp"
#include "desktop/app/cli_options.hpp"
#include "desktop/viewmodels/query_document_view_model.hpp"

#include <QFuture>

#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace dorvane::desktop {

class AppHost;

namespace viewmodels {
class MainWindowViewModel;
}

class EarlyRun {
public:
    using SessionPtr = viewmodels::QueryDocumentViewModel::SessionPtr;
    using OutcomePtr = std::shared_ptr<core::exporting::StreamingExport::Outcome>;

    // Starts the statements when the scripted run is certain to run them on
    // the command line's file: SQL that is not blank, no about window, no
    // refused target, and a file engine available here (it asks nothing).
    // Null otherwise, and when the file's profile cannot be found or saved:
    // the run then opens the file itself and says why it cannot.
    static std::unique_ptr<EarlyRun> Start(const AppHost& host, const CliOptions& options);
    // Cancels statements that nobody took and waits for them.
    ~EarlyRun();
    // Stops the statements (they end as cancelled) without waiting.
    void Cancel();
    EarlyRun(const EarlyRun&) = delete;
    EarlyRun& operator=(const EarlyRun&) = delete;

    // What the run's document executes instead of opening and running (its
    // session is announced through vm like any other open), with the export
    // target as it was before the statements started.
    AutomationRunner::Started Take(const std::shared_ptr<viewmodels::MainWindowViewModel>& vm) const;

private:
    EarlyRun() = default;

    std::stop_source stop_;
    QFuture<SessionPtr> session_;
    QFuture<OutcomePtr> outcome_;
    std::optional<AutomationRunner::FileStamp> export_before_;
    core::util::DateTime started_utc_;
    std::chrono::steady_clock::time_point started_;
    std::thread thread_;
};

} // namespace dorvane::desktop
