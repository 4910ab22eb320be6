/*
 * Tests the ISO 8601 writer and reader for DateTime with the machine's local zone fixed at +05:30
 * by setting TZ around each test. The writer trims trailing fraction zeros and adds Z for Utc or
 * the local offset for Local, and every written text parses back to the same ticks and kind. The
 * reader also takes date-only and minute-only forms and turns an offset into local time; malformed
 * or out-of-range texts throw JsonError.
 */
#include "core/json/json_date.hpp"
#include "core/util/errors.hpp"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace dorvane::core::json;
namespace util = dorvane::core::util;
using util::DateTime;
using util::DateTimeKind;

namespace {

// The fraction counts 100-nanosecond ticks, seven digits per second.
DateTime At(int y, int mo, int d, int h, int mi, int s, std::int64_t fraction, DateTimeKind kind) {
    return DateTime::FromCivil({y, mo, d, h, mi, s, fraction}, kind);
}

// Local time is UTC+05:30 (no daylight saving) while a test runs.
class JsonDateTest : public testing::Test {
protected:
    void SetUp() override {
        // TZ is saved so TearDown can restore it and later tests see the zone they started with.
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
        }
        setenv("TZ", "IST-05:30", 1);
        tzset(); // glibc does not re-read TZ by itself
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            // With no TZ before the test, it is removed again rather than left at the test zone.
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

} // namespace

TEST_F(JsonDateTest, WrittenWithTrimmedFractionAndKindSuffix) {
    struct Case {
        DateTime value;
        const char* text;
    };
    // Trailing fraction zeros are trimmed: 5000000 ticks gives ".5" and 100 gives ".00001". Utc
    // adds Z, Local adds the machine's offset, and Unspecified adds nothing.
    const Case cases[] = {
        {At(2024, 1, 2, 3, 4, 5, 0, DateTimeKind::Utc), "2024-01-02T03:04:05Z"},
        {At(2024, 1, 2, 3, 4, 5, 1234567, DateTimeKind::Utc), "2024-01-02T03:04:05.1234567Z"},
        {At(2024, 1, 2, 3, 4, 5, 5000000, DateTimeKind::Utc), "2024-01-02T03:04:05.5Z"},
        {At(2024, 1, 2, 3, 4, 5, 100, DateTimeKind::Utc), "2024-01-02T03:04:05.00001Z"},
        {At(2024, 1, 2, 3, 4, 5, 0, DateTimeKind::Unspecified), "2024-01-02T03:04:05"},
        {At(2024, 1, 2, 3, 4, 5, 10, DateTimeKind::Local), "2024-01-02T03:04:05.000001+05:30"},
        {DateTime{0, DateTimeKind::Unspecified}, "0001-01-01T00:00:00"},
        {DateTime{DateTime::kMaxTicks, DateTimeKind::Utc}, "9999-12-31T23:59:59.9999999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatIsoDateTime(c.value), c.text);
        // And back: same instant, same kind.
        const DateTime back = ParseIsoDateTime(c.text);
        EXPECT_EQ(back.Ticks, c.value.Ticks) << c.text;
        EXPECT_EQ(back.Kind, c.value.Kind) << c.text;
    }
}

TEST_F(JsonDateTest, ReadForms) {
    struct Case {
        const char* text;
        DateTime expected;
    };
    // Missing time parts default to zero, and no suffix gives Unspecified.
    const Case cases[] = {
        {"2024-01-02", At(2024, 1, 2, 0, 0, 0, 0, DateTimeKind::Unspecified)},
        {"2024-01-02T03:04", At(2024, 1, 2, 3, 4, 0, 0, DateTimeKind::Unspecified)},
        {"2024-01-02T03:04Z", At(2024, 1, 2, 3, 4, 0, 0, DateTimeKind::Utc)},
        {"2024-01-02T03:04:05.1Z", At(2024, 1, 2, 3, 4, 5, 1000000, DateTimeKind::Utc)},
        // Digits beyond the seventh are cut, not rounded.
        {"2024-01-02T03:04:05.123456789Z", At(2024, 1, 2, 3, 4, 5, 1234567, DateTimeKind::Utc)},
        // An offset names an instant, kept as this machine's local time.
        {"2024-01-02T03:04:05+01:00", At(2024, 1, 2, 7, 34, 5, 0, DateTimeKind::Local)},
        {"2024-01-02T03:04:05-00:30", At(2024, 1, 2, 9, 4, 5, 0, DateTimeKind::Local)},
        {"2024-02-29T00:00:00Z", At(2024, 2, 29, 0, 0, 0, 0, DateTimeKind::Utc)},
    };
    for (const auto& c : cases) {
        const DateTime d = ParseIsoDateTime(c.text);
        EXPECT_EQ(d.Ticks, c.expected.Ticks) << c.text;
        EXPECT_EQ(d.Kind, c.expected.Kind) << c.text;
    }
}

TEST_F(JsonDateTest, MalformedTextsAreJsonErrors) {
    // Short fields, a missing or lowercase T or z, impossible dates, hour 24, minute 60, empty or
    // overlong fractions, offsets not written as ±hh:mm or too large, trailing space, year 0 and a
    // suffix on a date-only text all fail. An in-range text whose offset moves it past the ends
    // fails too: 0001-01-01T00:00:00+01:00 falls an hour before tick 0.
    for (const char* bad : {"",
                            "2024",
                            "2024-1-2",
                            "2024-01-02T",
                            "2024-01-02 03:04:05",
                            "2024-01-02t03:04:05",
                            "2024-02-30T00:00:00",
                            "2023-02-29",
                            "2024-13-01",
                            "2024-01-02T24:00:00",
                            "2024-01-02T03:60:00",
                            "2024-01-02T03:04:05.",
                            "2024-01-02T03:04:05.Z",
                            "2024-01-02T03:04:05.12345678901234567Z",
                            "2024-01-02T03:04:05z",
                            "2024-01-02T03:04:05+1:00",
                            "2024-01-02T03:04:05+0100",
                            "2024-01-02T03:04:05+15:00",
                            "2024-01-02T03:04:05Z ",
                            "0000-01-01T00:00:00",
                            "2024-01-02Z",
                            "0001-01-01T00:00:00+01:00",
                            "9999-12-31T23:59:59-01:00"}) {
        EXPECT_THROW(ParseIsoDateTime(bad), util::JsonError) << bad;
    }
}
