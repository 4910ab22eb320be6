#pragma once

#include "desktop/app/cli_options.hpp"

#include "core/settings/app_settings.hpp"

#include <iosfwd>
#include <memory>
#include <utility>

namespace dorvane::desktop {

namespace services {
class IUiServices;
}
namespace viewmodels {
class MainWindowViewModel;
class QueryDocumentViewModel;
} // namespace viewmodels

// The windowed application: builds the Qt application, the composition root
// and the main window, and runs the event loop.
struct App {
    // Returns the exit code. A start-up failure writes its complete text to
    // err and returns 1.
    static int Run(const CliOptions& options, std::ostream& err);
    // The window's first size from the stored one: at least 800 by 500.
    static std::pair<int, int> WindowSize(const core::settings::AppSettings& settings);
    // Opens the database file named on the command line, if any, in a new
    // document. A failure sets failed and goes to err, and also into an
    // error window when no scripted run follows.
    static std::shared_ptr<viewmodels::QueryDocumentViewModel>
    OpenStartFile(viewmodels::MainWindowViewModel& vm, services::IUiServices& ui, const CliOptions& options,
                  std::ostream& err, bool& failed);
};

} // namespace dorvane::desktop
