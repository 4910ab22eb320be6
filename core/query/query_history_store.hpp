#pragma once

#include "core/persistence/data_file.hpp"
#include "core/query/query_history_item.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dorvane::core::query {

// The statements the user has run, newest first, kept in one JSON file of the
// data folder. One store per process, shared by every query document; the
// list is read on first use, and every Add reads the file again under the
// data folder's lock before it rewrites it whole, so items that another
// instance of the program added meanwhile are kept.
class QueryHistoryStore {
public:
    static constexpr std::size_t kMaxItems = 500;
    static constexpr const char* kFileName = "query_history_v2.json";

    // Reads a whole file; IoError (ENOENT for a missing file) or
    // AccessDeniedError on failure.
    using FileReader = persistence::DataFile::Reader;

    // Reads nothing yet. read_file replaces the plain file read (tests use it
    // to make a read fail).
    explicit QueryHistoryStore(std::filesystem::path path, FileReader read_file = nullptr);

    QueryHistoryStore(const QueryHistoryStore&) = delete;
    QueryHistoryStore& operator=(const QueryHistoryStore&) = delete;

    // kFileName in the data folder (created on use).
    static std::filesystem::path DefaultPath();

    const std::filesystem::path& Path() const noexcept { return path_; }

    // A copy of the list, newest first; loads the file on first use. A file
    // that is not a valid history reads as empty. Read errors propagate and
    // leave the store unloaded, so the next call reads the file again.
    std::vector<QueryHistoryItem> Items() const;

    // Records one run: a blank Sql is ignored; an earlier entry with the same
    // Sql and ConnectionName (exact, case-sensitive) is replaced by this one
    // at the front; past kMaxItems the oldest entries go. The whole list is
    // then written (0600), under the data folder's lock with the file read
    // again (DataFile). A damaged file holds nothing new: the items held here
    // stand, and its bytes are moved aside first. Read and write errors
    // propagate; after a failed write the list in memory already holds the
    // item.
    void Add(const QueryHistoryItem& item);

private:
    // The list, loaded on first use; callers hold the lock.
    std::vector<QueryHistoryItem>& List() const;
    mutable std::mutex lock_;
    const std::filesystem::path path_;
    const persistence::DataFile file_;
    mutable std::optional<std::vector<QueryHistoryItem>> items_;
};

} // namespace dorvane::core::query
