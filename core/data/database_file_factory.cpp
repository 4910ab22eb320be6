#include "core/data/database_file_factory.hpp"

#include "core/data/sqlite/sqlite_connection.hpp"

#include "core/util/errors.hpp"
#include "core/util/path.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <vector>
#include <mutex>
#include <unistd.h>

namespace dorvane::core::data {

using connections::DbKind;
namespace util = core::util;

struct DatabaseFileFactory::State {
    std::mutex lock;
    std::vector<CreatorPtr> creators;
};

DatabaseFileFactory::State& DatabaseFileFactory::TheState() {
    // Built on first use with the one built-in creator; never destroyed, so
    // the factory stays usable while the process exits.
    static State* state = [] {
        auto* s = new State();
        auto sqlite = std::make_shared<Creator>();
        sqlite->Name = "SQLite";
        sqlite->Extensions = {".db", ".sqlite", ".sqlite3"};
        sqlite->Kind = DbKind::Sqlite;
        sqlite->Create = &DatabaseFileFactory::CreateSqlite;
        s->creators.push_back(std::move(sqlite));
        return s;
    }();
    return *state;
}

void DatabaseFileFactory::Register(CreatorPtr c) {
    if (!c) {
        throw util::ArgumentNullError("c");
    }
    State& r = TheState();
    std::lock_guard guard(r.lock);
    std::erase_if(r.creators, [&](const CreatorPtr& x) { return x->Kind == c->Kind; });
    r.creators.push_back(std::move(c));
}

std::vector<DatabaseFileFactory::CreatorPtr> DatabaseFileFactory::All() {
    State& r = TheState();
    std::lock_guard guard(r.lock);
    return r.creators;
}

DatabaseFileFactory::CreatorPtr DatabaseFileFactory::ForPath(std::string_view path) {
    const std::string ext = util::ToLowerInvariant(util::GetExtension(path));
    State& r = TheState();
    std::lock_guard guard(r.lock);
    for (const auto& c : r.creators) {
        if (std::find(c->Extensions.begin(), c->Extensions.end(), ext) != c->Extensions.end()) {
            return c;
        }
    }
    return nullptr;
}

DbKind DatabaseFileFactory::KindFromPath(std::string_view path) noexcept {
    std::string ext;
    try {
        ext = util::ToLowerInvariant(util::GetExtension(path));
    } catch (...) {
        return DbKind::Sqlite;
    }
    if (ext == ".csv" || ext == ".tsv" || ext == ".xlsx") {
        return DbKind::FileTables;
    }
    if (ext == ".efz") {
        return DbKind::EffiProz;
    }
    if (ext == ".mdb" || ext == ".accdb") {
        return DbKind::Access;
    }
    if (ext == ".sdf") {
        return DbKind::SqlCe;
    }
    return DbKind::Sqlite;
}

DbKind DatabaseFileFactory::Create(std::string_view path) {
    const std::filesystem::path full = util::GetFullPath(path);
    const std::string full_text = full.string();
    const CreatorPtr creator = ForPath(full_text);
    if (!creator) {
        throw util::NotSupportedError("Cannot create a database with extension " + util::GetExtension(full_text) +
                                      " on this platform.");
    }
    if (util::FileExists(full)) {
        throw util::IoError("File already exists: " + full_text, EEXIST);
    }
    // The folders this call makes, outermost first, so a failure can take
    // them away again.
    std::vector<std::filesystem::path> made;
    for (auto folder = full.parent_path(); !folder.empty() && !std::filesystem::exists(folder);
         folder = folder.parent_path()) {
        made.insert(made.begin(), folder);
        if (folder == folder.parent_path()) {
            break;
        }
    }
    if (full.has_parent_path()) {
        std::filesystem::create_directories(full.parent_path());
    }
    struct stat claimed {};
    // Leaves nothing this call made: the claimed file (while it is still the
    // one claimed) and the new folders (while empty).
    const auto undo = [&] {
        struct stat now {};
        if (claimed.st_ino != 0 && ::lstat(full.c_str(), &now) == 0 && now.st_ino == claimed.st_ino &&
            now.st_dev == claimed.st_dev) {
            ::unlink(full.c_str());
        }
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            ::rmdir(it->c_str());
        }
    };
    // Claim the name first: a file that appeared after the check above is
    // never rewritten.
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        undo();
        if (err == EEXIST) {
            throw util::IoError("File already exists: " + full_text, EEXIST);
        }
        util::ThrowErrno("Cannot create " + full_text, err);
    }
    ::fstat(fd, &claimed);
    ::close(fd);
    try {
        creator->Create(full);
    } catch (...) {
        undo();
        throw;
    }
    // The claim is an empty file: only what the creator wrote counts.
    struct stat made_file {};
    if (::stat(full.c_str(), &made_file) != 0 || made_file.st_size == 0) {
        undo();
        throw util::IoError("Database file was not created: " + full_text, ENOENT);
    }
    return creator->Kind;
}

void DatabaseFileFactory::CreateSqlite(const std::filesystem::path& path) {
    SqliteConnectionStringBuilder settings;
    settings.SetDataSource(path.string());
    settings.SetMode(SqliteOpenMode::ReadWriteCreate);
    // No pooled handle may keep the new file open afterwards.
    settings.SetPooling(false);
    SqliteConnection connection(settings.ToString());
    connection.Open({});
    // Writing the pragma makes the engine write the header page, so the file
    // is a valid empty database. The command and the connection close on
    // every path.
    auto command = connection.CreateCommand();
    command->SetCommandText("PRAGMA user_version = 0;");
    command->ExecuteNonQuery({});
}

} // namespace dorvane::core::data
