#pragma once
// The active-command guard of a connection: who is inside the engine right
// now. Close() shuts the gate, cancels the call that runs and waits until it
// has left, and only then frees the handle, so closing a document mid-query
// never frees a handle under a worker that is still stepping on it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace dorvane::core::data {

class ActiveCommandGuard {
public:
    // One engine call; leaving the scope leaves the engine.
    class Entry {
    public:
        Entry(Entry&& other) noexcept : guard_(std::exchange(other.guard_, nullptr)) {}
        Entry& operator=(Entry&&) = delete;
        ~Entry();

    private:
        friend class ActiveCommandGuard;
        explicit Entry(ActiveCommandGuard* guard) noexcept : guard_(guard) {}
        ActiveCommandGuard* guard_;
    };

    // Opens the gate once the engine handle exists.
    void Open() noexcept;
    bool IsOpen() const noexcept;

    // Marks owner (a command, reader or transaction) as inside the engine.
    // InvalidOperationError when the gate is shut or another call is inside.
    [[nodiscard]] Entry Enter(const void* owner);
    // The same, but nullopt instead of an error when the gate is shut; for
    // clean-up calls that have nothing to do on a closed connection.
    [[nodiscard]] std::optional<Entry> TryEnter(const void* owner);

    // Runs f(active owner or null) under the guard's lock. Cancel paths use it
    // so the handle they touch cannot be freed meanwhile.
    template <typename F> void WithLock(F&& f) {
        std::lock_guard lock(mutex_);
        f(active_);
    }

    // Shuts the gate. When a call is inside, interrupt(owner) runs under the
    // lock and Shut waits until the call has left; then release() runs under
    // the lock. Must not be called from inside an engine call.
    void Shut(const std::function<void(const void* owner)>& interrupt,
              const std::function<void()>& release) noexcept;

private:
    void Leave() noexcept;

    mutable std::mutex mutex_;
    std::condition_variable left_;
    const void* active_ = nullptr;
    bool open_ = false;
};

} // namespace dorvane::core::data
