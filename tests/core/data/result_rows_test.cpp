#include "core/data/result_rows.hpp"
#include "core/util/errors.hpp"
#include "tests/core/data/edge_values.hpp"
#include "tests/core/data/value_printing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace dorvane::core::data {
namespace {

util::DateTime Date(int y, int mo, int d, util::DateTimeKind kind) {
    return util::DateTime::FromCivil({y, mo, d, 10, 11, 12, 1234567}, kind);
}

// Every kind, at the edges of what a cell holds itself (7 bytes of text or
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
        DbValue(std::string(7, 'a')),
        DbValue(std::string(8, 'b')),
        DbValue(std::string("a\0b", 3)),
        DbValue(std::string(70000, 'x')),  // a block of its own
        DbValue(std::string(300000, 'y')), // beyond a quarter block
        DbValue(Bytes()),
        DbValue(Bytes(7, 0xAB)),
        DbValue(Bytes(8, 0x00)),
        DbValue(*util::Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e")),
        DbValue(Date(2024, 2, 29, util::DateTimeKind::Utc)),
        DbValue(Date(1, 1, 1, util::DateTimeKind::Local)),
        DbValue(util::DateTimeOffset{Date(2024, 1, 2, util::DateTimeKind::Unspecified).Ticks, -330}),
        DbValue(util::TimeSpan{-util::kTicksPerDay - 1}),
        DbValue(util::DateTime{util::DateTime::kMaxTicks, util::DateTimeKind::Local}),
        DbValue(std::string(127, 'c')), // the last length written in one byte
        DbValue(std::string(128, 'd')),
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
    EXPECT_EQ(row[31].Get<util::DateTime>().Kind, util::DateTimeKind::Local);
}

// A number kept as the text an engine sent reads back as that number of
// that kind, and offers exports that very text; it is no text cell. Text
// that is not the number's invariant text is refused, and the cell keeps
// what it held.
TEST(ResultRowsTest, NumbersKeptAsTheirTextReadBackAsNumbers) {
    const struct {
        ValueKind kind;
        const char* text;
        DbValue value;
    } kept[] = {
        {ValueKind::Int64, "-9223372036854775808", DbValue(std::numeric_limits<std::int64_t>::min())},
        {ValueKind::UInt64, "18446744073709551615", DbValue(std::numeric_limits<std::uint64_t>::max())},
        {ValueKind::Int16, "32767", DbValue(std::int16_t{32767})},
        {ValueKind::Byte, "255", DbValue(std::uint8_t{255})},
        {ValueKind::SByte, "-128", DbValue(std::int8_t{-128})},
        {ValueKind::Int32, "0", DbValue(std::int32_t{0})},
        {ValueKind::UInt32, "4000000000", DbValue(std::uint32_t{4000000000u})},
        {ValueKind::Double, "0.25", DbValue(0.25)},
        {ValueKind::Double, "-0", DbValue(-0.0)},
        {ValueKind::Double, "123456789012345", DbValue(123456789012345.0)},
        {ValueKind::Double, "0.000123456789012", DbValue(0.000123456789012)},
        {ValueKind::Decimal, "1.50", DbValue(*Decimal::Parse("1.50"))},
        {ValueKind::Decimal, "-0.001", DbValue(*Decimal::Parse("-0.001"))},
        {ValueKind::Decimal, "12345678901234567890123456789012345.6789",
         DbValue(*Decimal::Parse("12345678901234567890123456789012345.6789"))},
    };
    ResultRows rows;
    const ResultRow row = rows.AddRow(std::size(kept));
    for (std::size_t i = 0; i < std::size(kept); ++i) {
        SCOPED_TRACE(kept[i].text);
        ASSERT_TRUE(row.SetNumberText(i, kept[i].kind, kept[i].text));
        EXPECT_EQ(row.Cell(i).Kind(), kept[i].kind);
        EXPECT_EQ(row[i].Kind(), kept[i].kind);
        EXPECT_TRUE(Same(row[i], kept[i].value)) << row[i].ToString();
        EXPECT_FALSE(row.Cell(i).Text().has_value());
        ASSERT_TRUE(row.Cell(i).InvariantText().has_value());
        EXPECT_EQ(*row.Cell(i).InvariantText(), kept[i].text);
        EXPECT_EQ(row[i].ToString(), kept[i].text);
    }
    EXPECT_TRUE(std::signbit(row[8].Get<double>()));
    EXPECT_EQ(row[11].Get<Decimal>().Scale(), 2);

    const struct {
        ValueKind kind;
        const char* text;
    } refused[] = {
        {ValueKind::Int64, "007"},
        {ValueKind::Int64, "-0"},
        {ValueKind::Int64, "+1"},
        {ValueKind::Int64, "9223372036854775808"},
        {ValueKind::Int64, ""},
        {ValueKind::Byte, "-1"},
        {ValueKind::Byte, "256"},
        {ValueKind::Double, "1e-05"},
        {ValueKind::Double, "1e+15"},
        {ValueKind::Double, "0.00001"},
        {ValueKind::Double, "1000000000000000"},
        {ValueKind::Double, "0.30000000000000004"},
        {ValueKind::Double, "1.0"},
        {ValueKind::Double, "NaN"},
        {ValueKind::Double, "-Infinity"},
        {ValueKind::Decimal, "-0.00"},
        {ValueKind::Decimal, "01.5"},
        {ValueKind::Decimal, ".5"},
        {ValueKind::Decimal, "1."},
        {ValueKind::Single, "1.5"},
        {ValueKind::String, "12"},
    };
    const ResultRow other = rows.AddRow(1);
    other.SetText(0, "before");
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        EXPECT_FALSE(other.SetNumberText(0, r.kind, r.text));
        EXPECT_EQ(other[0], DbValue("before"));
    }
}

