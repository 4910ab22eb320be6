#pragma once
// Internal to the result store: the side list of the values no cell holds
// (decimals, GUIDs, date-times with offset, and date-times whose ticks do not
// fit beside their kind). A cell of the overflow form holds its value's
// number here (result_cell_codec.hpp).

#include "core/data/db_value.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace dorvane::core::data::result_detail {

// The values, numbered in the order they came. Shared under a lock once
// another thread reads while this one adds (a feed of the rows).
class OverflowValues {
public:
    std::uint64_t Add(const DbValue& value);
    // A reference that stays valid (a deque keeps its elements in place).
    const DbValue& At(std::uint64_t index) const;
    void Share() noexcept { shared_ = true; }
    std::size_t Bytes() const noexcept { return values_.size() * sizeof(DbValue); }

private:
    std::deque<DbValue> values_;
    mutable std::mutex mutex_;
    bool shared_ = false;
};

} // namespace dorvane::core::data::result_detail
