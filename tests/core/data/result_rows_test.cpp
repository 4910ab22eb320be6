#include "core/data/result_rows.hpp"
#include "core/util/errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace dorvane::core::data {
namespace {

util::DateTime Date(int y, int mo, int d, util::DateTimeKind kind) {
    return util::DateTime::FromCivil({y, mo, d, 10, 11, 12, 1234567}, kind);
}

// Every kind, at the edges of what a cell holds itself (14 bytes of text or
// bytes) and past them, comes back the same, kind included.
TEST(ResultRowsTest, EveryKindComesBackAsItWasStored) {
    const std::vector<DbValue> values = {
        DbValue(),
        DbValue(true),
        DbValue(false),
        DbValue(std::int8_t{-128}),
        DbValue(std::uint8_t{255}),
        DbValue(std::int16_t{-32768}),
        DbValue(std::uint16_t{65535}),
        DbValue(std::int32_t{-7}),
        DbValue(std::uint32_t{4000000000u}),
        DbValue(std::numeric_limits<std::int64_t>::min()),
        DbValue(std::numeric_limits<std::uint64_t>::max()),
        DbValue(1.5f),
        DbValue(-0.0),
        DbValue(std::numeric_limits<double>::quiet_NaN()),
        DbValue(std::numeric_limits<double>::infinity()),
        DbValue(*Decimal::Parse("1.50")),
        DbValue(*Decimal::Parse("-12345678901234567890123456789012345.000")),
        DbValue(std::string()),
        DbValue(std::string(14, 'a')),
        DbValue(std::string(15, 'b')),
        DbValue(std::string("a\0b", 3)),
        DbValue(std::string(70000, 'x')),  // a block of its own
        DbValue(std::string(300000, 'y')), // beyond a quarter block
        DbValue(Bytes()),
        DbValue(Bytes(14, 0xAB)),
        DbValue(Bytes(15, 0x00)),
        DbValue(*util::Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e")),
        DbValue(Date(2024, 2, 29, util::DateTimeKind::Utc)),
        DbValue(Date(1, 1, 1, util::DateTimeKind::Local)),
        DbValue(util::DateTimeOffset{Date(2024, 1, 2, util::DateTimeKind::Unspecified).Ticks, -330}),
        DbValue(util::TimeSpan{-util::kTicksPerDay - 1}),
    };
    ResultRows rows;
    const ResultRow row = rows.push_back(DbRow(values.begin(), values.end()));
    ASSERT_EQ(row.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("cell " + std::to_string(i));
        const DbValue back = row[i];
        EXPECT_EQ(back.Kind(), values[i].Kind());
        EXPECT_TRUE(Same(back, values[i]));
        EXPECT_EQ(row.Cell(i).Kind(), values[i].Kind());
        EXPECT_EQ(row.Cell(i).IsNull(), values[i].IsNull());
        if (const auto* text = values[i].TryGet<std::string>()) {
            ASSERT_TRUE(row.Cell(i).Text().has_value());
            EXPECT_EQ(*row.Cell(i).Text(), *text);
        } else {
            EXPECT_FALSE(row.Cell(i).Text().has_value());
        }
    }
    // The kind of a date-time is kept even though equality ignores it.
    EXPECT_EQ(row[27].Get<util::DateTime>().Kind, util::DateTimeKind::Utc);
    EXPECT_EQ(row[28].Get<util::DateTime>().Kind, util::DateTimeKind::Local);
    EXPECT_TRUE(std::signbit(row[12].Get<double>()));
}

// Rows keep their identity through erase and insert, a new row never takes
// an old one's place, and a write through one handle is seen through all.
TEST(ResultRowsTest, RowsKeepTheirIdentityThroughTheListsChanges) {
    ResultRows rows;
    std::vector<ResultRow> handles;
    for (int i = 0; i < 5; ++i) {
        handles.push_back(rows.push_back({std::int32_t{i}, "row " + std::to_string(i)}));
    }
    const ResultRow second = rows[1];
    EXPECT_EQ(second, handles[1]);
    EXPECT_FALSE(second == handles[2]);
    rows.erase(1);
    rows.erase(3); // the last row, "row 4"
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], handles[2]);
    EXPECT_FALSE(rows.find(handles[1]).has_value());
    const ResultRow added = rows.AddRow(2);
    EXPECT_EQ(rows.find(added), std::optional<std::size_t>(3));
    EXPECT_TRUE(added[0].IsNull());
    rows.insert(0, handles[4]);
    rows.insert(2, handles[1]);
    std::vector<std::string> order;
    for (const ResultRow row : rows) {
        order.push_back(row[1].IsNull() ? "new" : row[1].Get<std::string>());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"row 4", "row 0", "row 1", "row 2", "row 3", "new"}));

    handles[1].Set(1, DbValue(std::string(40, 'z')));
    EXPECT_EQ(rows[2][1].Get<std::string>(), std::string(40, 'z'));
    handles[1].Set(1, DbValue(std::int64_t{9}));
    EXPECT_EQ(rows[2][1], DbValue(std::int64_t{9}));

    std::unordered_set<ResultRow, ResultRowHash> seen(rows.begin(), rows.end());
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_TRUE(seen.contains(handles[3]));

    EXPECT_THROW(handles[0].Set(2, DbValue()), util::ArgumentError);
    EXPECT_THROW((void)handles[0].at(2), util::ArgumentError);
    EXPECT_TRUE(handles[0][2].IsNull());
    EXPECT_THROW((void)rows.at(6), util::ArgumentError);
    ResultRows other = {DbRow{DbValue(1)}};
    EXPECT_THROW(rows.insert(0, other[0]), util::ArgumentError);
}