// A narrow row (numbers, short texts, nulls) costs 9 bytes a cell.
TEST(ResultRowsTest, NarrowCellsCostNineBytes) {
    constexpr std::size_t kRows = 200000;
    ResultRows rows;
    for (std::size_t r = 0; r < kRows; ++r) {
        const ResultRow row = rows.AddRow(8);
        row.SetInt64(0, static_cast<std::int64_t>(r));
        row.SetDouble(1, static_cast<double>(r) / 7.0);
        row.SetText(2, "C012345");
        ASSERT_TRUE(row.SetNumberText(3, ValueKind::Int64, "123456"));
        // 4..7 stay null
    }
    EXPECT_LE(rows.MemoryBytes(), (kRows * 8 + (std::size_t{1} << 17)) * 9);
    EXPECT_EQ(rows[kRows - 1][0], DbValue(std::int64_t{kRows - 1}));
    EXPECT_TRUE(rows[kRows - 1][7].IsNull());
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

template <typename T>
constexpr bool kPointsLikeAPointer = requires(const T& r) { *r; } || requires(const T& r) { r.operator->(); };

// A row is a handle, neither a pointer nor a list of values: a copy of its
// values is asked for by name, and holds them as they were then.
TEST(ResultRowsTest, ARowsValuesAreACopyAskedForByName) {
    static_assert(!std::is_convertible_v<ResultRow, DbRow>);
    static_assert(!kPointsLikeAPointer<ResultRow>);
    ResultRows rows;
    const ResultRow row = rows.push_back({DbValue(1), DbValue(std::string(20, 'a'))});
    const DbRow before = row.Values();
    row.Set(1, DbValue(std::string("b")));
    EXPECT_EQ(before[1], DbValue(std::string(20, 'a')));
    EXPECT_TRUE(row == (DbRow{DbValue(1), DbValue(std::string("b"))}));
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

using tests::Filler;
using tests::kEdgeLengths;

DbValue Long(bool bytes, char tag, std::size_t n) {
    std::string text = Filler(tag, n);
    return bytes ? DbValue(Bytes(text.begin(), text.end())) : DbValue(std::move(text));
}

// Writes a row the way the engine readers do (the fast setters) or the way
// edits and hand-built rows do (whole values).
void Write(ResultRows& rows, const DbRow& values, bool fast) {
    if (!fast) {
        rows.push_back(values);
        return;
    }
    const ResultRow row = rows.AddRow(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const DbValue& v = values[i];
        if (const auto* s = v.TryGet<std::string>()) {
            row.SetText(i, *s);
        } else if (const auto* b = v.TryGet<Bytes>()) {
            row.SetBytes(i, b->data(), b->size());
        } else if (const auto* n = v.TryGet<std::int64_t>()) {
            row.SetInt64(i, *n);
        } else if (v.IsNull()) {
            row.SetNull(i);
        } else {
            row.Set(i, v);
        }
    }
}

// Every row of the store against the plain values, text read in place too.
void ExpectRows(const ResultRows& rows, const std::vector<DbRow>& expected) {
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(rows[r].size(), expected[r].size()) << "row " << r;
        for (std::size_t c = 0; c < expected[r].size(); ++c) {
            const DbValue back = rows[r][c];
            const DbValue& want = expected[r][c];
            EXPECT_EQ(back.Kind(), want.Kind()) << "row " << r << ", cell " << c;
            if (const auto* text = want.TryGet<std::string>()) {
                const auto view = rows[r].Cell(c).Text();
                EXPECT_TRUE(view && *view == *text) << "row " << r << ", cell " << c << ": " << text->size() << " bytes";
            } else if (const auto* bytes = want.TryGet<Bytes>()) {
                const auto* got = back.TryGet<Bytes>();
                EXPECT_TRUE(got && *got == *bytes) << "row " << r << ", cell " << c << ": " << bytes->size() << " bytes";
            } else {
                EXPECT_TRUE(Same(back, want)) << "row " << r << ", cell " << c;
            }
        }
    }
}

// A long value of each edge length, text and bytes, as the first long value
// of a result and as a later one, alone and among short cells, written both
// ways: it comes back exactly, and so does everything written around it.
TEST(ResultRowsTest, LongValuesAtEveryEdgeComeBackExactly) {
    for (const std::size_t n : kEdgeLengths) {
        for (const bool bytes : {false, true}) {
            for (const bool fast : {false, true}) {
                SCOPED_TRACE(std::to_string(n) + (bytes ? " bytes" : " text") + (fast ? ", fast setters" : ""));
                const struct {
                    const char* name;
                    std::vector<DbRow> rows;
                } cases[] = {
                    {"alone", {{Long(bytes, 'a', n)}}},
                    {"first, among short cells",
                     {{DbValue("ab"), Long(bytes, 'f', n), DbValue(std::int64_t{7}), DbValue(), Long(!bytes, 'g', n)},
                      {DbValue("cd"), Long(bytes, 'h', 20), DbValue(std::int64_t{8}), DbValue(), DbValue(Bytes(3, 1))}}},
                    {"after a 15-byte value", {{Long(bytes, 's', 15)}, {Long(bytes, 'l', n)}, {Long(!bytes, 'm', n)}}},
                    {"after a 20,000-byte value",
                     {{Long(!bytes, 'w', 20000), DbValue(std::int64_t{1})},
                      {Long(bytes, 'l', n), DbValue(std::int64_t{2})},
                      {Long(bytes, 'k', 16000), DbValue(std::int64_t{3})}}},
                };
                for (const auto& c : cases) {
                    SCOPED_TRACE(c.name);
                    ResultRows rows;
                    for (const DbRow& row : c.rows) {
                        Write(rows, row, fast);
                    }
                    ExpectRows(rows, c.rows);
                }
            }
        }
    }
}

// Every edge length one after another in one result, upwards and downwards,
// so each block boundary is met with a block partly used; then every cell is
// overwritten (an edit) with the value of another length.
TEST(ResultRowsTest, LongValuesOfEveryLengthShareOneResult) {
    for (const bool downwards : {false, true}) {
        SCOPED_TRACE(downwards ? "downwards" : "upwards");
        std::vector<std::size_t> lengths(std::begin(kEdgeLengths), std::end(kEdgeLengths));
        if (downwards) {
            std::reverse(lengths.begin(), lengths.end());
        }
        ResultRows rows;
        std::vector<DbRow> expected;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            expected.push_back({Long(i % 2 == 0, 'x', lengths[i]), DbValue("short"), Long(i % 2 != 0, 'y', lengths[i])});
            Write(rows, expected.back(), i % 3 == 0);
        }
        ExpectRows(rows, expected);
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            expected[i][0] = Long(true, 'e', lengths[lengths.size() - 1 - i]);
            rows[i].Set(0, expected[i][0]);
        }
        ExpectRows(rows, expected);
    }
}

