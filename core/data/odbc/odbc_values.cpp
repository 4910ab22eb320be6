#include "core/data/odbc/odbc_values.hpp"

#include "core/util/number_text.hpp"
#include "core/util/text.hpp"

#include <array>
#include <climits>
#include <cstring>
#include <type_traits>

namespace dorvane::core::data::odbc_detail {

namespace {

// Long values are fetched in pieces of this size.
constexpr std::size_t kChunk = 16 * 1024;

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Reads digits at text[pos] (at least min, at most max) into value.
bool Digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max, std::int64_t& value) {
    const std::size_t start = pos;
    value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && pos - start < max) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos - start >= min;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// ".fffffff" at pos, as ticks; more than seven digits are cut.
bool Fraction(std::string_view text, std::size_t& pos, std::int64_t& ticks) {
    ticks = 0;
    if (!Expect(text, pos, '.')) {
        return true;
    }
    int n = 0;
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) {
        if (n < 7) {
            ticks = ticks * 10 + (text[pos] - '0');
            ++n;
        }
        ++pos;
    }
    if (pos == start) {
        return false;
    }
    for (; n < 7; ++n) {
        ticks *= 10;
    }
    return true;
}

[[noreturn]] void ThrowStatementError(SQLHSTMT statement, const char* what) {
    throw ErrorOf(SQL_HANDLE_STMT, statement, what);
}

// A long text (SQL_C_CHAR, NUL-terminated pieces) or binary value; false for
// a database null.
bool GetLong(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type, std::string& out) {
    std::string chunk(kChunk, '\0');
    const bool text = c_type == SQL_C_CHAR;
    const std::size_t room = text ? kChunk - 1 : kChunk;
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            SQLGetData(statement, column, c_type, chunk.data(), static_cast<SQLLEN>(kChunk), &indicator);
        if (rc == SQL_NO_DATA) {
            return true;
        }
        if (!Ok(rc)) {
            ThrowStatementError(statement, "The value could not be read.");
        }
        if (indicator == SQL_NULL_DATA) {
            return false;
        }
        const bool more = rc == SQL_SUCCESS_WITH_INFO &&
                          (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(room));
        if (more) {
            out.append(chunk.data(), text ? strnlen(chunk.data(), room) : room);
            continue;
        }
        out.append(chunk.data(), static_cast<std::size_t>(indicator));
        return true;
    }
}

template <typename T> bool GetFixed(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type, T& value) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement, column, c_type, &value, sizeof(T), &indicator);
    if (!Ok(rc)) {
        ThrowStatementError(statement, "The value could not be read.");
    }
    return indicator != SQL_NULL_DATA;
}

// The integer in the column's kind; a driver that calls a column narrower
// than its values are still gets every value right, in a wider kind.
DbValue IntegerValue(std::int64_t v, ValueKind kind) {
    switch (kind) {
    case ValueKind::SByte:
        if (v >= INT8_MIN && v <= INT8_MAX) {
            return DbValue(static_cast<std::int8_t>(v));
        }
        break;
    case ValueKind::Byte:
        if (v >= 0 && v <= UINT8_MAX) {
            return DbValue(static_cast<std::uint8_t>(v));
        }
        break;
    case ValueKind::Int16:
        if (v >= INT16_MIN && v <= INT16_MAX) {
            return DbValue(static_cast<std::int16_t>(v));
        }
        break;
    case ValueKind::UInt16:
        if (v >= 0 && v <= UINT16_MAX) {
            return DbValue(static_cast<std::uint16_t>(v));
        }
        break;
    case ValueKind::Int32:
        if (v >= INT32_MIN && v <= INT32_MAX) {
            return DbValue(static_cast<std::int32_t>(v));
        }
        break;
    case ValueKind::UInt32:
        if (v >= 0 && v <= static_cast<std::int64_t>(UINT32_MAX)) {
            return DbValue(static_cast<std::uint32_t>(v));
        }
        break;
    case ValueKind::UInt64:
        if (v >= 0) {
            return DbValue(static_cast<std::uint64_t>(v));
        }
        break;
    default:
        break;
    }
    return DbValue(v);
}

