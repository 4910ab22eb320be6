/*
 * Converts PostgreSQL text-format field values into DbValue by type OID and turns DbValue
 * parameters back into the text, or for bytes binary, form the server reads. FieldKind and
 * KeptTextKind map an OID to a ValueKind, TypeName gives the SQL name from a fixed table, and
 * ParseValue dispatches each field text to a per-type parser built on TextScanner. Parsers throw
 * InvalidDataError through Bad for malformed text and OverflowError through OutOfRange when
 * well-formed text does not fit the target type; OIDs without a parser come back as the text
 * itself.
 */
#include "core/data/postgresql/postgresql_values.hpp"

#include "core/data/server_value_text.hpp"
#include "core/util/errors.hpp"
#include "core/util/number_text.hpp"

#include <charconv>
#include <cmath>
#include <libpq-fe.h>
#include <limits>
#include <memory>

namespace dorvane::core::data::postgresql_detail {

namespace util = core::util;

namespace {

// Built-in type OIDs (pg_type.dat); they never change between versions.
enum : Oid {
    kBool = 16,
    kBytea = 17,
    kChar = 18,
    kName = 19,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kOid = 26,
    kXid = 28,
    kJson = 114,
    kXml = 142,
    kFloat4 = 700,
    kFloat8 = 701,
    kMoney = 790,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kInterval = 1186,
    kTimeTz = 1266,
    kNumeric = 1700,
    kUuid = 2950,
    kJsonb = 3802,
};

// One row of the name table; Type is compared against the OID in TypeName.
struct NamedType {
    Oid Type;
    const char* Name;
};

// TypeName scans this in order and returns the first match, so an OID missing here yields an empty
// name.
constexpr NamedType kNames[] = {
    {16, "boolean"},
    {17, "bytea"},
    {18, "\"char\""},
    {19, "name"},
    {20, "bigint"},
    {21, "smallint"},
    {23, "integer"},
    {24, "regproc"},
    {25, "text"},
    {26, "oid"},
    {27, "tid"},
    {28, "xid"},
    {29, "cid"},
    {114, "json"},
    {142, "xml"},
    {194, "pg_node_tree"},
    {199, "json[]"},
    {600, "point"},
    {601, "lseg"},
    {602, "path"},
    {603, "box"},
    {604, "polygon"},
    {628, "line"},
    {650, "cidr"},
    {700, "real"},
    {701, "double precision"},
    {705, "unknown"},
    {718, "circle"},
    {774, "macaddr8"},
    {790, "money"},
    {829, "macaddr"},
    {869, "inet"},
    {1000, "boolean[]"},
    {1001, "bytea[]"},
    {1002, "\"char\"[]"},
    {1003, "name[]"},
    {1005, "smallint[]"},
    {1007, "integer[]"},
    {1009, "text[]"},
    {1014, "character[]"},
    {1015, "character varying[]"},
    {1016, "bigint[]"},
    {1021, "real[]"},
    {1022, "double precision[]"},
    {1028, "oid[]"},
    {1042, "character"},
    {1043, "character varying"},
    {1082, "date"},
    {1083, "time without time zone"},
    {1114, "timestamp without time zone"},
    {1115, "timestamp without time zone[]"},
    {1182, "date[]"},
    {1183, "time without time zone[]"},
    {1184, "timestamp with time zone"},
    {1185, "timestamp with time zone[]"},
    {1186, "interval"},
    {1187, "interval[]"},
    {1231, "numeric[]"},
    {1266, "time with time zone"},
    {1270, "time with time zone[]"},
    {1560, "bit"},
    {1562, "bit varying"},
    {1700, "numeric"},
    {1790, "refcursor"},
    {2205, "regclass"},
    {2206, "regtype"},
    {2249, "record"},
    {2275, "cstring"},
    {2278, "void"},
    {2950, "uuid"},
    {2951, "uuid[]"},
    {3220, "pg_lsn"},
    {3614, "tsvector"},
    {3615, "tsquery"},
    {3802, "jsonb"},
    {3807, "jsonb[]"},
    {3904, "int4range"},
    {3906, "numrange"},
    {3908, "tsrange"},
    {3910, "tstzrange"},
    {3912, "daterange"},
    {3926, "int8range"},
    {4072, "jsonpath"},
    {5069, "xid8"},
};

// The server's text is quoted into the message; bytea callers pass only its first 64 characters.
[[noreturn]] void Bad(std::string_view type, std::string_view text) {
    throw util::InvalidDataError("The server sent '" + std::string(text) + "', which is not a valid " +
                                 std::string(type) + " value.");
}

[[noreturn]] void OutOfRange(std::string_view text, std::string_view target) {
    throw util::OverflowError("The value '" + std::string(text) + "' is outside the range of " +
                              std::string(target) + ".");
}

// The whole text must be consumed, so "12x" or " 12" fails, and text beyond the range of T is
// rejected rather than clipped.
template <typename T> T ParseInteger(std::string_view text, std::string_view type) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        Bad(type, text);
    }
    return value;
}

