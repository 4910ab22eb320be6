#pragma once
// One scripted run of the windowed application: run SQL in the document of
// the database file named on the command line, export its result, capture
// the window or the about window, and end with an exit code. Nobody watches
// a scripted run, so the UI services it runs with are headless: messages go
// to the error stream and questions are answered no.

#include "desktop/app/cli_options.hpp"

#include <QCoroTask>

#include <filesystem>
#include <memory>

class QWidget;

namespace dorvane::desktop::viewmodels {
class MainWindowViewModel;
class QueryDocumentViewModel;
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

    // The run; always ends by shutting the view model down. Errors of the
    // steps write their complete text to err and give kError.
    static QCoro::Task<int> RunAsync(QWidget* window, std::shared_ptr<viewmodels::MainWindowViewModel> vm,
                                     std::shared_ptr<viewmodels::QueryDocumentViewModel> doc,
                                     CliOptions options, std::ostream& err);

    // Renders the window at its device pixel ratio into a PNG at path (its
    // folder made when missing, the name's bytes kept), with 96 dpi times
    // that ratio written into the file. The file is replaced whole, as an
    // export is. Raises IoError or AccessDeniedError when it cannot be written.
    static void CaptureWindow(QWidget& window, const std::filesystem::path& path);
};

} // namespace dorvane::desktop