std::string TwoDigits(int v) {
    std::string out(2, '0');
    out[0] = static_cast<char>('0' + v / 10 % 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out;
}

// "yyyy-MM-dd HH:mm:ss.fffffff", the form every driver reads.
std::string DateTimeText(std::int64_t ticks) {
    const util::CivilTime c = util::DateTime{ticks}.ToCivil();
    std::string fraction = std::to_string(c.FractionTicks);
    fraction.insert(0, 7 - fraction.size(), '0');
    return TwoDigits(c.Year / 100) + TwoDigits(c.Year % 100) + "-" + TwoDigits(c.Month) + "-" +
           TwoDigits(c.Day) + " " + TwoDigits(c.Hour) + ":" + TwoDigits(c.Minute) + ":" +
           TwoDigits(c.Second) + "." + fraction;
}

SQL_TIMESTAMP_STRUCT TimestampOf(std::int64_t ticks) {
    const util::CivilTime c = util::DateTime{ticks}.ToCivil();
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(c.Year);
    ts.month = static_cast<SQLUSMALLINT>(c.Month);
    ts.day = static_cast<SQLUSMALLINT>(c.Day);
    ts.hour = static_cast<SQLUSMALLINT>(c.Hour);
    ts.minute = static_cast<SQLUSMALLINT>(c.Minute);
    ts.second = static_cast<SQLUSMALLINT>(c.Second);
    ts.fraction = static_cast<SQLUINTEGER>(c.FractionTicks * 100);
    return ts;
}

} // namespace

ValueKind KindOfSqlType(SQLSMALLINT concise_type, bool is_unsigned) noexcept {
    switch (concise_type) {
    case SQL_BIT:
        return ValueKind::Boolean;
    case SQL_TINYINT:
        return is_unsigned ? ValueKind::Byte : ValueKind::SByte;
    case SQL_SMALLINT:
        return is_unsigned ? ValueKind::UInt16 : ValueKind::Int16;
    case SQL_INTEGER:
        return is_unsigned ? ValueKind::UInt32 : ValueKind::Int32;
    case SQL_BIGINT:
        return is_unsigned ? ValueKind::UInt64 : ValueKind::Int64;
    case SQL_REAL:
        return ValueKind::Single;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return ValueKind::Double;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return ValueKind::Decimal;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case kSsXml:
        return ValueKind::String;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return ValueKind::Bytes;
    case SQL_GUID:
        return ValueKind::Guid;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
    case SQL_TIMESTAMP:
        return ValueKind::DateTime;
    case kSsTimestampOffset:
        return ValueKind::DateTimeOffset;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSsTime2:
        return ValueKind::TimeSpan;
    default:
        // sql_variant, user-defined types, intervals and whatever a driver
        // invents: read as text, kind not known in advance.
        if (concise_type >= SQL_INTERVAL_YEAR && concise_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
            return ValueKind::String;
        }
        return ValueKind::Object;
    }
}

std::vector<ColumnInfo> DescribeColumns(SQLHSTMT statement, SQLSMALLINT count) {
    std::vector<ColumnInfo> columns(static_cast<std::size_t>(count));
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        ColumnInfo& c = columns[static_cast<std::size_t>(i - 1)];
        const auto column = static_cast<SQLUSMALLINT>(i);
        std::array<SQLWCHAR, 512> text{};
        SQLSMALLINT length = 0;
        SQLLEN number = 0;
        if (Ok(SQLColAttributeW(statement, column, SQL_DESC_LABEL, text.data(),
                                static_cast<SQLSMALLINT>(sizeof(text)), &length, nullptr))) {
            c.Name = FromWide(
                text.data(),
                std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), text.size() - 1));
        }
        if (c.Name.empty() &&
            Ok(SQLColAttributeW(statement, column, SQL_DESC_NAME, text.data(),
                                static_cast<SQLSMALLINT>(sizeof(text)), &length, nullptr))) {
            c.Name = FromWide(
                text.data(),
                std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), text.size() - 1));
        }
        if (Ok(SQLColAttributeW(statement, column, SQL_DESC_TYPE_NAME, text.data(),
                                static_cast<SQLSMALLINT>(sizeof(text)), &length, nullptr))) {
            c.TypeName = FromWide(
                text.data(),
                std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), text.size() - 1));
        }
        if (Ok(SQLColAttributeW(statement, column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &number))) {
            c.ConciseType = static_cast<SQLSMALLINT>(number);
        }
        number = SQL_FALSE;
        if (Ok(SQLColAttributeW(statement, column, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &number))) {
            c.Unsigned = number == SQL_TRUE;
        }
        c.Kind = KindOfSqlType(c.ConciseType, c.Unsigned);
    }
    return columns;
}

