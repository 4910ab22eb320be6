// The grid's cell order is a total order over every kind a column can mix;
// a comparator that is not (text against numbers compared pairwise) makes a
// sort's result depend on the algorithm.
#include "core/data/decimal.hpp"
#include "desktop/views/result_sort.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dorvane::desktop::views {
namespace {

using core::data::DbValue;

std::vector<DbValue> Mixed() {
    return {DbValue(),
            DbValue(std::numeric_limits<double>::quiet_NaN()),
            DbValue(-std::numeric_limits<double>::infinity()),
            DbValue(std::int64_t{-5}),
            DbValue(false),
            DbValue(true),
            DbValue(std::int32_t{1}),
            DbValue(1.0),
            DbValue(3),
            DbValue(9.5),
            DbValue(*core::data::Decimal::Parse("9.50")),
            DbValue(std::int64_t{9007199254740993}),  // 2^53 + 1: not a double
            DbValue(std::int64_t{9007199254740992}),
            DbValue(std::numeric_limits<std::uint64_t>::max()),
            DbValue("10"),
            DbValue("9"),
            DbValue("a"),
            DbValue("B"),
            DbValue(""),
            DbValue(core::util::DateTime{5}),
            DbValue(core::util::DateTimeOffset{5, 60}),
            DbValue(core::util::TimeSpan{-1}),
            DbValue(core::util::Guid{}),
            DbValue(core::data::Bytes{}),
            DbValue(core::data::Bytes{0}),
            DbValue(core::data::Bytes{0, 0})};
}

TEST(ResultSort, OrderIsTotalOverMixedKinds) {
    const auto values = Mixed();
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(ResultSort::Compare(&values[i], &values[i]), 0) << i;
        for (std::size_t j = 0; j < n; ++j) {
            const int ij = ResultSort::Compare(&values[i], &values[j]);
            EXPECT_EQ(ij, -ResultSort::Compare(&values[j], &values[i])) << i << " " << j;
            for (std::size_t k = 0; k < n; ++k) {
                const int jk = ResultSort::Compare(&values[j], &values[k]);
                const int ik = ResultSort::Compare(&values[i], &values[k]);
                if (ij <= 0 && jk <= 0) {
                    EXPECT_LE(ik, 0) << i << " " << j << " " << k;
                }
                if (ij == 0 && jk == 0) {
                    EXPECT_EQ(ik, 0) << i << " " << j << " " << k;
                }
            }
        }
    }
}

TEST(ResultSort, RanksAndValuesInsideThem) {
    const DbValue null_value;
    const DbValue nan(std::numeric_limits<double>::quiet_NaN());
    struct Less {
        const char* what;
        DbValue a, b;
    };
    const Less cases[] = {
        {"NaN below every number", nan, DbValue(-std::numeric_limits<double>::infinity())},
        {"integers exactly beyond 2^53", DbValue(std::int64_t{9007199254740992}), DbValue(std::int64_t{9007199254740993})},
        {"integer against double", DbValue(3), DbValue(9.5)},
        {"decimal against integer", DbValue(*core::data::Decimal::Parse("2.5")), DbValue(3)},
        {"numbers before text", DbValue(1e300), DbValue("0")},
        {"text is collated, never read as a number", DbValue("10"), DbValue("9")},
        {"text before date-times", DbValue("zzz"), DbValue(core::util::DateTime{0})},
        {"date-times by ticks", DbValue(core::util::DateTime{1}), DbValue(core::util::DateTime{2})},
        {"offsets by instant", DbValue(core::util::DateTimeOffset{100, 0}), DbValue(core::util::DateTimeOffset{100, -1})},
        {"bytes last, shorter prefix first", DbValue(core::data::Bytes{1}), DbValue(core::data::Bytes{1, 0})},
    };
    EXPECT_EQ(ResultSort::Compare(&nan, &nan), 0);
    EXPECT_EQ(ResultSort::Compare(nullptr, &null_value), 0);
    for (const Less& c : cases) {
        EXPECT_EQ(ResultSort::Compare(&c.a, &c.b), -1) << c.what;
        EXPECT_EQ(ResultSort::Compare(&c.b, &c.a), 1) << c.what;
        EXPECT_EQ(ResultSort::Compare(&null_value, &c.a), -1) << c.what;
    }
    const DbValue one_int(1), one_double(1.0), yes(true);
    EXPECT_EQ(ResultSort::Compare(&one_int, &one_double), 0);
    EXPECT_EQ(ResultSort::Compare(&yes, &one_int), 0);
}

TEST(ResultSort, StableBothWaysAndMissingCellsCountAsNull) {
    core::data::ResultRows rows;
    for (const DbValue& v : {DbValue(2), DbValue(1), DbValue(2), DbValue(), DbValue(1)}) {
        rows.push_back(core::data::DbRow{v});
    }
    rows.push_back(core::data::DbRow{}); // shorter rows
    rows.push_back(core::data::DbRow{});
    const std::vector<std::uint32_t> identity{0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ResultSort::Sort(rows, identity, 0, Qt::AscendingOrder),
              (std::vector<std::uint32_t>{3, 5, 6, 1, 4, 0, 2}));
    EXPECT_EQ(ResultSort::Sort(rows, identity, 0, Qt::DescendingOrder),
              (std::vector<std::uint32_t>{0, 2, 1, 4, 3, 5, 6}));
    // Starting from another shown order keeps that order among ties.
    EXPECT_EQ(ResultSort::Sort(rows, {6, 5, 4, 3, 2, 1, 0}, 0, Qt::AscendingOrder),
              (std::vector<std::uint32_t>{6, 5, 3, 4, 1, 2, 0}));
    // Indexes of rows that are gone are dropped, not read.
    EXPECT_EQ(ResultSort::Sort(rows, {0, 99, 1}, 0, Qt::AscendingOrder), (std::vector<std::uint32_t>{1, 0}));
}

} // namespace
} // namespace dorvane::desktop::views