// Rows of other widths (lists built by hand) and lists past one block.
TEST(ResultRowsTest, RaggedRowsAndManyBlocks) {
    ResultRows rows;
    rows.push_back({DbValue(1), DbValue(2)});
    rows.push_back({DbValue(3)});
    rows.push_back({});
    rows.push_back({DbValue(4), DbValue(5), DbValue(6)});
    EXPECT_EQ(rows[0].size(), 2u);
    EXPECT_EQ(rows[1].size(), 1u);
    EXPECT_EQ(rows[2].size(), 0u);
    EXPECT_EQ(rows[3].Values(), (DbRow{DbValue(4), DbValue(5), DbValue(6)}));
    EXPECT_EQ(rows[0].Values(), (DbRow{DbValue(1), DbValue(2)}));

    ResultRows many;
    constexpr int kRows = 40000; // 320,000 cells: five blocks
    for (int i = 0; i < kRows; ++i) {
        const ResultRow row = many.AddRow(8);
        row.SetInt64(0, i);
        row.SetText(1, "name " + std::to_string(i) + " with a longer tail");
        row.SetDouble(2, i * 0.5);
    }
    for (int i = 0; i < kRows; i += 997) {
        EXPECT_EQ(many[static_cast<std::size_t>(i)][0], DbValue(std::int64_t{i}));
        EXPECT_EQ(many[static_cast<std::size_t>(i)][1].Get<std::string>(),
                  "name " + std::to_string(i) + " with a longer tail");
        EXPECT_TRUE(many[static_cast<std::size_t>(i)][7].IsNull());
    }
    // 16 bytes a cell plus the long texts (not 48 and more a cell), and at
    // most a cell block and a text block not yet full.
    EXPECT_LT(many.MemoryBytes(), static_cast<std::size_t>(kRows) * (8 * 16 + 40) + 2 * (std::size_t{1} << 20));
}

// Copies share the rows (as copies of a list of row pointers did); a
// moved-from list is empty and usable.
TEST(ResultRowsTest, CopiesShareRowsAndAMovedFromListIsEmpty) {
    ResultRows rows = {DbRow{DbValue(1)}, DbRow{DbValue(2)}};
    ResultRows copy = rows;
    copy[0].Set(0, DbValue(10));
    EXPECT_EQ(rows[0][0], DbValue(10));
    copy.erase(0);
    EXPECT_EQ(rows.size(), 2u);
    ResultRows moved = std::move(rows);
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_TRUE(rows.empty()); // NOLINT(bugprone-use-after-move)
    rows.push_back({DbValue(3)});
    EXPECT_EQ(rows.size(), 1u);
}

// A reader on another thread follows the rows while they are added, sees
// every row whole, and learns how the filling ended.
TEST(ResultRowsTest, AFeedFollowsRowsWhileTheyAreAdded) {
    for (const bool complete : {true, false}) {
        ResultRows rows;
        auto feed = rows.StartFeed();
        EXPECT_THROW(rows.StartFeed(), util::InvalidOperationError);
        constexpr std::size_t kRows = 50000;
        std::size_t seen = 0;
        bool all_right = true;
        std::thread reader([&, feed] {
            const ResultRows following = ResultRows::Following(feed);
            const ResultRows::Feed* f = following.Following();
            while (true) {
                const std::size_t ready = f->WaitBeyond(seen);
                if (ready <= seen) {
                    break;
                }
                for (; seen < ready; ++seen) {
                    const ResultRow row = f->Row(seen);
                    all_right = all_right && row[0] == DbValue(static_cast<std::int64_t>(seen)) &&
                                row[1].Get<std::string>() == "text of row " + std::to_string(seen) &&
                                row[2].Kind() == ValueKind::Decimal;
                }
            }
        });
        for (std::size_t i = 0; i < kRows; ++i) {
            const ResultRow row = rows.AddRow(3);
            row.SetInt64(0, static_cast<std::int64_t>(i));
            row.SetText(1, "text of row " + std::to_string(i));
            row.Set(2, DbValue(*Decimal::Parse(std::to_string(i) + ".25")));
            if (i % 1000 == 999) {
                rows.Publish();
            }
        }
        rows.Publish();
        feed->Finish(complete);
        reader.join();
        EXPECT_EQ(seen, kRows);
        EXPECT_TRUE(all_right);
        EXPECT_EQ(feed->Complete(), complete);
        // The rows stay the list's own afterwards.
        EXPECT_EQ(rows.size(), kRows);
        EXPECT_EQ(rows[kRows - 1][1].Get<std::string>(), "text of row " + std::to_string(kRows - 1));
    }
}

} // namespace
} // namespace dorvane::core::data
