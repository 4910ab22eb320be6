/*
 * Translates between MySQL's text protocol and DbValue. FieldKind maps column metadata to a value
 * kind, and ParseValue uses that kind to parse one non-null cell. KeptTextKind marks the numeric
 * columns whose text may be kept as it came. TypeName reports the SQL type name, and Literal
 * renders a DbValue as SQL text. Parse failures throw InvalidDataError through Bad.
 */
#include "core/data/mariadb/mysql_values.hpp"

#include "core/data/server_value_text.hpp"
#include "core/util/errors.hpp"

#include <charconv>
#include <cmath>
#include <mysql.h>

namespace dorvane::core::data::mysql_detail {

namespace util = core::util;

namespace {

bool IsBinary(const FieldInfo& f) noexcept {
    return f.Charset == kBinaryCharset;
}

bool IsUnsigned(const FieldInfo& f) noexcept {
    return (f.Flags & UNSIGNED_FLAG) != 0;
}

// At most 64 characters of the offending text are quoted in the message.
[[noreturn]] void Bad(std::string_view type, std::string_view text) {
    throw util::InvalidDataError("The server sent '" + std::string(text.substr(0, 64)) +
                                 "', which is not a valid " + std::string(type) + " value.");
}

// The whole text must be consumed and the value must fit T. For std::int8_t, "300" fails as out of
// range and "12a" fails on the leftover 'a'. Empty text fails, and so does a leading '+', which
// from_chars does not accept.
template <typename T> T ParseNumber(std::string_view text, std::string_view type) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size() || ec != std::errc()) {
        Bad(type, text);
    }
    return value;
}

// Unlike ParseNumber, result_out_of_range is not treated as an error; trailing characters still
// are.
template <typename T> T ParseFloat(std::string_view text, std::string_view type) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        Bad(type, text);
    }
    return value;
}

// Bytes are read big-endian, so "\x01\x02" gives 0x0102 = 258. Empty data gives 0, and more than 8
// bytes cannot fit 64 bits.
std::uint64_t BitValue(std::string_view data) {
    if (data.size() > 8) {
        Bad("BIT", "(more than 64 bits)");
    }
    std::uint64_t v = 0;
    for (const char c : data) {
        v = v << 8 | static_cast<unsigned char>(c);
    }
    return v;
}

// Any non-empty text made only of zeros and date/time separators counts; empty text does not.
bool IsZeroDate(std::string_view text) {
    // "0000-00-00" and "0000-00-00 00:00:00[.000000]".
    for (const char c : text) {
        if (c != '0' && c != '-' && c != ':' && c != ' ' && c != '.') {
            return false;
        }
    }
    return !text.empty();
}

// With convert_zero a zero date becomes the minimum DateTime; without it, it is an error. The time
// part is optional and introduced by one space, and nothing may follow it. Text that scans but is
// not a real calendar date gets its own message.
DbValue ParseDateTime(std::string_view text, bool convert_zero) {
    if (IsZeroDate(text)) {
        if (convert_zero) {
            return DbValue(util::DateTime{util::DateTime::kMinTicks});
        }
        throw util::InvalidDataError("Unable to convert MySQL date/time value '" + std::string(text) +
                                     "' to DateTime: it is a zero date.");
    }
    TextScanner s(text);
    auto c = ScanDate(s);
    if (!c) {
        Bad("DATETIME", text);
    }
    if (s.Skip(' ') && !ScanClock(s, *c)) {
        Bad("DATETIME", text);
    }
    if (!s.AtEnd()) {
        Bad("DATETIME", text);
    }
    if (!util::DateTime::IsValidCivil(*c)) {
        throw util::InvalidDataError("Unable to convert MySQL date/time value '" + std::string(text) +
                                     "' to DateTime.");
    }
    return DbValue(util::DateTime::FromCivil(*c));
}

// "[-]HHH:mm:ss[.ffffff]", from -838:59:59 to 838:59:59.
DbValue ParseTime(std::string_view text) {
    TextScanner s(text);
    // The sign applies to the total, so "-00:00:01" is minus one second and "-01:30:00" is minus
    // 5400 seconds. Hours may take more than two digits, since TIME reaches 838 hours.
    const bool negative = s.Skip('-');
    const auto hours = s.ReadNumber(4);
    if (!hours || !s.Skip(':')) {
        Bad("TIME", text);
    }
    const auto minutes = s.ReadFixed(2);
    if (!minutes || !s.Skip(':')) {
        Bad("TIME", text);
    }
    const auto seconds = s.ReadFixed(2);
    if (!seconds) {
        Bad("TIME", text);
    }
    const std::int64_t fraction = s.ReadFraction();
    if (!s.AtEnd()) {
        Bad("TIME", text);
    }
    const std::int64_t ticks = *hours * util::kTicksPerHour + *minutes * util::kTicksPerMinute +
                               *seconds * util::kTicksPerSecond + fraction;
    return DbValue(util::TimeSpan{negative ? -ticks : ticks});
}

