#include "core/data/result_feed.hpp"

namespace dorvane::core::data {

void ResultFeed::Publish(std::size_t rows) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        published_ = rows;
    }
    changed_.notify_all();
}

void ResultFeed::Finish(bool complete) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        complete_ = complete;
    }
    changed_.notify_all();
}

std::size_t ResultFeed::WaitBeyond(std::size_t known) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return published_ > known || finished_; });
    return published_;
}

bool ResultFeed::Complete() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return finished_ && complete_;
}

ResultRow ResultFeed::Row(std::size_t index) const noexcept {
    // The feed follows a list filled only at its end: its order is the store's.
    return ResultRow(store_.get(), static_cast<std::uint32_t>(index));
}

} // namespace dorvane::core::data
