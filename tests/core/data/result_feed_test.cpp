/*
 * Checks that one thread can read a result list while another is still adding rows to it.
 * StartFeed may be called once per list; the writer adds rows, makes them visible with Publish and
 * ends the feed with Finish, while the reader loops on WaitBeyond(seen), reads rows up to the
 * count it returns and stops when that count no longer exceeds seen. The flag given to Finish
 * comes back from Complete, and the rows stay readable through the list afterwards.
 */
#include "core/data/result_feed.hpp"
#include "core/data/result_rows.hpp"
#include "core/util/errors.hpp"
#include "tests/core/data/edge_values.hpp"
#include "tests/core/data/value_printing.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <thread>

namespace dorvane::core::data {
namespace {

using tests::Filler;
using tests::kEdgeLengths;

// The same filler pattern as bytes, so the reader can rebuild the expected value for length n.
DbValue FilledBytes(char tag, std::size_t n) {
    const std::string text = Filler(tag, n);
    return DbValue(Bytes(text.begin(), text.end()));
}

// A reader on another thread follows the rows while they are added, sees
// every row whole, and learns how the filling ended.
TEST(ResultFeedTest, FollowsRowsWhileTheyAreAdded) {
    // Runs once ending complete and once ending incomplete; the reader's loop is identical in both
    // and only Complete differs.
    for (const bool complete : {true, false}) {
        ResultRows rows;
        auto feed = rows.StartFeed();
        // A second feed on the same list is refused.
        EXPECT_THROW(rows.StartFeed(), util::InvalidOperationError);
        constexpr std::size_t kRows = 50000;
        std::size_t seen = 0;
        bool all_right = true;
        // The feed is copied into the lambda; seen and all_right are shared by reference and read
        // by this thread only after join.
        std::thread reader([&, feed] {
            const ResultRows following = ResultRows::Following(feed);
            const ResultFeed* f = following.Following();
            while (true) {
                // The loop relies on WaitBeyond returning no more than seen only once the feed is
                // finished; any earlier return of seen would end the reader short of 50,000 rows
                // and fail the count below.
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
            // Publishes every 1,000 rows (after i = 999, 1,999, and so on), so the reader takes
            // batches while writing goes on.
            if (i % 1000 == 999) {
                rows.Publish();
            }
        }
        // Covers any rows left over; with 50,000 rows the last in-loop Publish has already made
        // row 49,999 visible.
        rows.Publish();
        // Finish comes after the last Publish, so the reader's last WaitBeyond sees all 50,000
        // rows before it reports the end.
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

// While a feed is read on another thread, a row of another width would move
// the table of row starts under the reader: it is refused.
TEST(ResultFeedTest, TakesRowsOfOneWidthOnly) {
    ResultRows rows;
    auto feed = rows.StartFeed();
    rows.AddRow(3);
    // Both a shorter AddRow and a wider push_back are refused while the feed is active, and the
    // list keeps only the rows of width 3.
    EXPECT_THROW(rows.AddRow(2), util::InvalidOperationError);
    EXPECT_THROW(rows.push_back({DbValue(1), DbValue(2), DbValue(3), DbValue(4)}),
                 util::InvalidOperationError);
    rows.AddRow(3);
    EXPECT_EQ(rows.size(), 2u);
    rows.Publish();
    feed->Finish(true);
    // After Finish, WaitBeyond(0) reports the two published rows.
    EXPECT_EQ(feed->WaitBeyond(0), 2u);
}

// Long values of every edge length read on another thread while more rows
// are added behind them: the reader sees each exactly.
TEST(ResultFeedTest, FollowsLongValuesAcrossBlocks) {
    ResultRows rows;
    auto feed = rows.StartFeed();
    std::size_t seen = 0;
    std::size_t wrong = 0;
    constexpr std::size_t kRounds = 2;
    // Each edge length appears twice, so each long value is also written after values of every
    // other length.
    constexpr std::size_t kRows = kRounds * std::size(kEdgeLengths);
    std::thread reader([&, feed] {
        while (true) {
            const std::size_t ready = feed->WaitBeyond(seen);
            if (ready <= seen) {
                break;
            }
            for (; seen < ready; ++seen) {
                // The reader derives the length from the row index exactly as the writer does.
                const std::size_t n = kEdgeLengths[seen % std::size(kEdgeLengths)];
                const ResultRow row = feed->Row(seen);
                const auto text = row.Cell(0).Text();
                const DbValue bytes = row[1];
                if (!text || *text != Filler('t', n) || !Same(bytes, FilledBytes('b', n)) ||
                    row[2] != DbValue(static_cast<std::int64_t>(seen))) {
                    ++wrong;
                }
            }
        }
    });
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::size_t n = kEdgeLengths[i % std::size(kEdgeLengths)];
        const ResultRow row = rows.AddRow(3);
        row.SetText(0, Filler('t', n));
        const std::string b = Filler('b', n);
        row.SetBytes(1, reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
        row.SetInt64(2, static_cast<std::int64_t>(i));
        // Publishes after every row, so the reader may read a row while the next long values are
        // written behind it.
        rows.Publish();
    }
    feed->Finish(true);
    reader.join();
    EXPECT_EQ(seen, kRows);
    EXPECT_EQ(wrong, 0u);
}

} // namespace
} // namespace dorvane::core::data
