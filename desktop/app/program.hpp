#pragma once

#include "desktop/app/cli_options.hpp"

#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace dorvane::desktop {

struct Program {
    // The process entry: parses the command line and runs exactly one mode.
    // Returns the exit code.
    static int Main(std::span<const std::string> args);
    // The same with the console streams given (tests).
    static int Main(std::span<const std::string> args, std::ostream& out, std::ostream& err);

    // The parsed options, stored just before the windowed start.
    static std::optional<CliOptions> Options;
};

} // namespace dorvane::desktop
