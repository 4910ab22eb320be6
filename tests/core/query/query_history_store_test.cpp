#include "core/query/query_history_store.hpp"

#include "core/json/core_json_context.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "tests/support/test_support.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using dorvane::core::query::QueryHistoryItem;
using dorvane::core::query::QueryHistoryStore;
using dorvane::core::util::DateTime;
using dorvane::core::util::DateTimeKind;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
namespace util = dorvane::core::util;

namespace {

DateTime At(int minute, std::int64_t fraction = 0) {
    return DateTime::FromCivil({2024, 5, 6, 7, minute, 9, fraction}, DateTimeKind::Utc);
}

QueryHistoryItem Item(std::optional<std::string> sql, std::optional<std::string> connection = "main",
                      int minute = 0, bool succeeded = true, double elapsed_ms = 1.5) {
    QueryHistoryItem item;
    item.ExecutedUtc = At(minute);
    item.ConnectionName = std::move(connection);
    item.Sql = std::move(sql);
    item.Succeeded = succeeded;
    item.ElapsedMs = elapsed_ms;
    return item;
}

// "sql @ connection" per entry, newest first.
std::vector<std::string> Keys(const std::vector<QueryHistoryItem>& items) {
    std::vector<std::string> keys;
    for (const auto& i : items) {
        keys.push_back(i.Sql.value_or("<null>") + " @ " + i.ConnectionName.value_or("<null>"));
    }
    return keys;
}

// What the file holds, read the way a fresh process would.
std::vector<QueryHistoryItem> OnDisk(const std::filesystem::path& path) {
    return QueryHistoryStore(path).Items();
}

std::filesystem::path Golden(const std::string& name) {
    return std::filesystem::path(DORVANE_SOURCE_DIR) / "tests/data/query" / name;
}

} // namespace