std::optional<DbValue> ReadCell(SQLHSTMT statement, SQLUSMALLINT column, const ColumnInfo& info,
                                std::string& error) {
    try {
        switch (info.Kind) {
        case ValueKind::Boolean: {
            unsigned char v = 0;
            return GetFixed(statement, column, SQL_C_BIT, v) ? DbValue(v != 0) : DbValue();
        }
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        case ValueKind::Int64: {
            SQLBIGINT v = 0;
            return GetFixed(statement, column, SQL_C_SBIGINT, v) ? IntegerValue(v, info.Kind) : DbValue();
        }
        case ValueKind::UInt64: {
            SQLUBIGINT v = 0;
            return GetFixed(statement, column, SQL_C_UBIGINT, v) ? DbValue(static_cast<std::uint64_t>(v))
                                                                 : DbValue();
        }
        case ValueKind::Single: {
            float v = 0;
            return GetFixed(statement, column, SQL_C_FLOAT, v) ? DbValue(v) : DbValue();
        }
        case ValueKind::Double: {
            double v = 0;
            return GetFixed(statement, column, SQL_C_DOUBLE, v) ? DbValue(v) : DbValue();
        }
        case ValueKind::DateTime: {
            SQL_TIMESTAMP_STRUCT ts{};
            if (!GetFixed(statement, column, SQL_C_TYPE_TIMESTAMP, ts)) {
                return DbValue();
            }
            if (ts.year == 0) {
                // MariaDB's zero date.
                return DbValue(util::DateTime{});
            }
            util::CivilTime c;
            c.Year = ts.year;
            c.Month = ts.month;
            c.Day = ts.day;
            c.Hour = ts.hour;
            c.Minute = ts.minute;
            c.Second = ts.second;
            c.FractionTicks = ts.fraction / 100;
            if (!util::DateTime::IsValidCivil(c)) {
                error = "The driver gave an invalid date.";
                return std::nullopt;
            }
            return DbValue(util::DateTime::FromCivil(c));
        }
        case ValueKind::Bytes: {
            std::string bytes;
            if (!GetLong(statement, column, SQL_C_BINARY, bytes)) {
                return DbValue();
            }
            return DbValue(Bytes(bytes.begin(), bytes.end()));
        }
        default:
            break;
        }
        std::string text;
        if (!GetLong(statement, column, SQL_C_CHAR, text)) {
            return DbValue();
        }
        // Typed text; a form we cannot read stays text rather than failing.
        switch (info.Kind) {
        case ValueKind::Decimal:
            if (auto d = Decimal::Parse(util::Trim(text))) {
                return DbValue(std::move(*d));
            }
            break;
        case ValueKind::Guid:
            if (auto g = util::Guid::Parse(util::Trim(text))) {
                return DbValue(*g);
            }
            break;
        case ValueKind::TimeSpan:
            if (auto t = ParseTimeText(util::Trim(text))) {
                return DbValue(*t);
            }
            break;
        case ValueKind::DateTimeOffset:
            if (auto t = ParseDateTimeOffsetText(util::Trim(text))) {
                return DbValue(*t);
            }
            break;
        default:
            break;
        }
        return DbValue(std::move(text));
    } catch (const util::DbException& e) {
        error = e.what();
        return std::nullopt;
    }
}

std::optional<util::TimeSpan> ParseTimeText(std::string_view text) noexcept {
    std::size_t pos = 0;
    const bool negative = Expect(text, pos, '-');
    std::int64_t first = 0;
    if (!Digits(text, pos, 1, 9, first)) {
        return std::nullopt;
    }
    std::int64_t days = 0;
    std::int64_t hours = first;
    if (Expect(text, pos, '.') || Expect(text, pos, ' ')) {
        days = first;
        if (!Digits(text, pos, 1, 2, hours)) {
            return std::nullopt;
        }
    }
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t fraction = 0;
    if (!Expect(text, pos, ':') || !Digits(text, pos, 2, 2, minutes) || !Expect(text, pos, ':') ||
        !Digits(text, pos, 2, 2, seconds) || !Fraction(text, pos, fraction) || pos != text.size() ||
        minutes > 59 || seconds > 59) {
        return std::nullopt;
    }
    const std::int64_t ticks = days * util::kTicksPerDay + hours * util::kTicksPerHour +
                               minutes * util::kTicksPerMinute + seconds * util::kTicksPerSecond + fraction;
    return util::TimeSpan{negative ? -ticks : ticks};
}

