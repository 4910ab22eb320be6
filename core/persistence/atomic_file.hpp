#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace dorvane::core::persistence {

// Whole-file writes that a reader never sees half done: the text goes to
// path + ".tmp" in the same folder, is flushed to disk, then moved over the
// target (a no-replace move when there is none), and the folder is flushed.
// A crash at any moment leaves the old file or the new one whole. Any failure
// throws; a stale temporary file is overwritten by the next write. One fixed
// temporary name per target, so callers serialise writes to one path.
struct AtomicFile {
    // The file keeps the target's current mode, or gets 0600 when new;
    // force_mode (e.g. 0600 for files holding plain secrets) overrides both.
    // Invalid UTF-8 in contents is written as U+FFFD.
    static void WriteAllText(const std::filesystem::path& path, std::string_view contents,
                             std::optional<mode_t> force_mode = std::nullopt);
};

} // namespace dorvane::core::persistence