// The thresholds are by characters: up to 255 is TINY, up to 65535 plain, up to 16777215 MEDIUM,
// and anything larger LONG.
const char* BlobName(unsigned long chars, bool binary) {
    if (chars <= 255) {
        return binary ? "TINYBLOB" : "TINYTEXT";
    }
    if (chars <= 65535) {
        return binary ? "BLOB" : "TEXT";
    }
    if (chars <= 16777215) {
        return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    }
    return binary ? "LONGBLOB" : "LONGTEXT";
}

std::string QuotedDateTime(std::int64_t ticks) {
    return "'" + FormatServerDateTime(ticks, 6) + "'";
}

} // namespace

// A signed TINYINT of length 1 is read as Boolean, while an unsigned one stays Byte. BIT(1) is
// Boolean and any wider BIT is UInt64. String and blob types with the binary charset become Bytes.
// JSON, ENUM, SET and any unlisted type fall to String.
ValueKind FieldKind(const FieldInfo& f) noexcept {
    const bool u = IsUnsigned(f);
    switch (f.Type) {
    case MYSQL_TYPE_TINY:
        if (f.Length == 1 && !u) {
            return ValueKind::Boolean;
        }
        return u ? ValueKind::Byte : ValueKind::SByte;
    case MYSQL_TYPE_SHORT:
        return u ? ValueKind::UInt16 : ValueKind::Int16;
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
        return u ? ValueKind::UInt32 : ValueKind::Int32;
    case MYSQL_TYPE_LONGLONG:
        return u ? ValueKind::UInt64 : ValueKind::Int64;
    case MYSQL_TYPE_YEAR:
        return ValueKind::Int32;
    case MYSQL_TYPE_BIT:
        return f.Length == 1 ? ValueKind::Boolean : ValueKind::UInt64;
    case MYSQL_TYPE_FLOAT:
        return ValueKind::Single;
    case MYSQL_TYPE_DOUBLE:
        return ValueKind::Double;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return ValueKind::Decimal;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return ValueKind::DateTime;
    case MYSQL_TYPE_TIME:
        return ValueKind::TimeSpan;
    case MYSQL_TYPE_NULL:
        return ValueKind::Object;
    case MYSQL_TYPE_GEOMETRY:
        return ValueKind::Bytes;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return IsBinary(f) ? ValueKind::Bytes : ValueKind::String;
    default:
        return ValueKind::String;
    }
}

// Only integer, YEAR, DOUBLE and decimal columns qualify. A Boolean column gives Null, because its
// text "1" is not the bool the reader would return.
ValueKind KeptTextKind(const FieldInfo& f) noexcept {
    switch (f.Type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
        const ValueKind kind = FieldKind(f);
        return kind == ValueKind::Boolean ? ValueKind::Null : kind;
    }
    default:
        return ValueKind::Null;
    }
}

std::string TypeName(const FieldInfo& f) {
    const std::string sign = IsUnsigned(f) ? " UNSIGNED" : "";
    switch (f.Type) {
    case MYSQL_TYPE_TINY:
        return "TINYINT" + sign;
    case MYSQL_TYPE_SHORT:
        return "SMALLINT" + sign;
    case MYSQL_TYPE_INT24:
        return "MEDIUMINT" + sign;
    case MYSQL_TYPE_LONG:
        return "INT" + sign;
    case MYSQL_TYPE_LONGLONG:
        return "BIGINT" + sign;
    case MYSQL_TYPE_YEAR:
        return "YEAR";
    case MYSQL_TYPE_BIT:
        return "BIT";
    case MYSQL_TYPE_FLOAT:
        return "FLOAT";
    case MYSQL_TYPE_DOUBLE:
        return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return "DECIMAL" + sign;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return "DATE";
    case MYSQL_TYPE_DATETIME:
        return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP:
        return "TIMESTAMP";
    case MYSQL_TYPE_TIME:
        return "TIME";
    case MYSQL_TYPE_NULL:
        return "NULL";
    case MYSQL_TYPE_JSON:
        return "JSON";
    case MYSQL_TYPE_ENUM:
        return "ENUM";
    case MYSQL_TYPE_SET:
        return "SET";
    case MYSQL_TYPE_GEOMETRY:
        return "GEOMETRY";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
        return IsBinary(f) ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
        if ((f.Flags & ENUM_FLAG) != 0) {
            return "ENUM";
        }
        if ((f.Flags & SET_FLAG) != 0) {
            return "SET";
        }
        return IsBinary(f) ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        // The byte length is divided by the widest character to get a character count, with 0 read
        // as 1. A TEXT column in a 4-byte charset reports 262140 bytes, which gives 65535
        // characters and so "TEXT".
        return BlobName(f.Length / (f.MaxCharBytes == 0 ? 1 : f.MaxCharBytes), IsBinary(f));
    default:
        // Types with no name here report an empty string.
        return "";
    }
}

