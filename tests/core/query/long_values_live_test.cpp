// Long text and byte values of every edge length of the result store, made
// by the engine and read through the executor as the query document reads
// them: as the first long value of a result and as later ones, alone and
// among short cells, each read back exactly.

#include "core/query/query_executor.hpp"
#include "tests/core/data/edge_values.hpp"
#include "tests/core/data/live_servers.hpp"

#include <gtest/gtest.h>
#include <iterator>

using namespace dorvane::tests::live;
using dorvane::core::data::Bytes;
using dorvane::core::data::DbSession;
using dorvane::core::query::QueryExecutor;
using dorvane::tests::Filler;
using dorvane::tests::kEdgeLengths;

namespace {

struct Engine {
    const char* name;
    std::function<std::unique_ptr<DbSession>(const dorvane::tests::TempDir&)> open;
    // The filler text of a tag and length (see Filler), as text and as bytes.
    std::function<std::string(char, std::size_t)> text;
    std::function<std::string(char, std::size_t)> bytes;
};

std::string Quoted(char tag, std::size_t n) {
    return "'" + std::string(1, tag) + std::to_string(n) + ":'";
}

std::string SqliteText(char tag, std::size_t n) {
    const std::string repeated = "replace(printf('%.*c', " + std::to_string(n / 37 + 1) + ", '.'), '.', '" +
                                 dorvane::tests::kFillPattern + "')";
    return "substr(" + Quoted(tag, n) + " || " + repeated + ", 1, " + std::to_string(n) + ")";
}

std::string PostgresText(char tag, std::size_t n) {
    return "left(" + Quoted(tag, n) + " || repeat('" + dorvane::tests::kFillPattern + "', " +
           std::to_string(n / 37 + 1) + "), " + std::to_string(n) + ")";
}

const Engine kEngines[] = {
    {"SQLite",
     [](const dorvane::tests::TempDir& dir) {
         auto profile = std::make_shared<conn::ConnectionProfile>();
         profile->Kind = conn::DbKind::Sqlite;
         profile->FilePath = (dir.Path() / "long.db").string();
         return DbSession::OpenAsync(profile, std::nullopt, {});
     },
     SqliteText, [](char tag, std::size_t n) { return "CAST(" + SqliteText(tag, n) + " AS BLOB)"; }},
    {"PostgreSQL",
     [](const dorvane::tests::TempDir&) { return DbSession::OpenAsync(PostgresProfile(), PostgresSecrets(), {}); },
     PostgresText, [](char tag, std::size_t n) { return "convert_to(" + PostgresText(tag, n) + ", 'UTF8')"; }},
};

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

} // namespace

TEST(LongValuesLiveTest, EveryEdgeLengthReadsBackExactly) {
    constexpr std::size_t kCount = std::size(kEdgeLengths);
    for (const auto& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        const dorvane::tests::TempDir dir;
        const auto session = engine.open(dir);
        // Per length n, each statement a result of its own: text of n first,
        // then short cells and bytes of n, and a second row with the next
        // length; then bytes of n alone.
        std::string script;
        for (std::size_t i = 0; i < kCount; ++i) {
            const std::size_t n = kEdgeLengths[i];
            const std::size_t next = kEdgeLengths[(i + 1) % kCount];
            script += "SELECT " + engine.text('t', n) + " AS t, 'ab' AS s, 7 AS n, " + engine.bytes('b', n) +
                      " AS b, NULL AS z UNION ALL SELECT " + engine.text('u', next) + ", 'cd', 8, " +
                      engine.bytes('c', next) + ", NULL ORDER BY n;\n";
            script += "SELECT " + engine.bytes('a', n) + " AS a;\n";
        }
        const auto results = QueryExecutor::ExecuteAsync(*session, script, 0, 60, {});
        ASSERT_EQ(results.size(), 2 * kCount);
        for (std::size_t i = 0; i < kCount; ++i) {
            const std::size_t n = kEdgeLengths[i];
            const std::size_t next = kEdgeLengths[(i + 1) % kCount];
            SCOPED_TRACE("length " + std::to_string(n));
            const auto& mixed = results[2 * i];
            ASSERT_FALSE(mixed.Error) << *mixed.Error;
            ASSERT_EQ(mixed.Rows.size(), 2u);
            const auto first = mixed.Rows[0];
            const auto second = mixed.Rows[1];
            ASSERT_EQ(first.size(), 5u);
            EXPECT_TRUE(first.Cell(0).Text() == Filler('t', n));
            EXPECT_EQ(first[1], dorvane::core::data::DbValue("ab"));
            EXPECT_EQ(first[2].ToString(), "7");
            EXPECT_TRUE(first[3] == AsBytes(Filler('b', n))) << ToText(first[3].Kind());
            EXPECT_TRUE(first[4].IsNull());
            EXPECT_TRUE(second.Cell(0).Text() == Filler('u', next));
            EXPECT_EQ(second[1], dorvane::core::data::DbValue("cd"));
            EXPECT_TRUE(second[3] == AsBytes(Filler('c', next)));

            const auto& alone = results[2 * i + 1];
            ASSERT_FALSE(alone.Error) << *alone.Error;
            ASSERT_EQ(alone.Rows.size(), 1u);
            EXPECT_TRUE(alone.Rows[0][0] == AsBytes(Filler('a', n)));
        }
    }
}
