#pragma once

#include <string>

namespace dorvane::desktop {

// Console jobs of the executable (the version line; the self-tests join it).
struct Automation {
    // "Dorvane " + version + " (" + runtime id + ", " + build flavour + ")".
    static const std::string& VersionText();
};

} // namespace dorvane::desktop