// A value that needs more than the first text block costs about its own
// size, not a whole large block; small results stay small.
TEST(ResultRowsTest, AFirstLongValueCostsAboutItsOwnSize) {
    for (const std::size_t n : {std::size_t{20000}, std::size_t{200000}, std::size_t{300000}}) {
        ResultRows rows;
        rows.push_back({Long(false, 'a', n)});
        EXPECT_LT(rows.MemoryBytes(), 2 * n + 16384) << n;
        EXPECT_EQ(rows[0][0].Get<std::string>().size(), n);
    }
}

// Cells past the edges of the cell chunks: rows that straddle two chunks, a
// row wider than a chunk, the first chunk grown while rows are added, and
// rows of another width once many rows are there; a row's width is at most
// what the table of starts holds.
TEST(ResultRowsTest, RowsAcrossChunkEdgesKeepTheirCells) {
    struct Case {
        const char* name;
        std::size_t rows;
        std::size_t width;
    };
    const Case cases[] = {
        {"width 7 across 65,536-cell chunks", 10000, 7},
        {"one row wider than a chunk", 3, 70001},
        {"the first chunk grown from 256 cells", 300, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResultRows rows;
        std::vector<DbRow> expected;
        for (std::size_t r = 0; r < c.rows; ++r) {
            DbRow row(c.width);
            for (std::size_t i = 0; i < c.width; i += 1 + r % 5) {
                // Numbers in the cell, text in the cell or a block, decimals
                // in the side list.
                const std::size_t at = r * c.width + i;
                row[i] = i % 3 == 0   ? DbValue(static_cast<std::int64_t>(at))
                         : i % 3 == 1 ? DbValue(Filler('c', 10 + (r + i) % 20))
                                      : DbValue(*Decimal::Parse(std::to_string(at) + ".5"));
            }
            expected.push_back(row);
            Write(rows, row, r % 2 == 0);
        }
        // A short and a long row at the end: the list now needs its table of starts.
        expected.push_back({DbValue("x")});
        expected.push_back(DbRow(c.width + 1, DbValue(Filler('z', 30))));
        Write(rows, expected[expected.size() - 2], false);
        Write(rows, expected.back(), true);
        ExpectRows(rows, expected);
    }
    EXPECT_THROW(ResultRows().AddRow(std::size_t{1} << 32), util::ArgumentError);
}

// Empty text and bytes given without storage (a null pointer and no length)
// are stored as empty values.
TEST(ResultRowsTest, EmptyValuesWithoutStorage) {
    ResultRows rows;
    const ResultRow row = rows.AddRow(2);
    row.SetText(0, std::string_view());
    row.SetBytes(1, nullptr, 0);
    EXPECT_EQ(row[0], DbValue(std::string()));
    EXPECT_EQ(row[1], DbValue(Bytes()));
}

} // namespace
} // namespace dorvane::core::data
