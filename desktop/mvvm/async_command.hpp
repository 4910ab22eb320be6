#pragma once

#include "desktop/mvvm/command.hpp"

#include <QCoroTask>
#include <memory>
#include <optional>

namespace dorvane::desktop::mvvm {

// An asynchronous command. While its own run is in progress canExecute is
// false and a second start is refused. Every exception of the body is caught
// here and handed to the sink, after the running state has been cleared.
//
// With an owner, the run pins it (a shared_ptr from the owner's weak pointer)
// from the start until the running state is cleared: the command usually is
// a member of its owner, and a body that outlives the last other reference
// (an editor whose dialog closed during Test) would otherwise write into a
// freed object. An owner that is already gone refuses the start.
class AsyncCommand : public Command {
    Q_OBJECT

public:
    // A plain function returning the member coroutine, e.g.
    // [this](QVariant) { return TestAsync(); }; coroutine lambdas with
    // captures would lose them at their first suspension.
    using Body = std::function<QCoro::Task<>(QVariant)>;
    using Predicate = std::function<bool(const QVariant&)>;

    explicit AsyncCommand(Body body, Predicate can = {}, ErrorSink sink = {},
                          std::optional<std::weak_ptr<void>> owner = std::nullopt, QObject* parent = nullptr);

    bool IsRunning() const noexcept { return running_; }

    bool canExecute(const QVariant& parameter = {}) const override;
    // Starts a run and does not wait for it.
    void execute(const QVariant& parameter = {}) override;
    // The awaitable form. Completes at once, running nothing, when the
    // command cannot execute. Never throws.
    QCoro::Task<> executeAsync(QVariant parameter = {});

signals:
    void runningChanged(bool running);

private:
    void SetRunning(bool running);

    Body body_;
    Predicate can_;
    ErrorSink sink_;
    std::optional<std::weak_ptr<void>> owner_;
    bool running_ = false;
};

} // namespace dorvane::desktop::mvvm
