#include "core/data/result_cell_codec.hpp"

#include "core/data/number_text_form.hpp"

#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

namespace dorvane::core::data::result_detail {

namespace {

enum class Form : std::uint8_t { Scalar = 0, Inline = 1, Record = 2, Overflow = 3 };

constexpr std::size_t kInlineBytes = 7;
// Date-time ticks run up to 3.2E+18, below 2^62: the kind fits above them.
constexpr std::uint64_t kTicksMask = (std::uint64_t{1} << 62) - 1;

constexpr std::uint8_t Tag(Form form, ValueKind kind) noexcept {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(form) << 5 | static_cast<std::uint8_t>(kind));
}

Form FormOf(CellRef cell) noexcept {
    return static_cast<Form>(*cell.Tag >> 5);
}

std::uint64_t Payload(CellRef cell) noexcept {
    std::uint64_t v;
    std::memcpy(&v, cell.Payload, 8);
    return v;
}

void Put(CellRef cell, Form form, ValueKind kind, std::uint64_t payload) noexcept {
    std::memcpy(cell.Payload, &payload, 8);
    *cell.Tag = Tag(form, kind);
}

template <typename T> std::uint64_t Bits(T value) noexcept {
    static_assert(sizeof(T) <= 8);
    std::uint64_t v = 0;
    std::memcpy(&v, &value, sizeof(T));
    return v;
}

template <typename T> T FromBits(std::uint64_t v) noexcept {
    T value;
    std::memcpy(&value, &v, sizeof(T));
    return value;
}

} // namespace

std::optional<std::string_view> CellCodec::Held(CellRef cell) noexcept {
    switch (FormOf(cell)) {
    case Form::Inline:
        return std::string_view(reinterpret_cast<const char*>(cell.Payload), cell.Payload[7]);
    case Form::Record: {
        const auto* p = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(Payload(cell)));
        std::size_t size = 0;
        for (int shift = 0;; shift += 7) {
            const unsigned char byte = *p++;
            size |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        return std::string_view(reinterpret_cast<const char*>(p), size);
    }
    default:
        return std::nullopt;
    }
}

DbValue CellCodec::Decode(CellRef cell) const {
    const ValueKind kind = Kind(cell);
    const std::uint64_t v = Payload(cell);
    switch (FormOf(cell)) {
    case Form::Inline:
    case Form::Record: {
        const std::string_view held = *Held(cell);
        if (kind == ValueKind::String) {
            return DbValue(std::string(held));
        }
        if (kind == ValueKind::Bytes) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(held.data());
            return DbValue(Bytes(p, p + held.size()));
        }
        return ParseInvariantNumber(kind, held);
    }
    case Form::Overflow:
        return overflow_.At(v);
    case Form::Scalar:
        break;
    }
    switch (kind) {
    case ValueKind::Boolean:
        return DbValue(v != 0);
    case ValueKind::SByte:
        return DbValue(FromBits<std::int8_t>(v));
    case ValueKind::Byte:
        return DbValue(FromBits<std::uint8_t>(v));
    case ValueKind::Int16:
        return DbValue(FromBits<std::int16_t>(v));
    case ValueKind::UInt16:
        return DbValue(FromBits<std::uint16_t>(v));
    case ValueKind::Int32:
        return DbValue(FromBits<std::int32_t>(v));
    case ValueKind::UInt32:
        return DbValue(FromBits<std::uint32_t>(v));
    case ValueKind::Int64:
        return DbValue(FromBits<std::int64_t>(v));
    case ValueKind::UInt64:
        return DbValue(v);
    case ValueKind::Single:
        return DbValue(FromBits<float>(v));
    case ValueKind::Double:
        return DbValue(FromBits<double>(v));
    case ValueKind::DateTime:
        return DbValue(util::DateTime{static_cast<std::int64_t>(v & kTicksMask),
                                      static_cast<util::DateTimeKind>(v >> 62)});
    case ValueKind::TimeSpan:
        return DbValue(util::TimeSpan{FromBits<std::int64_t>(v)});
    default:
        return DbValue();
    }
}

void CellCodec::Encode(CellRef cell, const DbValue& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                SetNull(cell);
            } else if constexpr (std::is_same_v<T, std::string>) {
                SetHeld(cell, ValueKind::String, v.data(), v.size());
            } else if constexpr (std::is_same_v<T, Bytes>) {
                SetHeld(cell, ValueKind::Bytes, v.data(), v.size());
            } else if constexpr (std::is_same_v<T, util::DateTime>) {
                if (v.Ticks >= 0 && static_cast<std::uint64_t>(v.Ticks) <= kTicksMask) {
                    Put(cell, Form::Scalar, ValueKind::DateTime,
                        static_cast<std::uint64_t>(v.Ticks) | static_cast<std::uint64_t>(v.Kind) << 62);
                } else {
                    Put(cell, Form::Overflow, ValueKind::DateTime, overflow_.Add(value));
                }
            } else if constexpr (std::is_same_v<T, util::TimeSpan>) {
                Put(cell, Form::Scalar, ValueKind::TimeSpan, Bits(v.Ticks));
            } else if constexpr (std::is_same_v<T, bool>) {
                Put(cell, Form::Scalar, ValueKind::Boolean, v ? 1 : 0);
            } else if constexpr (std::is_arithmetic_v<T>) {
                Put(cell, Form::Scalar, value.Kind(), Bits(v));
            } else {
                Put(cell, Form::Overflow, value.Kind(), overflow_.Add(value));
            }
        },
        value.Value());
}

void CellCodec::SetNull(CellRef cell) noexcept {
    Put(cell, Form::Scalar, ValueKind::Null, 0);
}

void CellCodec::SetInt64(CellRef cell, std::int64_t value) noexcept {
    Put(cell, Form::Scalar, ValueKind::Int64, Bits(value));
}

void CellCodec::SetDouble(CellRef cell, double value) noexcept {
    Put(cell, Form::Scalar, ValueKind::Double, Bits(value));
}

void CellCodec::SetHeld(CellRef cell, ValueKind kind, const void* data, std::size_t size) {
    if (size <= kInlineBytes) {
        // Byte by byte: a call to memcpy costs more than these few bytes.
        unsigned char payload[8] = {};
        const auto* from = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            payload[i] = from[i];
        }
        payload[7] = static_cast<unsigned char>(size);
        std::memcpy(cell.Payload, payload, 8);
        *cell.Tag = Tag(Form::Inline, kind);
        return;
    }
    unsigned char length[10];
    std::size_t n = 0;
    for (std::size_t rest = size;; rest >>= 7) {
        length[n++] = static_cast<unsigned char>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0));
        if (rest <= 0x7F) {
            break;
        }
    }
    char* p = blocks_.Alloc(n + size);
    std::memcpy(p, length, n);
    std::memcpy(p + n, data, size);
    Put(cell, Form::Record, kind, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)));
}

} // namespace dorvane::core::data::result_detail
