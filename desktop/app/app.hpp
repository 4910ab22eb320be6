#pragma once

#include "desktop/app/cli_options.hpp"

#include <iosfwd>

namespace dorvane::desktop {

// The windowed application: builds the Qt application, the composition root
// and the main window, and runs the event loop.
struct App {
    // Returns the exit code. A start-up failure writes its complete text to
    // err and returns 1.
    static int Run(const CliOptions& options, std::ostream& err);
};

} // namespace dorvane::desktop
