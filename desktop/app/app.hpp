#pragma once

#include "desktop/app/cli_options.hpp"

#include "core/settings/app_settings.hpp"

#include <iosfwd>
#include <utility>

namespace dorvane::desktop {

// The windowed application: builds the Qt application, the composition root
// and the main window, and runs the event loop.
struct App {
    // Returns the exit code. A start-up failure writes its complete text to
    // err and returns 1.
    static int Run(const CliOptions& options, std::ostream& err);
    // The window's first size from the stored one: at least 800 by 500.
    static std::pair<int, int> WindowSize(const core::settings::AppSettings& settings);
};

} // namespace dorvane::desktop
