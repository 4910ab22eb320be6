#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace dorvane::core::persistence {

// A data file that could not be read is read as empty or default, but its
// bytes are never written over: before the first write, it is renamed to
// "<name>.damaged-<yyyyMMddTHHmmss>" beside it ("-2", "-3" and so on when
// that name is taken), and the user is told once which file went where.
struct DamagedFile {
    // What the user is told: the file, where it went, and what was wrong.
    using Observer = std::function<void(const std::filesystem::path& file, const std::filesystem::path& moved_to,
                                        const std::string& reason)>;

    // Renames the file (or whatever stands at that name: a folder, a link, a
    // pipe) and returns the new name. The line is written to standard error
    // and handed to the observer. Failures raise IoError; the file is then
    // where it was.
    static std::filesystem::path MoveAside(const std::filesystem::path& file, const std::string& reason);

    // The desktop's channel to the user (called on the thread that moved the
    // file); empty: standard error only.
    static void SetObserver(Observer observer);

    // "<file> could not be read (<reason>); it was moved to <moved_to>."
    static std::string Message(const std::filesystem::path& file, const std::filesystem::path& moved_to,
                               const std::string& reason);
};

} // namespace dorvane::core::persistence
