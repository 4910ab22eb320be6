#pragma once
// The file behind ResultExporter::Export. The export is written under a
// hidden temporary name in the target's folder and renamed over the target
// only once it is complete, so a failure (no space, a broken writer) leaves
// neither a partial file nor a damaged earlier export under the target name.
// Only when the folder is closed to new files but the target itself may be
// written is the target rewritten in place (a failure then leaves it partial);
// a target that is no regular file (a device, a FIFO) and a name that stands
// for an open descriptor (/dev/stdout, /proc/self/fd/1) are written directly.
// A read-only target is refused: the rename would replace it regardless.
// The same steps save SQL scripts and screenshots.
//
// The temporary file is named after its target (".<name>.dorvane-<hex>.tmp",
// or ".dorvane-<hex>.tmp" where that is too long) and locked while it is
// written, so one that a killed writer left behind is known as such: such
// leftovers in the folder are removed when the next export there starts.

#include "core/export/output_stream.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace dorvane::core::exporting {

class ExportFile {
public:
    // Creates the temporary file. An empty path raises ArgumentError; a
    // target that is a folder, a missing folder or missing rights raise
    // IoError or AccessDeniedError naming the target, a read-only target
    // AccessDeniedError.
    // what names the file in messages ("the export file", "the script file").
    explicit ExportFile(const std::filesystem::path& target, std::string what = "the export file");
    // Removes the temporary file unless Commit succeeded.
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    OutputStream& Stream() noexcept { return *stream_; }

    // Flushes the file to disk and moves it over the target. A replaced
    // target keeps its permission bits.
    void Commit();

    const std::filesystem::path& Target() const noexcept { return target_; }
    // True when path is an existing regular file (links followed) that we
    // may not write, or whose permission bits allow nobody to write it (root
    // may write anything, but a file marked so is not to be replaced).
    static bool IsReadOnly(const std::filesystem::path& path);
    // Empty when the target is written in place or directly.
    const std::filesystem::path& TemporaryPath() const noexcept { return temporary_; }

private:
    void Discard() noexcept;
    // Writes to path itself (temporary_ stays empty).
    void OpenDirectly(const std::filesystem::path& path, int flags);
    std::string Describe(const std::string& target) const;

    std::string what_;
    std::string display_; // the path as the caller gave it, for messages
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::optional<unsigned> target_mode_;
    // The target replaced is big enough that freeing it is worth moving off
    // the committing thread.
    static constexpr long long kLargeBytes = 8LL << 20;
    bool replaces_large_ = false;
    int fd_ = -1;
    std::unique_ptr<FdOutputStream> stream_;
};

} // namespace dorvane::core::exporting
