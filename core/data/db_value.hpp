#pragma once
// The value of one result cell or command parameter, with .NET-compatible
// invariant text and equality. Never formats through the C locale.

#include "core/data/decimal.hpp"
#include "core/util/date_time.hpp"
#include "core/util/guid.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorvane::core::data {

// What a value holds. The order of the stored kinds is the order of the
// alternatives of DbValue; Object is the field type of a column whose values
// the client cannot tell in advance.
enum class ValueKind : std::uint8_t {
    Null = 0,
    Boolean,
    SByte,
    Byte,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Single,
    Double,
    Decimal,
    String,
    Bytes,
    Guid,
    DateTime,
    DateTimeOffset,
    TimeSpan,
    Object,
};

// The kind's name ("Int64", "DateTimeOffset").
std::string_view ToText(ValueKind kind) noexcept;

using Bytes = std::vector<std::uint8_t>;

class DbValue {
public:
    using Storage =
        std::variant<std::monostate, bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                     std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float, double, Decimal,
                     std::string, Bytes, util::Guid, util::DateTime, util::DateTimeOffset, util::TimeSpan>;

    // The null value (also the database null).
    DbValue() noexcept = default;
    DbValue(std::nullptr_t) noexcept {}
    DbValue(bool v) : v_(v) {}
    DbValue(std::int8_t v) : v_(v) {}
    DbValue(std::uint8_t v) : v_(v) {}
    DbValue(std::int16_t v) : v_(v) {}
    DbValue(std::uint16_t v) : v_(v) {}
    DbValue(std::int32_t v) : v_(v) {}
    DbValue(std::uint32_t v) : v_(v) {}
    DbValue(long v) : v_(static_cast<std::int64_t>(v)) {}
    DbValue(unsigned long v) : v_(static_cast<std::uint64_t>(v)) {}
    DbValue(long long v) : v_(static_cast<std::int64_t>(v)) {}
    DbValue(unsigned long long v) : v_(static_cast<std::uint64_t>(v)) {}
    DbValue(float v) : v_(v) {}
    DbValue(double v) : v_(v) {}
    DbValue(Decimal v) : v_(std::move(v)) {}
    DbValue(std::string v) : v_(std::move(v)) {}
    DbValue(std::string_view v) : v_(std::string(v)) {}
    DbValue(const char* v) : v_(std::string(v)) {}
    DbValue(Bytes v) : v_(std::move(v)) {}
    DbValue(util::Guid v) : v_(v) {}
    DbValue(util::DateTime v) : v_(v) {}
    DbValue(util::DateTimeOffset v) : v_(v) {}
    DbValue(util::TimeSpan v) : v_(v) {}
    // A plain char is neither a number nor a text here.
    DbValue(char) = delete;

    ValueKind Kind() const noexcept { return static_cast<ValueKind>(v_.index()); }
    bool IsNull() const noexcept { return v_.index() == 0; }
    const Storage& Value() const noexcept { return v_; }

    // The stored value when it is of type T, else null.
    template <typename T> const T* TryGet() const noexcept { return std::get_if<T>(&v_); }
    // The stored value; InvalidOperationError when it is of another kind.
    template <typename T> const T& Get() const {
        if (const T* p = std::get_if<T>(&v_)) {
            return *p;
        }
        ThrowWrongKind();
    }

    // Invariant text as .NET's invariant culture writes it: "" for null,
    // "True"/"False", shortest round-trip floating point ("1E+15", "1E-05",
    // "NaN"), decimals with their scale, the lower-case "D" form of a GUID,
    // "MM/dd/yyyy HH:mm:ss" for date-times (" zzz" added with an offset), the
    // "c" form of time spans, and "0x" with upper-case hex digits for bytes.
    std::string ToString() const;

    // The number as a double for the numeric kinds; nullopt for the others.
    std::optional<double> ToDouble() const noexcept;

private:
    [[noreturn]] void ThrowWrongKind() const;
    Storage v_;
};

// .NET value equality: the kinds must match; NaN equals NaN; decimals compare
// by value (1.50 equals 1.5); date-times by their ticks (the kind is ignored);
// date-times with offset by their UTC instant; bytes by content; two nulls
// are equal.
bool Same(const DbValue& a, const DbValue& b) noexcept;
inline bool operator==(const DbValue& a, const DbValue& b) noexcept {
    return Same(a, b);
}

// Result rows have identity: editing tracks them by pointer and the grid
// shows the same objects.
using DbRow = std::vector<DbValue>;
using DbRowPtr = std::shared_ptr<DbRow>;

// Text forms shared by the value model and the clients.
// "MM/dd/yyyy HH:mm:ss" (the invariant general pattern).
std::string FormatInvariant(const util::DateTime& value);
// "MM/dd/yyyy HH:mm:ss +hh:mm".
std::string FormatInvariant(const util::DateTimeOffset& value);
// The "c" form: [-][d.]hh:mm:ss[.fffffff].
std::string FormatInvariant(const util::TimeSpan& value);
// "0x" and two upper-case hex digits per byte.
std::string FormatHex(const Bytes& value);

} // namespace dorvane::core::data
