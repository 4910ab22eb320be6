#include "core/data/active_command_guard.hpp"

#include "core/util/errors.hpp"

namespace dorvane::core::data {

ActiveCommandGuard::Entry::~Entry() {
    if (guard_ != nullptr) {
        guard_->Leave();
    }
}

void ActiveCommandGuard::Open() noexcept {
    std::lock_guard lock(mutex_);
    open_ = true;
}

bool ActiveCommandGuard::IsOpen() const noexcept {
    std::lock_guard lock(mutex_);
    return open_;
}

ActiveCommandGuard::Entry ActiveCommandGuard::Enter(const void* owner) {
    std::lock_guard lock(mutex_);
    if (!open_) {
        throw util::InvalidOperationError("The connection is not open.");
    }
    if (active_ != nullptr) {
        throw util::InvalidOperationError("Another command is running on this connection.");
    }
    active_ = owner;
    return Entry(this);
}

std::optional<ActiveCommandGuard::Entry> ActiveCommandGuard::TryEnter(const void* owner) {
    std::lock_guard lock(mutex_);
    if (!open_) {
        return std::nullopt;
    }
    if (active_ != nullptr) {
        throw util::InvalidOperationError("Another command is running on this connection.");
    }
    active_ = owner;
    return Entry(this);
}

void ActiveCommandGuard::Leave() noexcept {
    {
        std::lock_guard lock(mutex_);
        active_ = nullptr;
    }
    left_.notify_all();
}

void ActiveCommandGuard::Shut(const std::function<void(const void* owner)>& interrupt,
                              const std::function<void()>& release) noexcept {
    std::unique_lock lock(mutex_);
    open_ = false;
    if (active_ != nullptr) {
        try {
            interrupt(active_);
        } catch (...) {
            // Cancel paths do not throw; waiting below is what matters.
        }
        left_.wait(lock, [this] { return active_ == nullptr; });
    }
    try {
        release();
    } catch (...) {
    }
}

} // namespace dorvane::core::data
