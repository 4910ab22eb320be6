#include "core/util/folder.hpp"

#include "core/util/errors.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace dorvane::core::util {

void CreateFolderChain(const std::filesystem::path& dir, mode_t mode) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (partial == partial.root_path()) {
            continue;
        }
        if (::mkdir(partial.c_str(), mode) != 0) {
            const int err = errno;
            struct stat st {};
            if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                continue;
            }
            ThrowErrno("Cannot create the folder " + partial.string(), err == EEXIST ? ENOTDIR : err);
        }
    }
}

} // namespace dorvane::core::util
