#include "core/data/result_overflow_values.hpp"

namespace dorvane::core::data::result_detail {

std::uint64_t OverflowValues::Add(const DbValue& value) {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (shared_) {
        lock.lock();
    }
    values_.push_back(value);
    return values_.size() - 1;
}

const DbValue& OverflowValues::At(std::uint64_t index) const {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (shared_) {
        lock.lock();
    }
    return values_[index];
}

} // namespace dorvane::core::data::result_detail
