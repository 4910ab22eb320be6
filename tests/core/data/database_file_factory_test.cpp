#include "core/data/database_file_factory.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

using dorvane::core::connections::DbKind;
using dorvane::core::data::DatabaseFileFactory;
namespace util = dorvane::core::util;

namespace {
int UserVersion(const std::filesystem::path& path, int* tables) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    sqlite3_step(st);
    const int v = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "select count(*) from sqlite_master", -1, &st, nullptr);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    *tables = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
}
} // namespace

TEST(DatabaseFileFactoryTest, KindFromPathTable) {
    struct Case {
        const char* path;
        DbKind kind;
    };
    const Case cases[] = {
        {"a.csv", DbKind::FileTables}, {"a.TSV", DbKind::FileTables}, {"B.XLSX", DbKind::FileTables},
        {"x.efz", DbKind::EffiProz},   {"x.mdb", DbKind::Access},     {"x.accdb", DbKind::Access},
        {"x.sdf", DbKind::SqlCe},      {"x.db", DbKind::Sqlite},      {"x.txt", DbKind::Sqlite},
        {"x.xls", DbKind::Sqlite},     {"noext", DbKind::Sqlite},     {"", DbKind::Sqlite},
        {"dir.csv/file", DbKind::Sqlite},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DatabaseFileFactory::KindFromPath(c.path), c.kind) << c.path;
    }
}

TEST(DatabaseFileFactoryTest, CreatesAnEmptySqliteFileInNewFolders) {
    dorvane::tests::TempDir dir;
    const auto path = dir / "d/e/new.DB";
    EXPECT_EQ(DatabaseFileFactory::Create(path.string()), DbKind::Sqlite);
    const std::string bytes = dorvane::tests::ReadFile(path);
    EXPECT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
    int tables = -1;
    EXPECT_EQ(UserVersion(path, &tables), 0);
    EXPECT_EQ(tables, 0);
}

TEST(DatabaseFileFactoryTest, RefusesUnsupportedExtensionsAndExistingFiles) {
    dorvane::tests::TempDir dir;
    const struct {
        const char* name;
        const char* message;
    } refused[] = {
        {"a.csv", "Cannot create a database with extension .csv on this platform."},
        {"a.TXT", "Cannot create a database with extension .TXT on this platform."},
        {"noext", "Cannot create a database with extension  on this platform."},
    };
    for (const auto& r : refused) {
        try {
            DatabaseFileFactory::Create((dir / r.name).string());
            ADD_FAILURE() << r.name;
        } catch (const util::NotSupportedError& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / r.name));
    }

    const auto existing = dir / "old.db";
    dorvane::tests::WriteFile(existing, "keep me");
    try {
        DatabaseFileFactory::Create(existing.string());
        ADD_FAILURE();
    } catch (const util::IoError& e) {
        EXPECT_EQ(std::string(e.what()), "File already exists: " + existing.string());
    }
    EXPECT_EQ(dorvane::tests::ReadFile(existing), "keep me");
}

TEST(DatabaseFileFactoryTest, RegisteringTheSameKindReplacesTheCreator) {
    const auto original = DatabaseFileFactory::ForPath("x.sqlite");
    ASSERT_TRUE(original);
    EXPECT_EQ(original->Name, "SQLite");
    EXPECT_EQ(original->Extensions, (std::vector<std::string>{".db", ".sqlite", ".sqlite3"}));
    EXPECT_EQ(DatabaseFileFactory::ForPath("X.SQLITE3"), original);
    EXPECT_FALSE(DatabaseFileFactory::ForPath("x.csv"));

    auto other = std::make_shared<DatabaseFileFactory::Creator>();
    other->Name = "Other";
    other->Extensions = {".db"};
    other->Kind = DbKind::Sqlite;
    DatabaseFileFactory::Register(other);
    auto all = DatabaseFileFactory::All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.back()->Name, "Other");
    DatabaseFileFactory::Register(original); // restore for the other tests
    EXPECT_EQ(DatabaseFileFactory::All().size(), 1u);
    EXPECT_THROW(DatabaseFileFactory::Register(nullptr), util::ArgumentNullError);
}

// A failed creation leaves nothing that the call made, so trying again
// meets the same error and not "File already exists"; and a creator that
// writes nothing is reported as such.
TEST(DatabaseFileFactoryTest, AFailedCreationLeavesNothingBehind) {
    dorvane::tests::TempDir dir;
    // Two new folders and a name that make the path longer than the 512
    // bytes SQLite takes.
    const auto deep = dir / std::string(200, 'a') / std::string(200, 'b');
    const auto too_long = deep / (std::string(150, 'c') + ".db");
    ASSERT_GT(too_long.string().size(), 512u);
    std::string first_error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            DatabaseFileFactory::Create(too_long.string());
            ADD_FAILURE() << "created";
        } catch (const std::exception& e) {
            if (attempt == 0) {
                first_error = e.what();
            }
            EXPECT_EQ(std::string(e.what()), first_error);
            EXPECT_EQ(std::string(e.what()).find("File already exists"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the file and the folders are gone";
    }

    auto idle = std::make_shared<DatabaseFileFactory::Creator>();
    idle->Name = "Idle";
    idle->Extensions = {".idle"};
    idle->Kind = DbKind::EffiProz;
    idle->Create = [](const std::filesystem::path&) {};
    DatabaseFileFactory::Register(idle);
    const auto idle_path = dir / "x.idle";
    try {
        DatabaseFileFactory::Create(idle_path.string());
        ADD_FAILURE() << "created";
    } catch (const util::IoError& e) {
        EXPECT_EQ(std::string(e.what()), "Database file was not created: " + idle_path.string());
    }
    EXPECT_FALSE(std::filesystem::exists(idle_path));

    // A good path after the failures.
    const auto good = dir / "ok" / "new.db";
    EXPECT_EQ(DatabaseFileFactory::Create(good.string()), DbKind::Sqlite);
    EXPECT_GT(std::filesystem::file_size(good), 0u);
}
