#pragma once
// The reading side of a result's rows while they are still being filled at
// their end: another thread (an export beside the reading) follows them in
// their filling order. The filling list makes one (ResultRows::StartFeed),
// publishes now and then how many rows it holds (ResultRows::Publish), and
// someone finishes it once at the end; the reader waits for rows beyond
// those it has taken and reads each in place.

#include "core/data/result_rows.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace dorvane::core::data {

class ResultFeed {
public:
    explicit ResultFeed(std::shared_ptr<ResultStore> store) noexcept : store_(std::move(store)) {}
    ResultFeed(const ResultFeed&) = delete;
    ResultFeed& operator=(const ResultFeed&) = delete;

    // Waits until more than `known` rows are published or the filling has
    // ended; returns the rows published (`known` or less only at the end).
    std::size_t WaitBeyond(std::size_t known) const;
    // After the end: true when the rows are whole (the statement read to
    // its end or its limit and the run went on), false when they are to be
    // thrown away.
    bool Complete() const;
    // The row at index, which must be below what WaitBeyond returned.
    ResultRow Row(std::size_t index) const noexcept;
    // The end of the filling; wakes the reader.
    void Finish(bool complete);

private:
    friend class ResultRows;
    void Publish(std::size_t rows);
    const std::shared_ptr<ResultStore>& Store() const noexcept { return store_; }

    const std::shared_ptr<ResultStore> store_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t published_ = 0;
    bool finished_ = false;
    bool complete_ = false;
};

} // namespace dorvane::core::data
