#include "core/data/cancel_delivery.hpp"

#include <system_error>

namespace dorvane::core::data {

CancelDelivery::~CancelDelivery() {
    Wait();
}

void CancelDelivery::Enable(Deliverer deliverer) {
    std::lock_guard lock(mutex_);
    deliverer_ = std::move(deliverer);
    running_ = nullptr;
    delivered_ = false;
}

void CancelDelivery::Disable() noexcept {
    {
        std::lock_guard lock(mutex_);
        deliverer_ = nullptr;
        running_ = nullptr;
    }
    Wait();
}

void CancelDelivery::Wait() noexcept {
    std::thread pending;
    {
        std::lock_guard lock(mutex_);
        pending = std::move(thread_);
    }
    if (pending.joinable()) {
        pending.join();
    }
}

void CancelDelivery::Begin(const void* owner) noexcept {
    std::lock_guard lock(mutex_);
    running_ = owner;
    delivered_ = false;
}

void CancelDelivery::End() noexcept {
    std::lock_guard lock(mutex_);
    running_ = nullptr;
}

bool CancelDelivery::Running() const noexcept {
    std::lock_guard lock(mutex_);
    return running_ != nullptr;
}

bool CancelDelivery::Request(const void* owner) noexcept {
    std::lock_guard lock(mutex_);
    if (running_ == nullptr || (owner != nullptr && owner != running_) || delivered_ || !deliverer_ ||
        thread_.joinable()) {
        return false;
    }
    delivered_ = true;
    try {
        thread_ = std::thread(deliverer_);
    } catch (const std::system_error&) {
        // No thread to be had: deliver here rather than not at all.
        deliverer_();
    }
    return true;
}

void CancelDelivery::DeliverNow() noexcept {
    Wait();
    Deliverer deliverer;
    {
        std::lock_guard lock(mutex_);
        if (running_ == nullptr || delivered_ || !deliverer_) {
            return;
        }
        delivered_ = true;
        deliverer = deliverer_;
    }
    deliverer();
}

bool CancelDelivery::Repeat(const void* owner) noexcept {
    Wait();
    {
        std::lock_guard lock(mutex_);
        if (running_ == nullptr || running_ != owner || !deliverer_) {
            return false;
        }
        delivered_ = false;
    }
    return Request(owner);
}

} // namespace dorvane::core::data