// Dispatches on FieldKind, so a TINYINT(1) cell is parsed as a 64-bit integer and any non-zero
// value is true ("2" gives true). A NULL-typed column has kind Object and lands in the default
// branch as a string.
DbValue ParseValue(const FieldInfo& f, std::string_view data, bool convert_zero_date_time) {
    switch (FieldKind(f)) {
    case ValueKind::Boolean:
        if (f.Type == MYSQL_TYPE_BIT) {
            return DbValue(BitValue(data) != 0);
        }
        return DbValue(ParseNumber<std::int64_t>(data, "TINYINT") != 0);
    case ValueKind::SByte:
        return DbValue(ParseNumber<std::int8_t>(data, "TINYINT"));
    case ValueKind::Byte:
        return DbValue(ParseNumber<std::uint8_t>(data, "TINYINT UNSIGNED"));
    case ValueKind::Int16:
        return DbValue(ParseNumber<std::int16_t>(data, "SMALLINT"));
    case ValueKind::UInt16:
        return DbValue(ParseNumber<std::uint16_t>(data, "SMALLINT UNSIGNED"));
    case ValueKind::Int32:
        return DbValue(ParseNumber<std::int32_t>(data, "INT"));
    case ValueKind::UInt32:
        return DbValue(ParseNumber<std::uint32_t>(data, "INT UNSIGNED"));
    case ValueKind::Int64:
        return DbValue(ParseNumber<std::int64_t>(data, "BIGINT"));
    case ValueKind::UInt64:
        if (f.Type == MYSQL_TYPE_BIT) {
            return DbValue(BitValue(data));
        }
        return DbValue(ParseNumber<std::uint64_t>(data, "BIGINT UNSIGNED"));
    case ValueKind::Single:
        return DbValue(ParseFloat<float>(data, "FLOAT"));
    case ValueKind::Double:
        return DbValue(ParseFloat<double>(data, "DOUBLE"));
    case ValueKind::Decimal:
        if (auto d = Decimal::Parse(data)) {
            return DbValue(std::move(*d));
        }
        // Bad does not return, so control never falls into the DateTime case.
        Bad("DECIMAL", data);
    case ValueKind::DateTime:
        return ParseDateTime(data, convert_zero_date_time);
    case ValueKind::TimeSpan:
        return ParseTime(data);
    case ValueKind::Bytes:
        return DbValue(Bytes(data.begin(), data.end()));
    default:
        return DbValue(std::string(data));
    }
}

// Text goes through escape_text between single quotes, bytes become a hex literal, and NaN or
// infinity is refused. Both date-time kinds are written with six fraction digits, and the last
// branch formats the Ticks of whatever alternative remains as a clock.
std::string Literal(const DbValue& value, const std::function<std::string(std::string_view)>& escape_text) {
    return std::visit(
        [&escape_text](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "NULL";
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "TRUE" : "FALSE";
            } else if constexpr (std::is_floating_point_v<T>) {
                if (!std::isfinite(v)) {
                    throw util::ArgumentError("MySQL has no value for NaN or infinity.");
                }
                return DbValue(v).ToString();
            } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, Decimal>) {
                return DbValue(v).ToString();
            } else if constexpr (std::is_same_v<T, std::string>) {
                return "'" + escape_text(v) + "'";
            } else if constexpr (std::is_same_v<T, Bytes>) {
                static constexpr char kHex[] = "0123456789ABCDEF";
                std::string out = "X'";
                // Two characters per byte, plus X and the two quotes; byte 0xA7 becomes "A7".
                out.reserve(v.size() * 2 + 3);
                for (const std::uint8_t b : v) {
                    out.push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 0xF]);
                }
                out.push_back('\'');
                return out;
            } else if constexpr (std::is_same_v<T, util::Guid>) {
                return "'" + v.ToString() + "'";
            } else if constexpr (std::is_same_v<T, util::DateTime>) {
                return QuotedDateTime(v.Ticks);
            } else if constexpr (std::is_same_v<T, util::DateTimeOffset>) {
                // MySQL date-times have no offset: the UTC instant.
                return QuotedDateTime(v.UtcTicks());
            } else {
                return "'" + FormatServerClock(v.Ticks, 6) + "'";
            }
        },
        value.Value());
}

} // namespace dorvane::core::data::mysql_detail