std::optional<util::DateTimeOffset> ParseDateTimeOffsetText(std::string_view text) noexcept {
    std::size_t pos = 0;
    std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, fraction = 0;
    if (!Digits(text, pos, 4, 4, y) || !Expect(text, pos, '-') || !Digits(text, pos, 2, 2, mo) ||
        !Expect(text, pos, '-') || !Digits(text, pos, 2, 2, d)) {
        return std::nullopt;
    }
    if (!Expect(text, pos, ' ') && !Expect(text, pos, 'T')) {
        return std::nullopt;
    }
    if (!Digits(text, pos, 2, 2, h) || !Expect(text, pos, ':') || !Digits(text, pos, 2, 2, mi) ||
        !Expect(text, pos, ':') || !Digits(text, pos, 2, 2, s) || !Fraction(text, pos, fraction)) {
        return std::nullopt;
    }
    Expect(text, pos, ' ');
    int offset = 0;
    if (Expect(text, pos, 'Z')) {
        offset = 0;
    } else {
        const bool minus = pos < text.size() && text[pos] == '-';
        if (!Expect(text, pos, '+') && !Expect(text, pos, '-')) {
            return std::nullopt;
        }
        std::int64_t oh = 0, om = 0;
        if (!Digits(text, pos, 2, 2, oh)) {
            return std::nullopt;
        }
        Expect(text, pos, ':');
        if (pos < text.size() && !Digits(text, pos, 2, 2, om)) {
            return std::nullopt;
        }
        if (oh > 14 || om > 59 || oh * 60 + om > 840) {
            return std::nullopt;
        }
        offset = static_cast<int>(oh * 60 + om) * (minus ? -1 : 1);
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    util::CivilTime c;
    c.Year = static_cast<int>(y);
    c.Month = static_cast<int>(mo);
    c.Day = static_cast<int>(d);
    c.Hour = static_cast<int>(h);
    c.Minute = static_cast<int>(mi);
    c.Second = static_cast<int>(s);
    c.FractionTicks = fraction;
    if (!util::DateTime::IsValidCivil(c)) {
        return std::nullopt;
    }
    return util::DateTimeOffset{util::DateTime::FromCivil(c).Ticks, offset};
}

// One bound parameter's storage. The driver reads it during the execution,
// so it never moves.
struct ParameterBuffers::Slot {
    std::string Text;
    SQLLEN Indicator = 0;
    SQLBIGINT Integer = 0;
    double Real = 0;
    float Single = 0;
    unsigned char Bit = 0;
    SQL_TIMESTAMP_STRUCT Timestamp{};
};

ParameterBuffers::ParameterBuffers() = default;
ParameterBuffers::~ParameterBuffers() = default;
ParameterBuffers::ParameterBuffers(ParameterBuffers&&) noexcept = default;
ParameterBuffers& ParameterBuffers::operator=(ParameterBuffers&&) noexcept = default;

void ParameterBuffers::Bind(SQLHSTMT statement, const std::vector<DbParameter>& parameters,
                            const std::vector<std::size_t>& order, TextParameterType text_type) {
    slots_.clear();
    slots_.reserve(order.size());
    for (std::size_t marker = 0; marker < order.size(); ++marker) {
        auto slot = std::make_unique<Slot>();
        Slot& s = *slot;
        const DbValue& value = parameters.at(order[marker]).Value;
        SQLSMALLINT c_type = SQL_C_CHAR;
        SQLSMALLINT sql_type = SQL_VARCHAR;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLPOINTER data = nullptr;
        SQLLEN length = 0;
        auto as_text = [&](std::string text, SQLSMALLINT type, SQLULEN column_size) {
            s.Text = std::move(text);
            c_type = SQL_C_CHAR;
            sql_type = type;
            size = std::max<SQLULEN>(1, column_size);
            data = s.Text.data();
            length = static_cast<SQLLEN>(s.Text.size());
            s.Indicator = static_cast<SQLLEN>(s.Text.size());
        };
        auto as_integer = [&](std::int64_t v, SQLSMALLINT type) {
            s.Integer = v;
            c_type = SQL_C_SBIGINT;
            sql_type = type;
            data = &s.Integer;
        };
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    as_text("", SQL_VARCHAR, 1);
                    s.Indicator = SQL_NULL_DATA;
                } else if constexpr (std::is_same_v<T, bool>) {
                    s.Bit = v ? 1 : 0;
                    c_type = SQL_C_BIT;
                    sql_type = SQL_BIT;
                    data = &s.Bit;
                } else if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t>) {
                    as_integer(v, SQL_SMALLINT);
                } else if constexpr (std::is_same_v<T, std::uint8_t>) {
                    as_integer(v, SQL_TINYINT);
                } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t>) {
                    as_integer(v, SQL_INTEGER);
                } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t>) {
                    as_integer(static_cast<std::int64_t>(v), SQL_BIGINT);
                } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                    if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
                        as_integer(static_cast<std::int64_t>(v), SQL_BIGINT);
                    } else {
                        // Beyond BIGINT: an exact number.
                        as_text(util::FormatUInt(v), SQL_DECIMAL, 20);
                    }
                } else if constexpr (std::is_same_v<T, float>) {
                    s.Single = v;
                    c_type = SQL_C_FLOAT;
                    sql_type = SQL_REAL;
                    data = &s.Single;
                } else if constexpr (std::is_same_v<T, double>) {
                    s.Real = v;
                    c_type = SQL_C_DOUBLE;
                    sql_type = SQL_DOUBLE;
                    data = &s.Real;
                } else if constexpr (std::is_same_v<T, Decimal>) {
                    const auto precision = static_cast<SQLULEN>(
                        std::max<std::size_t>(v.Digits().size(), static_cast<std::size_t>(v.Scale()) + 1));
                    as_text(v.ToString(), SQL_DECIMAL, precision);
                    digits = static_cast<SQLSMALLINT>(v.Scale());
                } else if constexpr (std::is_same_v<T, std::string>) {
                    if (text_type == TextParameterType::Wide) {
                        // The size is in UTF-16 units, as nvarchar(n) counts.
                        const std::size_t units = ToWide(v).size() - 1;
                        as_text(v, units > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, units);
                    } else {
                        as_text(v, v.size() > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR, v.size());
                    }
                } else if constexpr (std::is_same_v<T, Bytes>) {
                    s.Text.assign(v.begin(), v.end());
                    c_type = SQL_C_BINARY;
                    sql_type = v.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
                    size = std::max<SQLULEN>(1, v.size());
                    data = s.Text.data();
                    length = static_cast<SQLLEN>(v.size());
                    s.Indicator = length;
                } else if constexpr (std::is_same_v<T, util::Guid>) {
                    as_text(v.ToString(), SQL_GUID, 36);
                } else if constexpr (std::is_same_v<T, util::DateTime>) {
                    s.Timestamp = TimestampOf(v.Ticks);
                    c_type = SQL_C_TYPE_TIMESTAMP;
                    sql_type = SQL_TYPE_TIMESTAMP;
                    size = 27;
                    digits = 7;
                    data = &s.Timestamp;
                } else if constexpr (std::is_same_v<T, util::DateTimeOffset>) {
                    const int offset = v.OffsetMinutes < 0 ? -v.OffsetMinutes : v.OffsetMinutes;
                    as_text(DateTimeText(v.Ticks) + (v.OffsetMinutes < 0 ? " -" : " +") +
                                TwoDigits(offset / 60) + ":" + TwoDigits(offset % 60),
                            SQL_VARCHAR, 34);
                } else {
                    // A time span in its "c" form.
                    as_text(FormatInvariant(v), SQL_VARCHAR, 26);
                }
            },
            value.Value());
        const SQLRETURN rc =
            SQLBindParameter(statement, static_cast<SQLUSMALLINT>(marker + 1), SQL_PARAM_INPUT, c_type,
                             sql_type, size, digits, data, length, &s.Indicator);
        if (!Ok(rc)) {
            throw ErrorOf(SQL_HANDLE_STMT, statement, "The parameter could not be bound.");
        }
        slots_.push_back(std::move(slot));
    }
}

} // namespace dorvane::core::data::odbc_detail
