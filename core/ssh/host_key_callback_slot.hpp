#pragma once
// The process-wide host-key question. The desktop fills and empties it on
// its UI thread while SSH threads that are connecting take copies, so every
// access goes through one lock; the call itself runs outside it (it may
// block for minutes while the user decides).

#include "core/ssh/host_key_prompt.hpp"

#include <functional>
#include <mutex>
#include <utility>

namespace dorvane::core::ssh {

class HostKeyCallbackSlot {
public:
    using Callback = std::function<bool(const HostKeyPrompt&)>;

    HostKeyCallbackSlot() = default;
    HostKeyCallbackSlot(const HostKeyCallbackSlot&) = delete;
    HostKeyCallbackSlot& operator=(const HostKeyCallbackSlot&) = delete;

    // Also takes nullptr, which empties the slot.
    HostKeyCallbackSlot& operator=(Callback callback) {
        Callback old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(callback_, std::move(callback));
        }
        // The old callback's captures go outside the lock.
        return *this;
    }

    // A copy that stays valid whatever the slot holds next.
    Callback Get() const {
        std::lock_guard lock(mutex_);
        return callback_;
    }

    explicit operator bool() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(callback_);
    }

    // False while the slot is empty.
    bool operator()(const HostKeyPrompt& prompt) const {
        const Callback callback = Get();
        return callback && callback(prompt);
    }

private:
    mutable std::mutex mutex_;
    Callback callback_;
};

} // namespace dorvane::core::ssh
