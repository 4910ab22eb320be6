#include "core/persistence/app_data_paths.hpp"

#include "core/util/errors.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvalis::persistence {

namespace util = dorvane::core::util;

namespace {

// Creates each missing folder of the chain with mode 0700; existing folders
// keep their mode.
void CreateChain(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (partial == partial.root_path()) {
            continue;
        }
        if (::mkdir(partial.c_str(), 0700) != 0) {
            const int err = errno;
            struct stat st {};
            if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                continue;
            }
            util::ThrowErrno("Cannot create the folder " + partial.string(), err == EEXIST ? ENOTDIR : err);
        }
    }
}

} // namespace

std::filesystem::path AppDataPaths::ConfigBase() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".config";
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return std::filesystem::path(result->pw_dir) / ".config";
    }
    return {};
}

std::filesystem::path AppDataPaths::Root() {
    const std::filesystem::path base = ConfigBase();
    const std::filesystem::path root = base.empty() ? std::filesystem::path("Dorvane") : base / "Dorvane";
    CreateChain(root);
    return root;
}

} // namespace corvalis::persistence
