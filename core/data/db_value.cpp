#include "core/data/db_value.hpp"

#include "core/util/errors.hpp"
#include "core/util/number_text.hpp"

#include <cmath>
#include <type_traits>

namespace dorvane::core::data {

namespace util = core::util;

std::string_view ToText(ValueKind kind) noexcept {
    switch (kind) {
    case ValueKind::Null:
        return "Null";
    case ValueKind::Boolean:
        return "Boolean";
    case ValueKind::SByte:
        return "SByte";
    case ValueKind::Byte:
        return "Byte";
    case ValueKind::Int16:
        return "Int16";
    case ValueKind::UInt16:
        return "UInt16";
    case ValueKind::Int32:
        return "Int32";
    case ValueKind::UInt32:
        return "UInt32";
    case ValueKind::Int64:
        return "Int64";
    case ValueKind::UInt64:
        return "UInt64";
    case ValueKind::Single:
        return "Single";
    case ValueKind::Double:
        return "Double";
    case ValueKind::Decimal:
        return "Decimal";
    case ValueKind::String:
        return "String";
    case ValueKind::Bytes:
        return "Bytes";
    case ValueKind::Guid:
        return "Guid";
    case ValueKind::DateTime:
        return "DateTime";
    case ValueKind::DateTimeOffset:
        return "DateTimeOffset";
    case ValueKind::TimeSpan:
        return "TimeSpan";
    case ValueKind::Object:
        return "Object";
    }
    return "Object";
}

namespace {

void Append2(std::string& out, int value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

void Append4(std::string& out, int value) {
    Append2(out, value / 100);
    Append2(out, value % 100);
}

std::string FormatCivil(const util::CivilTime& c) {
    std::string out;
    out.reserve(19);
    Append2(out, c.Month);
    out.push_back('/');
    Append2(out, c.Day);
    out.push_back('/');
    Append4(out, c.Year);
    out.push_back(' ');
    Append2(out, c.Hour);
    out.push_back(':');
    Append2(out, c.Minute);
    out.push_back(':');
    Append2(out, c.Second);
    return out;
}

} // namespace

std::string FormatInvariant(const util::DateTime& value) {
    return FormatCivil(value.ToCivil());
}

std::string FormatInvariant(const util::DateTimeOffset& value) {
    std::string out = FormatCivil(util::DateTime{value.Ticks}.ToCivil());
    const int offset = value.OffsetMinutes;
    const int magnitude = offset < 0 ? -offset : offset;
    out.push_back(' ');
    out.push_back(offset < 0 ? '-' : '+');
    Append2(out, magnitude / 60);
    out.push_back(':');
    Append2(out, magnitude % 60);
    return out;
}

std::string FormatInvariant(const util::TimeSpan& value) {
    std::string out;
    // The magnitude in unsigned arithmetic, so the smallest value works too.
    std::uint64_t ticks = static_cast<std::uint64_t>(value.Ticks);
    if (value.Ticks < 0) {
        out.push_back('-');
        ticks = ~ticks + 1;
    }
    const std::uint64_t day = static_cast<std::uint64_t>(util::kTicksPerDay);
    const std::uint64_t days = ticks / day;
    std::uint64_t rest = ticks % day;
    if (days != 0) {
        out += util::FormatUInt(days);
        out.push_back('.');
    }
    Append2(out, static_cast<int>(rest / util::kTicksPerHour));
    rest %= util::kTicksPerHour;
    out.push_back(':');
    Append2(out, static_cast<int>(rest / util::kTicksPerMinute));
    rest %= util::kTicksPerMinute;
    out.push_back(':');
    Append2(out, static_cast<int>(rest / util::kTicksPerSecond));
    rest %= util::kTicksPerSecond;
    if (rest != 0) {
        std::string fraction = util::FormatUInt(rest);
        out.push_back('.');
        out.append(7 - fraction.size(), '0');
        out += fraction;
    }
    return out;
}

std::string FormatHex(const Bytes& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 + value.size() * 2);
    out += "0x";
    for (const std::uint8_t b : value) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::string DbValue::ToString() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, float>) {
                return util::FormatSingle(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return util::FormatDouble(v);
            } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
                return util::FormatInt(v);
            } else if constexpr (std::is_integral_v<T>) {
                return util::FormatUInt(v);
            } else if constexpr (std::is_same_v<T, Decimal>) {
                return v.ToString();
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, Bytes>) {
                return FormatHex(v);
            } else if constexpr (std::is_same_v<T, util::Guid>) {
                return v.ToString();
            } else {
                return FormatInvariant(v);
            }
        },
        v_);
}

std::optional<double> DbValue::ToDouble() const noexcept {
    return std::visit(
        [](const auto& v) -> std::optional<double> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return std::nullopt;
            } else if constexpr (std::is_arithmetic_v<T>) {
                return static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, Decimal>) {
                return v.ToDouble();
            } else {
                return std::nullopt;
            }
        },
        v_);
}

void DbValue::ThrowWrongKind() const {
    throw util::InvalidOperationError("The value is of kind " + std::string(ToText(Kind())) + ".");
}

bool Same(const DbValue& a, const DbValue& b) noexcept {
    if (a.Kind() != b.Kind()) {
        return false;
    }
    return std::visit(
        [&b](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = *std::get_if<T>(&b.Value());
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_floating_point_v<T>) {
                // .NET's Equals: NaN equals NaN, and 0 equals -0.
                return x == y || (std::isnan(x) && std::isnan(y));
            } else {
                return x == y;
            }
        },
        a.Value());
}

} // namespace dorvane::core::data
