#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace dorvane::core::persistence {

// Whole-file writes that a reader never sees half done: the text goes to a
// temporary file of its own beside the target ("<name>.tmp-<pid>-<random>"),
// is flushed to disk, then moved over the target, and the folder is
// flushed. A crash at any moment leaves
// the old file or the new one whole. Any failure throws; temporary files
// left by interrupted writers are removed by the next write to that target.
// Writers never share a temporary file, so concurrent writes to one path
// each land whole (the last one wins; the stores lock their data folder to
// merge instead). A path that is a symbolic link writes the file the link
// points to (created when the link dangles); the link stays.
struct AtomicFile {
    // The file keeps the target's current mode, or gets 0600 when new;
    // force_mode (e.g. 0600 for files holding plain secrets) overrides both.
    // Invalid UTF-8 in contents is written as U+FFFD.
    static void WriteAllText(const std::filesystem::path& path, std::string_view contents,
                             std::optional<mode_t> force_mode = std::nullopt);
};

} // namespace dorvane::core::persistence
