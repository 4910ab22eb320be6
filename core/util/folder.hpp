#pragma once

#include <filesystem>
#include <sys/types.h>

namespace dorvane::core::util {

// Creates each missing folder of the chain with the given mode (umask
// applies); existing folders keep their mode. A file in the way is an
// IoError (ENOTDIR), EACCES/EPERM an AccessDeniedError.
void CreateFolderChain(const std::filesystem::path& dir, mode_t mode = 0700);

} // namespace dorvane::core::util
