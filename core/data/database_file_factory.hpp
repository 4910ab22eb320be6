#pragma once

#include "core/connections/db_kind.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::data {

// The process-wide registry of database-file creators: which kinds of new
// database file can be made here, which engine a file belongs to, and making
// a new empty one. The only creator is SQLite's.
class DatabaseFileFactory {
public:
    struct Creator {
        std::string Name;                    // file-type filter name of the save dialog
        std::vector<std::string> Extensions; // lower case with the dot; the first is the default
        std::function<void(const std::filesystem::path&)> Create;
        connections::DbKind Kind = connections::DbKind::Sqlite;
    };
    using CreatorPtr = std::shared_ptr<const Creator>;

    // Replaces every creator of the same kind, then appends c. Null c raises
    // ArgumentNullError("c").
    static void Register(CreatorPtr c);
    // A copy of the list, in registration order.
    static std::vector<CreatorPtr> All();
    // The first creator whose extensions hold the path's lower-cased extension.
    static CreatorPtr ForPath(std::string_view path);
    // The engine of an existing file, from its extension alone. Never fails.
    static connections::DbKind KindFromPath(std::string_view path) noexcept;
    // Makes a new, empty database file and returns its kind. An existing file
    // is never touched; missing parent folders are created.
    static connections::DbKind Create(std::string_view path);

private:
    struct State;
    static State& TheState();
    static void CreateSqlite(const std::filesystem::path& path);
};

} // namespace dorvane::core::data
