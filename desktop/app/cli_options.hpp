#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorvane::desktop {

// The parsed command line; filled only by Parse.
struct CliOptions {
    std::optional<std::filesystem::path> OpenPath;
    std::optional<std::string> Sql;
    std::optional<std::filesystem::path> ExportTo;
    std::optional<std::filesystem::path> Screenshot;
    std::optional<std::filesystem::path> CreateDb;
    std::optional<std::filesystem::path> Db;
    bool Version = false;
    bool SelfTest = false;
    bool Exit = false;
    bool About = false;

    // A scripted run follows the opening of the main window.
    bool HasAutomation() const noexcept {
        return Sql.has_value() || ExportTo.has_value() || Screenshot.has_value() || Exit || About;
    }

    // Raises ArgumentError for a missing value ("missing value for --db"), an
    // invalid path ("invalid path for --db") and an unreadable --sql-file.
    // "--sql-file" reads any readable file but a folder (a pipe, /dev/stdin)
    // up to 64 MiB.
    static CliOptions Parse(std::span<const std::string> args);
};

} // namespace dorvane::desktop