// Only text that from_chars cannot take at all, or trailing characters, is rejected here; an
// out-of-range magnitude does not throw.
template <typename T> T ParseFloating(std::string_view text, std::string_view type) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        Bad(type, text);
    }
    return value;
}

// Spellings the server uses for special floating values; they are matched before number parsing.
std::optional<double> SpecialNumber(std::string_view text) {
    if (text == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (text == "Infinity") {
        return std::numeric_limits<double>::infinity();
    }
    if (text == "-Infinity") {
        return -std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

// NaN and the infinities become doubles because Decimal is not asked to hold them.
DbValue ParseNumeric(std::string_view text) {
    if (const auto special = SpecialNumber(text)) {
        return DbValue(*special);
    }
    auto d = Decimal::Parse(text);
    if (!d) {
        Bad("numeric", text);
    }
    return DbValue(std::move(*d));
}

// money is written by lc_monetary. The C and English forms ("$1,234.56",
// "-$1,234.56", "($0.50)") are read as decimals; any other layout stays
// text, since "1.234,56" read the English way would be a wrong number.
DbValue ParseMoney(std::string_view text) {
    // Any index past the end counts as not a digit, so lookahead like digit(i + 4) needs no bounds
    // check.
    auto digit = [&text](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    bool negative = false;
    std::size_t i = 0;
    // Everything before the first digit is prefix, such as a currency sign; a minus or an opening
    // parenthesis in it marks the value negative.
    while (i < text.size() && !digit(i)) {
        negative = negative || text[i] == '-' || text[i] == '(';
        ++i;
    }
    std::string plain;
    const std::size_t first = i;
    while (digit(i)) {
        plain.push_back(text[i++]);
    }
    if (i == first) {
        return DbValue(std::string(text));
    }
    // Thousands groups are taken only after a lead of at most three digits, each exactly three
    // digits long; for "-$1,234.56" this yields "1234", then ".56" below.
    if (i < text.size() && text[i] == ',' && i - first <= 3) {
        while (i < text.size() && text[i] == ',' && digit(i + 1) && digit(i + 2) && digit(i + 3) &&
               !digit(i + 4)) {
            plain.append(text.substr(i + 1, 3));
            i += 4;
        }
    }
    if (i < text.size() && text[i] == '.' && digit(i + 1)) {
        plain.push_back('.');
        ++i;
        while (digit(i)) {
            plain.push_back(text[i++]);
        }
    }
    // The suffix may hold only non-digits other than separators: "1.234,56" takes "1.234" and then
    // meets the comma here, so the text is kept as is.
    for (; i < text.size(); ++i) {
        if (digit(i) || text[i] == ',' || text[i] == '.') {
            return DbValue(std::string(text));
        }
        // A trailing minus or closing parenthesis also makes the value negative, so "($0.50)"
        // becomes -0.50.
        negative = negative || text[i] == '-' || text[i] == ')';
    }
    if (negative) {
        plain.insert(0, 1, '-');
    }
    if (auto d = Decimal::Parse(plain)) {
        return DbValue(std::move(*d));
    }
    return DbValue(std::string(text));
}

// The whole field text is taken only for the error message, cut to 64 characters.
std::uint8_t HexNibble(char c, std::string_view text) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    Bad("bytea", text.substr(0, 64));
}

Bytes ParseBytea(std::string_view text) {
    // Hex form: a backslash-x prefix then two digits per byte, so the total length must be even;
    // "\x0aff" has six characters and gives two bytes.
    if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
        if (text.size() % 2 != 0) {
            Bad("bytea", text.substr(0, 64));
        }
        Bytes out;
        out.reserve((text.size() - 2) / 2);
        for (std::size_t i = 2; i < text.size(); i += 2) {
            out.push_back(
                static_cast<std::uint8_t>(HexNibble(text[i], text) << 4 | HexNibble(text[i + 1], text)));
        }
        return out;
    }
    // bytea_output = escape: libpq knows that form.
    const std::string copy(text);
    // PQunescapeBytea needs a NUL-terminated string, hence the copy, and its buffer is released
    // with PQfreemem through the unique_ptr.
    std::size_t length = 0;
    std::unique_ptr<unsigned char, decltype(&PQfreemem)> raw(
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(copy.c_str()), &length), &PQfreemem);
    // A null buffer from libpq is reported as an allocation failure.
    if (!raw) {
        throw std::bad_alloc();
    }
    return Bytes(raw.get(), raw.get() + length);
}

// " BC" after a date or time stamp: before year 1, which no DateTime holds.
void RefuseBc(TextScanner& s, std::string_view text) {
    if (s.Skip(" BC")) {
        OutOfRange(text, "DateTime");
    }
}

// A civil date that DateTime cannot represent is reported as out of range rather than malformed.
std::int64_t ToTicks(const util::CivilTime& c, std::string_view text) {
    if (!util::DateTime::IsValidCivil(c)) {
        OutOfRange(text, "DateTime");
    }
    return util::DateTime::FromCivil(c).Ticks;
}

// "+05", "-03:30", "+05:53:28" (local mean time offsets have seconds).
std::optional<std::int64_t> ScanOffsetSeconds(TextScanner& s) {
    // The sign is required; without it there is no offset. Minutes and seconds are optional, each
    // two digits after a colon: "+05:53:28" gives 21208 seconds.
    const char sign = s.Peek();
    if (sign != '+' && sign != '-') {
        return std::nullopt;
    }
    s.Skip(sign);
    const auto h = s.ReadFixed(2);
    if (!h) {
        return std::nullopt;
    }
    std::int64_t seconds = *h * 3600LL;
    if (s.Skip(':')) {
        const auto m = s.ReadFixed(2);
        if (!m) {
            return std::nullopt;
        }
        seconds += *m * 60LL;
        if (s.Skip(':')) {
            const auto sec = s.ReadFixed(2);
            if (!sec) {
                return std::nullopt;
            }
            seconds += *sec;
        }
    }
    return sign == '-' ? -seconds : seconds;
}

DbValue ParseDate(std::string_view text) {
    // The server's infinities map to the smallest and largest DateTime.
    if (text == "infinity") {
        return DbValue(util::DateTime{util::DateTime::kMaxTicks});
    }
    if (text == "-infinity") {
        return DbValue(util::DateTime{util::DateTime::kMinTicks});
    }
    TextScanner s(text);
    const auto c = ScanDate(s);
    if (!c) {
        Bad("date", text);
    }
    RefuseBc(s, text);
    if (!s.AtEnd()) {
        Bad("date", text);
    }
    return DbValue(util::DateTime{ToTicks(*c, text)});
}

DbValue ParseTimestamp(std::string_view text, bool with_zone) {
    const util::DateTimeKind kind = with_zone ? util::DateTimeKind::Utc : util::DateTimeKind::Unspecified;
    if (text == "infinity") {
        return DbValue(util::DateTime{util::DateTime::kMaxTicks, kind});
    }
    if (text == "-infinity") {
        return DbValue(util::DateTime{util::DateTime::kMinTicks, kind});
    }
    const char* type = with_zone ? "timestamp with time zone" : "timestamp";
    TextScanner s(text);
    auto c = ScanDate(s);
    // The date and clock must be separated by one space, as in the server's ISO output style.
    if (!c || !s.Skip(' ') || !ScanClock(s, *c)) {
        Bad(type, text);
    }
    std::int64_t offset = 0;
    if (with_zone) {
        const auto seconds = ScanOffsetSeconds(s);
        if (!seconds) {
            Bad(type, text);
        }
        offset = *seconds * util::kTicksPerSecond;
    }
    RefuseBc(s, text);
    if (!s.AtEnd()) {
        Bad(type, text);
    }
    // The offset is subtracted to reach UTC: a clock of 12:00:00 with "+05" becomes 07:00:00 UTC.
    const std::int64_t ticks = ToTicks(*c, text) - offset;
    // Subtracting the offset can push a value near either end past the DateTime range, which is
    // checked again here.
    if (ticks < util::DateTime::kMinTicks || ticks > util::DateTime::kMaxTicks) {
        OutOfRange(text, "DateTime");
    }
    return DbValue(util::DateTime{ticks, kind});
}

// "HH:mm:ss[.ffffff]"; 24:00:00 is a valid time of day in PostgreSQL.
std::int64_t ScanTimeOfDay(TextScanner& s, std::string_view type, std::string_view text) {
    util::CivilTime c;
    // 24:00:00 bypasses ScanClock's range checks and becomes one full day of ticks plus any
    // fraction.
    const bool midnight = s.Rest().substr(0, 8) == "24:00:00";
    if (midnight) {
        s.Skip("24:00:00");
        c.FractionTicks = s.ReadFraction();
        return util::kTicksPerDay + c.FractionTicks;
    }
    // ScanClock alone does not bound the fields, so hour, minute and second are checked here.
    if (!ScanClock(s, c) || c.Hour > 23 || c.Minute > 59 || c.Second > 59) {
        Bad(type, text);
    }
    return c.Hour * util::kTicksPerHour + c.Minute * util::kTicksPerMinute +
           c.Second * util::kTicksPerSecond + c.FractionTicks;
}

DbValue ParseTime(std::string_view text) {
    TextScanner s(text);
    const std::int64_t ticks = ScanTimeOfDay(s, "time", text);
    // Anything after the time, such as an offset, makes plain time text invalid.
    if (!s.AtEnd()) {
        Bad("time", text);
    }
    return DbValue(util::TimeSpan{ticks});
}

// As a date-time with offset on 0001-01-02, so that an offset east of UTC
// still gives an instant within range.
DbValue ParseTimeTz(std::string_view text) {
    TextScanner s(text);
    const std::int64_t ticks = ScanTimeOfDay(s, "time with time zone", text);
    const auto seconds = ScanOffsetSeconds(s);
    if (!seconds || !s.AtEnd()) {
        Bad("time with time zone", text);
    }
    util::DateTimeOffset v;
    // One day is added so the value sits on 0001-01-02 rather than at tick zero.
    v.Ticks = util::kTicksPerDay + ticks;
    // Offsets of whole minutes only; PostgreSQL allows seconds, which are
    // rounded away here as a DateTimeOffset cannot hold them.
    v.OffsetMinutes = static_cast<std::int32_t>(*seconds / 60);
    return DbValue(v);
}

// Adds count times unit to total; false when either the multiplication or the addition overflows
// int64.
bool AddChecked(std::int64_t& total, std::int64_t count, std::int64_t unit) {
    std::int64_t part = 0;
    return !__builtin_mul_overflow(count, unit, &part) && !__builtin_add_overflow(total, part, &total);
}

// IntervalStyle=postgres: "1 year 2 mons -3 days +04:05:06.5", "00:00:00",
// "-00:00:01". A month counts 30 days, a year 12 months.
DbValue ParseInterval(std::string_view text) {
    TextScanner s(text);
    std::int64_t ticks = 0;
    bool any = false;
    for (;;) {
        s.SkipBlanks();
        if (s.AtEnd()) {
            break;
        }
        bool negative = false;
        // Each part carries its own sign, so "1 day -02:00:00" is a day minus two hours.
        if (s.Skip('-')) {
            negative = true;
        } else {
            s.Skip('+');
        }
        // The scanner is copied so that, when a colon follows, the number can be read again as the
        // hours of a clock part.
        TextScanner number_start = s;
        const auto number = s.ReadNumber();
        if (!number) {
            Bad("interval", text);
        }
        if (s.Peek() == ':') {
            // The clock part: hours may pass 24.
            s = number_start;
            const auto hours = s.ReadNumber();
            if (!hours || !s.Skip(':')) {
                Bad("interval", text);
            }
            const auto m = s.ReadFixed(2);
            if (!m || !s.Skip(':')) {
                Bad("interval", text);
            }
            const auto sec = s.ReadFixed(2);
            if (!sec) {
                Bad("interval", text);
            }
            const std::int64_t fraction = s.ReadFraction();
            std::int64_t part = 0;
            // The clock part is summed unsigned first and its sign applied once, so "-00:00:01"
            // subtracts one second.
            if (!AddChecked(part, *hours, util::kTicksPerHour) ||
                !AddChecked(part, *m * 60LL + *sec, util::kTicksPerSecond) ||
                !AddChecked(part, fraction, 1)) {
                OutOfRange(text, "TimeSpan");
            }
            if (!AddChecked(ticks, negative ? -1 : 1, part)) {
                OutOfRange(text, "TimeSpan");
            }
            any = true;
            continue;
        }
        s.SkipBlanks();
        std::int64_t unit = 0;
        // The plural forms are tried first so that "years" is not read as "year" followed by a
        // stray "s".
        if (s.Skip("years") || s.Skip("year")) {
            unit = 360 * util::kTicksPerDay;
        } else if (s.Skip("mons") || s.Skip("mon")) {
            unit = 30 * util::kTicksPerDay;
        } else if (s.Skip("days") || s.Skip("day")) {
            unit = util::kTicksPerDay;
        } else {
            Bad("interval", text);
        }
        if (!AddChecked(ticks, negative ? -*number : *number, unit)) {
            OutOfRange(text, "TimeSpan");
        }
        any = true;
    }
    // Text with no part at all, such as an empty string, is rejected.
    if (!any) {
        Bad("interval", text);
    }
    return DbValue(util::TimeSpan{ticks});
}

// Writes the last two decimal digits of v; callers pass values below 100.
void AppendTwo(std::string& out, std::int64_t v) {
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// Formats an offset as sign, two-digit hours, colon, two-digit minutes: -330 becomes "-05:30".
std::string OffsetText(std::int32_t minutes) {
    std::string out(1, minutes < 0 ? '-' : '+');
    const std::int32_t m = minutes < 0 ? -minutes : minutes;
    AppendTwo(out, m / 60);
    out.push_back(':');
    AppendTwo(out, m % 60);
    return out;
}

// "[-]d days HH:mm:ss.fffffff", which interval and (without days) time read.
std::string IntervalText(std::int64_t ticks) {
    std::string out;
    // Negation is done on the unsigned value so that the most negative tick count does not
    // overflow.
    std::uint64_t magnitude = static_cast<std::uint64_t>(ticks);
    const bool negative = ticks < 0;
    if (negative) {
        magnitude = ~magnitude + 1;
    }
    const std::uint64_t days = magnitude / util::kTicksPerDay;
    const std::uint64_t rest = magnitude % util::kTicksPerDay;
    // Both the day count and the clock carry the minus sign because the server reads each part of
    // an interval with its own sign; -(1 day + 1 hour) gives "-1 days -" followed by the one-hour
    // clock.
    if (days > 0) {
        out += negative ? "-" : "";
        out += std::to_string(days);
        out += " days ";
    }
    out += (negative ? "-" : "") + FormatServerClock(static_cast<std::int64_t>(rest), 7);
    return out;
}

} // namespace

// OIDs without an entry here, including json, text and unknown ones, are reported as strings.
ValueKind FieldKind(Oid type) noexcept {
    switch (type) {
    case kBool:
        return ValueKind::Boolean;
    case kBytea:
        return ValueKind::Bytes;
    case kInt8:
        return ValueKind::Int64;
    case kInt2:
        return ValueKind::Int16;
    case kInt4:
        return ValueKind::Int32;
    case kOid:
    case kXid:
        return ValueKind::UInt32;
    case kFloat4:
        return ValueKind::Single;
    case kFloat8:
        return ValueKind::Double;
    case kMoney:
    case kNumeric:
        return ValueKind::Decimal;
    case kDate:
    case kTimestamp:
    case kTimestampTz:
        return ValueKind::DateTime;
    case kTime:
    case kInterval:
        return ValueKind::TimeSpan;
    case kTimeTz:
        return ValueKind::DateTimeOffset;
    case kUuid:
        return ValueKind::Guid;
    default:
        return ValueKind::String;
    }
}

// Only the integer, oid, xid, double and numeric OIDs map to their field kind; every other OID
// returns Null.
ValueKind KeptTextKind(Oid type) noexcept {
    switch (type) {
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid:
    case kXid:
    case kFloat8:
    case kNumeric:
        return FieldKind(type);
    default:
        return ValueKind::Null;
    }
}

std::string TypeName(Oid type) {
    for (const auto& entry : kNames) {
        if (entry.Type == type) {
            return entry.Name;
        }
    }
    return {};
}

// Exposed on its own so callers can parse double precision text outside ParseValue.
double ParseFloat8(std::string_view text) {
    return ParseFloating<double>(text, "double precision");
}

DbValue ParseValue(Oid type, std::string_view text) {
    switch (type) {
    case kBool:
        // Only "t" and "f" are accepted, the forms the server sends for boolean.
        if (text == "t") {
            return DbValue(true);
        }
        if (text == "f") {
            return DbValue(false);
        }
        Bad("boolean", text);
    case kBytea:
        return DbValue(ParseBytea(text));
    case kInt8:
        return DbValue(ParseInteger<std::int64_t>(text, "bigint"));
    case kInt2:
        return DbValue(ParseInteger<std::int16_t>(text, "smallint"));
    case kInt4:
        return DbValue(ParseInteger<std::int32_t>(text, "integer"));
    case kOid:
    case kXid:
        // xid shares the unsigned 32-bit parse and the "oid" name in error messages.
        return DbValue(ParseInteger<std::uint32_t>(text, "oid"));
    case kFloat4:
        return DbValue(ParseFloating<float>(text, "real"));
    case kFloat8:
        return DbValue(ParseFloat8(text));
    case kNumeric:
        return ParseNumeric(text);
    case kMoney:
        return ParseMoney(text);
    case kDate:
        return ParseDate(text);
    case kTimestamp:
        return ParseTimestamp(text, false);
    case kTimestampTz:
        return ParseTimestamp(text, true);
    case kTime:
        return ParseTime(text);
    case kTimeTz:
        return ParseTimeTz(text);
    case kInterval:
        return ParseInterval(text);
    case kUuid:
        if (const auto g = util::Guid::Parse(text)) {
            return DbValue(*g);
        }
        Bad("uuid", text);
    default:
        // Unparsed types, json and uuid-free text among them, are returned as the server's text
        // unchanged.
        return DbValue(std::string(text));
    }
}

WireParameter ToWire(const DbValue& value) {
    WireParameter p;
    std::visit(
        [&p](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The empty alternative becomes a NULL parameter.
            if constexpr (std::is_same_v<T, std::monostate>) {
                p.IsNull = true;
            } else if constexpr (std::is_same_v<T, bool>) {
                p.Data = v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Text parameters end at their first NUL in libpq, and the
                // server refuses U+0000 in text anyway: say so instead of
                // sending a shortened value.
                if (v.find('\0') != std::string::npos) {
                    throw util::ArgumentError("A PostgreSQL text value cannot contain the character U+0000.");
                }
                p.Data = v;
            } else if constexpr (std::is_same_v<T, Bytes>) {
                // Bytes are sent in binary with the bytea type set, so no escaping is needed;
                // every other value goes as text.
                p.Data.assign(v.begin(), v.end());
                p.Type = kBytea;
                p.Format = 1;
            } else if constexpr (std::is_same_v<T, util::DateTime>) {
                p.Data = FormatServerDateTime(v.Ticks, 7);
                // Read as an instant by timestamptz; timestamp ignores a zone.
                if (v.Kind == util::DateTimeKind::Utc) {
                    p.Data += "+00";
                }
            } else if constexpr (std::is_same_v<T, util::DateTimeOffset>) {
                p.Data = FormatServerDateTime(v.Ticks, 7) + OffsetText(v.OffsetMinutes);
            } else if constexpr (std::is_same_v<T, util::TimeSpan>) {
                // The same layout is read by interval and, when there are no days, by time.
                p.Data = IntervalText(v.Ticks);
            } else {
                // Numbers (shortest round-trip, "NaN", "Infinity"), exact
                // decimals, GUIDs.
                p.Data = DbValue(v).ToString();
            }
        },
        value.Value());
    return p;
}

} // namespace dorvane::core::data::postgresql_detail
