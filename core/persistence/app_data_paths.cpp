#include "core/persistence/app_data_paths.hpp"

#include "core/util/errors.hpp"
#include "core/util/folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dorvane::core::persistence {

namespace util = dorvane::core::util;

std::filesystem::path AppDataPaths::ConfigBase() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".config";
    }
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<std::size_t>(hint > 0 ? hint : 16384));
    struct passwd pw {};
    struct passwd* result = nullptr;
    int rc;
    // The size hint is only a hint: a long entry answers ERANGE, and giving
    // up then would put the data folder under the current directory.
    while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result)) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (rc == 0 && result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return std::filesystem::path(result->pw_dir) / ".config";
    }
    return {};
}

std::filesystem::path AppDataPaths::Root() {
    const std::filesystem::path base = ConfigBase();
    const std::filesystem::path root = base.empty() ? std::filesystem::path("Dorvane") : base / "Dorvane";
    util::CreateFolderChain(root);
    return root;
}

} // namespace dorvane::core::persistence
