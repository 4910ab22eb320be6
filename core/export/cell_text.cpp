#include "core/export/cell_text.hpp"

#include "core/util/errors.hpp"
#include "core/util/number_text.hpp"
#include "core/util/text.hpp"

#include <array>
#include <cmath>
#include <charconv>
#include <type_traits>

namespace dorvane::core::exporting::detail {

namespace util = core::util;
using data::DbValue;
using data::ValueKind;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void Append2(std::string& out, int value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

void Append4(std::string& out, int value) {
    Append2(out, value / 100);
    Append2(out, value % 100);
}

// "yyyy-MM-dd HH:mm:ss" and, when there is one, "." with the fraction
// without trailing zeros (the "FFFFFFF" pattern).
void AppendDateTime(std::string& out, std::int64_t ticks) {
    const util::CivilTime c = util::DateTime{ticks}.ToCivil();
    Append4(out, c.Year);
    out.push_back('-');
    Append2(out, c.Month);
    out.push_back('-');
    Append2(out, c.Day);
    out.push_back(' ');
    Append2(out, c.Hour);
    out.push_back(':');
    Append2(out, c.Minute);
    out.push_back(':');
    Append2(out, c.Second);
    if (c.FractionTicks != 0) {
        std::array<char, 7> digits{};
        std::int64_t f = c.FractionTicks;
        for (int i = 6; i >= 0; --i) {
            digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + f % 10);
            f /= 10;
        }
        std::size_t n = digits.size();
        while (digits[n - 1] == '0') {
            --n;
        }
        out.push_back('.');
        out.append(digits.data(), n);
    }
}

void AppendDate(std::string& out, std::int64_t ticks) {
    const util::CivilTime c = util::DateTime{ticks}.ToCivil();
    Append4(out, c.Year);
    out.push_back('-');
    Append2(out, c.Month);
    out.push_back('-');
    Append2(out, c.Day);
}

template <typename T> void AppendInteger(std::string& out, T value) {
    std::array<char, 24> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
}

} // namespace

bool IsNumber(ValueKind kind) noexcept {
    return kind >= ValueKind::SByte && kind <= ValueKind::Decimal;
}

bool IsFinite(const DbValue& value) noexcept {
    if (const double* d = value.TryGet<double>()) {
        return std::isfinite(*d);
    }
    if (const float* f = value.TryGet<float>()) {
        return std::isfinite(*f);
    }
    return true;
}

void AppendText(std::string& out, const DbValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                // empty
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "True" : "False";
            } else if constexpr (std::is_integral_v<T>) {
                AppendInteger(out, v);
            } else if constexpr (std::is_same_v<T, float>) {
                out += util::FormatSingle(v);
            } else if constexpr (std::is_same_v<T, double>) {
                out += util::FormatDouble(v);
            } else if constexpr (std::is_same_v<T, data::Decimal>) {
                out += v.ToString();
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += v;
            } else if constexpr (std::is_same_v<T, data::Bytes>) {
                const std::size_t n = v.size() < kTextByteLimit ? v.size() : kTextByteLimit;
                out.reserve(out.size() + 2 + 2 * n);
                out += "0x";
                for (std::size_t i = 0; i < n; ++i) {
                    out.push_back(kHex[v[i] >> 4]);
                    out.push_back(kHex[v[i] & 15]);
                }
            } else if constexpr (std::is_same_v<T, util::Guid>) {
                out += v.ToString();
            } else if constexpr (std::is_same_v<T, util::DateTime>) {
                if (v.Ticks % util::kTicksPerDay == 0) {
                    AppendDate(out, v.Ticks);
                } else {
                    AppendDateTime(out, v.Ticks);
                }
            } else if constexpr (std::is_same_v<T, util::DateTimeOffset>) {
                AppendDateTime(out, v.Ticks);
                const int offset = v.OffsetMinutes;
                const int magnitude = offset < 0 ? -offset : offset;
                out.push_back(offset < 0 ? '-' : '+');
                Append2(out, magnitude / 60);
                out.push_back(':');
                Append2(out, magnitude % 60);
            } else {
                static_assert(std::is_same_v<T, util::TimeSpan>);
                out += data::FormatInvariant(v);
            }
        },
        value.Value());
}

std::string_view TextView(const DbValue& value, std::string& scratch) {
    if (const std::string* s = value.TryGet<std::string>()) {
        return *s;
    }
    scratch.clear();
    AppendText(scratch, value);
    return scratch;
}

std::string_view TextView(const data::CellView& cell, std::string& scratch) {
    // Text, and numbers kept as the text they came as, are written as held.
    if (const auto text = cell.InvariantText()) {
        return *text;
    }
    scratch.clear();
    AppendText(scratch, cell.Value());
    return scratch;
}

void AppendValidUtf8(std::string& out, std::string_view text) {
    if (util::IsValidUtf8(text)) {
        out.append(text);
    } else {
        out += util::SanitizeUtf8(text);
    }
}

void ThrowUnlessComplete(const data::ResultFeed& feed) {
    if (!feed.Complete()) {
        throw util::OperationCanceledError("The rows were not read to their end; nothing was exported.");
    }
}

data::ResultRow CheckedRow(const data::ResultRow& row, std::size_t index, std::size_t columns) {
    if (!row) {
        throw util::ArgumentError("Row " + std::to_string(index + 1) + " of the result is missing.",
                                  "result");
    }
    if (row.size() != columns) {
        throw util::ArgumentError("Row " + std::to_string(index + 1) + " holds " +
                                      std::to_string(row.size()) + " cells, but the result has " +
                                      std::to_string(columns) + " columns.",
                                  "result");
    }
    return row;
}

} // namespace dorvane::core::exporting::detail
