#pragma once

#include <chrono>
#include <filesystem>

namespace dorvane::core::persistence {

// An advisory lock on a folder (flock on the folder itself, so no lock file
// is left behind), held for the lifetime of the object. Every instance of
// the program that reads, changes and writes a data file of the folder
// takes it around those steps, so two windows on one data folder never
// write over what the other has just saved.
//
// Re-entrant within a process: a thread that holds the folder's lock may
// take it again (a caller may nest saves);
// other threads of the process wait like other processes do. A file system
// without locks (ENOLCK, EOPNOTSUPP), and a folder that cannot be opened
// (the write that follows reports that), go on unlocked. A lock that stays
// taken longer than the time-out (30 s) raises IoError; the time-out is one
// deadline for every wait until the lock is had again, so a stopped
// instance that keeps it costs a run 30 s once, not 30 s per save.
class DataFolderLock {
public:
    explicit DataFolderLock(const std::filesystem::path& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // The folder that holds a data file (its path made absolute).
    static std::filesystem::path FolderOf(const std::filesystem::path& file);

    // The time-out for the whole process (tests shorten it).
    static void SetTimeout(std::chrono::milliseconds timeout);

    // One per folder and process (defined in the .cpp).
    struct Entry;

private:
    Entry* entry_;
};

} // namespace dorvane::core::persistence
