#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace dorvane::desktop::localization {

// The text of one key as a live sequence: the current text at once, then
// again after every Loc::Initialize.
class LocObservable {
public:
    using Observer = std::function<void(const QString&)>;

    // Removes one subscription on its first Dispose (or when destroyed).
    class Unsubscriber {
    public:
        explicit Unsubscriber(std::uint64_t token) : token_(token) {}
        ~Unsubscriber() { Dispose(); }
        Unsubscriber(const Unsubscriber&) = delete;
        Unsubscriber& operator=(const Unsubscriber&) = delete;
        void Dispose();

    private:
        std::uint64_t token_;
        std::atomic<bool> disposed_{false};
    };

    explicit LocObservable(QString key) : key_(std::move(key)) {}
    const QString& Key() const noexcept { return key_; }

    // Throws ArgumentNullError naming "observer" for an empty observer.
    [[nodiscard]] std::unique_ptr<Unsubscriber> Subscribe(Observer observer) const;

private:
    QString key_;
};

} // namespace dorvane::desktop::localization