TEST(QueryHistoryStoreTest, NoFileMeansAnEmptyHistoryAndTheFirstAddCreatesAPrivateFile) {
    TempDir dir;
    const auto path = dir / "query_history_v2.json";
    QueryHistoryStore store(path);
    EXPECT_TRUE(store.Items().empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    store.Add(Item("SELECT 1"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "query_history_v2.json.tmp"));
    EXPECT_EQ(OnDisk(path), store.Items());
}

TEST(QueryHistoryStoreTest, NewestFirstWithOneEntryPerStatementAndConnection) {
    TempDir dir;
    const auto path = dir / "history.json";
    QueryHistoryStore store(path);
    store.Add(Item("SELECT 1", "main", 1));
    store.Add(Item("SELECT 2", "main", 2));
    store.Add(Item("SELECT 1", "other", 3)); // another connection: its own entry
    store.Add(Item("select 1", "main", 4));  // letter case counts
    store.Add(Item(" SELECT 1", "main", 5)); // so does white space
    store.Add(Item("SELECT 9", std::nullopt, 6));
    store.Add(Item("SELECT 9", std::nullopt, 7, false));  // two absent names are the same connection
    store.Add(Item("SELECT 1", "main", 8, false, 99.25)); // the same run again moves to the front

    const auto items = store.Items();
    EXPECT_EQ(Keys(items),
              (std::vector<std::string>{"SELECT 1 @ main", "SELECT 9 @ <null>", " SELECT 1 @ main",
                                        "select 1 @ main", "SELECT 1 @ other", "SELECT 2 @ main"}));
    // The moved entry carries the latest run's data.
    EXPECT_EQ(items[0], Item("SELECT 1", "main", 8, false, 99.25));
    EXPECT_EQ(items[1].ExecutedUtc, At(7));
    EXPECT_EQ(OnDisk(path), items);
}

TEST(QueryHistoryStoreTest, BlankStatementsAreNeverRecorded) {
    TempDir dir;
    const auto path = dir / "history.json";
    QueryHistoryStore store(path);
    for (const auto& sql : std::vector<std::optional<std::string>>{std::nullopt, "", "   ", "\t\r\n",
                                                                   "\xE3\x80\x80" /* ideographic space */}) {
        store.Add(Item(sql));
    }
    EXPECT_TRUE(store.Items().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(QueryHistoryStoreTest, TheHistoryKeepsTheNewest500) {
    TempDir dir;
    const auto path = dir / "history.json";
    std::vector<QueryHistoryItem> full;
    for (int i = 500; i >= 1; --i) {
        full.push_back(Item("SELECT " + std::to_string(i)));
    }
    WriteFile(path, dorvane::core::json::CoreJsonContext::Default().ListQueryHistoryItem.Serialize(full));

    QueryHistoryStore store(path);
    store.Add(Item("SELECT 250")); // moves an entry: nothing falls out
    EXPECT_EQ(OnDisk(path).size(), 500u);
    EXPECT_EQ(OnDisk(path).back().Sql, "SELECT 1");

    store.Add(Item("SELECT 501")); // the 501st distinct entry pushes out the oldest
    const auto items = OnDisk(path);
    ASSERT_EQ(items.size(), 500u);
    EXPECT_EQ(items[0].Sql, "SELECT 501");
    EXPECT_EQ(items[1].Sql, "SELECT 250");
    EXPECT_EQ(items.back().Sql, "SELECT 2");
    EXPECT_EQ(store.Items(), items);
}

// Items reads the file once; Add reads it again, so what another instance
// of the program added meanwhile is kept.
TEST(QueryHistoryStoreTest, EveryAddReadsTheFileAgainAndKeepsWhatAnotherInstanceAdded) {
    TempDir dir;
    const auto path = dir / "history.json";
    QueryHistoryStore(path).Add(Item("SELECT 1"));

    QueryHistoryStore store(path);
    EXPECT_EQ(Keys(store.Items()), std::vector<std::string>{"SELECT 1 @ main"});
    QueryHistoryStore(path).Add(Item("SELECT other")); // another instance meanwhile
    EXPECT_EQ(store.Items().size(), 1u);
    store.Add(Item("SELECT 2"));
    EXPECT_EQ(Keys(OnDisk(path)),
              (std::vector<std::string>{"SELECT 2 @ main", "SELECT other @ main", "SELECT 1 @ main"}));
    EXPECT_EQ(Keys(store.Items()), Keys(OnDisk(path)));
}

TEST(QueryHistoryStoreTest, AFileThatIsNoHistoryReadsAsEmptyAndIsReplacedByTheNextAdd) {
    const char* bad_files[] = {"",
                               "not json",
                               "[{\"Sql\": \"SELECT 1\"",
                               "{\"Sql\": \"SELECT 1\"}",
                               "[1, 2]",
                               "[{\"Sql\": \"SELECT 1\", \"Succeeded\": \"yes\"}]",
                               "\"text\"",
                               "null"};
    for (const char* text : bad_files) {
        TempDir dir;
        const auto path = dir / "history.json";
        WriteFile(path, text);
        QueryHistoryStore store(path);
        EXPECT_TRUE(store.Items().empty()) << text;
        EXPECT_EQ(ReadFile(path), text) << "reading must not change the file";
        store.Add(Item("SELECT 2"));
        EXPECT_EQ(Keys(OnDisk(path)), std::vector<std::string>{"SELECT 2 @ main"}) << text;
        // The bytes that could not be read were moved aside, not written over.
        std::vector<std::string> aside;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
            if (e.path().filename().string().rfind("history.json.damaged-", 0) == 0) {
                aside.push_back(ReadFile(e.path()));
            }
        }
        if (std::string_view(text) == "null") {
            EXPECT_TRUE(aside.empty()); // a JSON null is "no history", not damage
        } else {
            EXPECT_EQ(aside, std::vector<std::string>{text});
        }
    }
}

TEST(QueryHistoryStoreTest, AFailedReadKeepsTheFileSafeFromTheNextAdd) {
    const struct {
        const char* name;
        std::function<void()> fail;
    } failures[] = {
        {"I/O error", [] { throw util::IoError("Cannot read history.json: Input/output error", EIO); }},
        {"access denied",
         [] { throw util::AccessDeniedError("Cannot read history.json: Permission denied"); }},
    };
    for (const auto& f : failures) {
        TempDir dir;
        const auto path = dir / "history.json";
        {
            QueryHistoryStore writer(path);
            for (int i = 1; i <= 3; ++i) {
                writer.Add(Item("SELECT " + std::to_string(i)));
            }
        }
        const std::string before = ReadFile(path);
        int reads = 0;
        QueryHistoryStore store(path, [&](const std::filesystem::path& p) {
            if (++reads == 1) {
                f.fail();
            }
            return util::ReadAllText(p);
        });

        EXPECT_ANY_THROW(store.Items()) << f.name;
        EXPECT_EQ(ReadFile(path), before) << f.name;
        // The next use reads the file again instead of starting from nothing.
        store.Add(Item("SELECT 4"));
        EXPECT_EQ(reads, 2) << f.name;
        EXPECT_EQ(Keys(OnDisk(path)), (std::vector<std::string>{"SELECT 4 @ main", "SELECT 3 @ main",
                                                                "SELECT 2 @ main", "SELECT 1 @ main"}))
            << f.name;
    }
}

TEST(QueryHistoryStoreTest, AFailedReadFailsTheAddThatTriggeredIt) {
    TempDir dir;
    const auto path = dir / "history.json";
    QueryHistoryStore(path).Add(Item("SELECT 1"));
    const std::string before = ReadFile(path);
    QueryHistoryStore store(path, [](const std::filesystem::path&) -> std::string {
        throw util::IoError("Cannot read history.json: Input/output error", EIO);
    });
    EXPECT_THROW(store.Add(Item("SELECT 2")), util::IoError);
    EXPECT_EQ(ReadFile(path), before);
}

TEST(QueryHistoryStoreTest, AFailedWriteReportsTheErrorAndKeepsTheItemInMemory) {
    TempDir dir;
    WriteFile(dir / "not-a-folder", "x");
    QueryHistoryStore store(dir / "not-a-folder" / "history.json");
    EXPECT_TRUE(store.Items().empty());
    EXPECT_THROW(store.Add(Item("SELECT 1")), util::IoError);
    EXPECT_EQ(Keys(store.Items()), std::vector<std::string>{"SELECT 1 @ main"});
}

TEST(QueryHistoryStoreTest, TheFileMatchesTheGoldenHistory) {
    TempDir dir;
    const auto path = dir / "history.json";
    QueryHistoryStore store(path);
    QueryHistoryItem first = Item("SELECT * FROM orders", "Sales (prod)", 1, true, 12.75);
    first.ExecutedUtc = At(1, 1234567);
    store.Add(first);
    // 名前 and a line break inside the statement; an absent connection name.
    store.Add(Item("SELECT '\xE5\x90\x8D\xE5\x89\x8D' AS n\r\nFROM t", std::nullopt, 2, false, 0.5));
    store.Add(Item("DELETE FROM \"log\"", "Sales (prod)", 3, true, 3));
    EXPECT_EQ(ReadFile(path), ReadFile(Golden("query_history_v2.json")));

    // A store started on the golden file reads it back whole and in order.
    EXPECT_EQ(QueryHistoryStore(Golden("query_history_v2.json")).Items(), store.Items());
}

TEST(QueryHistoryStoreTest, ConcurrentAddsAllLandInTheFile) {
    TempDir dir;
    const auto path = dir / "history.json";
    QueryHistoryStore store(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 25; ++i) {
                store.Add(Item("SELECT " + std::to_string(t * 100 + i)));
                (void)store.Items();
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(OnDisk(path).size(), 100u);
    EXPECT_EQ(OnDisk(path), store.Items());
}
