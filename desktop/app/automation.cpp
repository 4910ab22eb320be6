#include "desktop/app/automation.hpp"

#include "desktop/app/version.hpp"

namespace dorvane::desktop {

const std::string& Automation::VersionText() {
    static const std::string text = [] {
        const std::string version = DORVANE_INFORMATIONAL_VERSION;
        return "Dorvane " + (version.empty() ? std::string("?") : version) + " (" DORVANE_RUNTIME_ID ", " +
               std::string(DORVANE_BUILD_FLAVOUR) + ")";
    }();
    return text;
}

} // namespace dorvane::desktop
