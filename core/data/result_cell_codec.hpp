#pragma once
// Internal to the result store: what a cell's 9 bytes mean. The tag's low
// five bits are the value's kind, its high three bits the form:
// - scalar: the value in the payload (numbers, booleans, time spans, and
//   date-times with their kind in the top two bits of the ticks);
// - inline: up to 7 bytes in the payload, their count in the eighth;
// - record: the payload points at a length (LEB128) and the bytes, in the
//   store's value blocks;
// - overflow: the payload numbers a value in the overflow list (decimals,
//   GUIDs, date-times with offset).
// Text and bytes take the inline or record form; so does a number kept as
// the text it came as (its kind a number's, its bytes its invariant text).
// A cleared cell (all zero) is null.

#include "core/data/db_value.hpp"
#include "core/data/result_memory.hpp"
#include "core/data/result_overflow_values.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dorvane::core::data::result_detail {

class CellCodec {
public:
    CellCodec(ValueBlocks& blocks, OverflowValues& overflow) noexcept : blocks_(blocks), overflow_(overflow) {}

    static ValueKind Kind(CellRef cell) noexcept { return static_cast<ValueKind>(*cell.Tag & 31); }
    // The bytes a cell holds as text or bytes (inline or record form),
    // whatever its kind; nullopt for other cells.
    static std::optional<std::string_view> Held(CellRef cell) noexcept;
    DbValue Decode(CellRef cell) const;

    void Encode(CellRef cell, const DbValue& value);
    static void SetNull(CellRef cell) noexcept;
    static void SetInt64(CellRef cell, std::int64_t value) noexcept;
    static void SetDouble(CellRef cell, double value) noexcept;
    // Text, bytes or a number's kept text, under kind.
    void SetHeld(CellRef cell, ValueKind kind, const void* data, std::size_t size);

private:
    ValueBlocks& blocks_;
    OverflowValues& overflow_;
};

} // namespace dorvane::core::data::result_detail
