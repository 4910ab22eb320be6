#pragma once
// One scripted run of the windowed application: run SQL in the document of
// the database file named on the command line, export its result, capture
// the window or the about window, and end with an exit code. Nobody watches
// a scripted run, so the UI services it runs with are headless: messages go
// to the error stream and questions are answered no.

#include "desktop/app/cli_options.hpp"
#include "desktop/viewmodels/query_document_view_model.hpp"

#include <QCoroTask>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace dorvane::desktop::viewmodels {
class MainWindowViewModel;
} // namespace dorvane::desktop::viewmodels

namespace dorvane::desktop {

struct AutomationRunner {
    // Exit codes of a run.
    static constexpr int kOk = 0;
    static constexpr int kError = 1;
    static constexpr int kNoDocument = 10;
    static constexpr int kNoResult = 11;
    static constexpr int kNothingExported = 12;
    // The export was written, but the row limit cut the result.
    static constexpr int kExportCut = 13;

    // What identifies one version of a file: a new file written by the
    // export (renamed over the target) has a new inode, one rewritten in
    // place a new modification time. None for a missing file or one that is
    // no regular file.
    struct FileStamp {
        ino_t Inode = 0;
        dev_t Device = 0;
        timespec Modified{};
        off_t Size = 0;
        bool operator==(const FileStamp& other) const;
        static std::optional<FileStamp> Of(const std::filesystem::path& path);
    };
    // The SQL's statements, started for doc before the window was up
    // (EarlyRun), and the export target as it was before they started.
    struct Started {
        std::shared_ptr<viewmodels::QueryDocumentViewModel::StartedRun> Run;
        std::optional<FileStamp> ExportBefore;
    };

    // The run; always ends by shutting the view model down. Errors of the
    // steps write their complete text to err and give kError. Statements
    // started early that the run does not get to are cancelled.
    static QCoro::Task<int> RunAsync(QWidget* window, std::shared_ptr<viewmodels::MainWindowViewModel> vm,
                                     std::shared_ptr<viewmodels::QueryDocumentViewModel> doc,
                                     CliOptions options, std::ostream& err,
                                     std::optional<Started> early = std::nullopt);

    // Why the run must not write to its export or screenshot target: it is
    // the file the run opened (by any name), or it is read-only. One text
    // per refused target; the run then runs nothing at all.
    static std::vector<std::string> Refusals(const CliOptions& options);

    // Renders the window at its device pixel ratio into a PNG at path (its
    // folder made when missing, the name's bytes kept), with 96 dpi times
    // that ratio written into the file. The file is replaced whole, as an
    // export is. Raises IoError or AccessDeniedError when it cannot be written.
    static void CaptureWindow(QWidget& window, const std::filesystem::path& path);
};

} // namespace dorvane::desktop
