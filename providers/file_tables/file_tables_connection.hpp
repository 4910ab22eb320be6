#pragma once
// The file-table engine's connection: an in-memory SQLite database that the
// first Open fills from the source file or folder.

#include "core/data/sqlite/sqlite_connection.hpp"

#include <functional>
#include <stop_token>
#include <string>

namespace dorvane::providers {

// The steps of an open that shares a load of the same file with another
// open under way (see FileTablesConnection::Open).
enum class SharedLoadStep {
    Looking,  // about to look for a load of the file under way
    Leading,  // no load was under way: this open reads the files
    Loaded,   // the files are read; the database is not yet handed over
    Handing,  // the outcome is handed over; waiting until the joined opens have left
    Joined,   // a load was under way: this open has joined it to copy its database
    Waiting,  // in the engine call that copies, while the load is still under way
    Copying,  // between two steps of the copy
};

class FileTablesConnection final : public core::data::SqliteConnection {
public:
    FileTablesConnection(std::string connection_string, std::string source_path);

    // The file or folder the tables come from.
    const std::string& SourcePath() const noexcept { return source_path_; }
    // Set by the first Open, before the files are read: a load that fails
    // part-way is not retried, and an Open after Close gives an empty
    // database.
    bool Loaded() const noexcept { return loaded_; }

    // Opens the database and, the first time, loads the files
    // (FileTableLoader::Load). The token, Interrupt and Close stop a load
    // that is under way.
    void Open(std::stop_token token) override;

    // Called at every step of a shared load with the open's connection, on
    // the open's thread. For tests that stop an open at each step; set it
    // only while no open runs.
    using SharedLoadHook = std::function<void(SharedLoadStep, FileTablesConnection&)>;
    static void SetSharedLoadHook(SharedLoadHook hook);

private:
    friend class FileTableLoader;

    // One engine call on the open database, for the loader.
    void WithEngine(std::stop_token token, const std::function<void(const core::data::sqlite_detail::Call&)>& body) {
        RunEngineCall(std::move(token), body);
    }

    std::string source_path_;
    bool loaded_ = false;
};

} // namespace dorvane::providers
