#pragma once
// The file behind ResultExporter::Export. The export is written under a
// hidden temporary name in the target's folder and renamed over the target
// only once it is complete, so a failure (no space, a broken writer) leaves
// neither a partial file nor a damaged earlier export under the target name.
// Only when the folder is closed to new files but the target itself may be
// written is the target rewritten in place (a failure then leaves it partial);
// a target that is no regular file (a device, a FIFO, /dev/stdout) is written
// directly. The same steps save SQL scripts.

#include "core/export/output_stream.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace dorvane::core::exporting {

class ExportFile {
public:
    // Creates the temporary file. An empty path raises ArgumentError; a
    // target that is a folder, a missing folder or missing rights raise
    // IoError or AccessDeniedError naming the target.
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
    int fd_ = -1;
    std::unique_ptr<FdOutputStream> stream_;
};

} // namespace dorvane::core::exporting
