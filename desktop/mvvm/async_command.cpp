#include "desktop/mvvm/async_command.hpp"

#include "core/util/errors.hpp"

namespace dorvane::desktop::mvvm {

AsyncCommand::AsyncCommand(Body body, Predicate can, ErrorSink sink, std::optional<std::weak_ptr<void>> owner,
                           QObject* parent)
    : Command(parent), body_(std::move(body)), can_(std::move(can)), sink_(std::move(sink)),
      owner_(std::move(owner)) {
    if (!body_) {
        throw core::util::ArgumentNullError("body");
    }
}

bool AsyncCommand::canExecute(const QVariant& parameter) const {
    return !running_ && (!can_ || can_(parameter));
}

void AsyncCommand::execute(const QVariant& parameter) {
    // executeAsync catches everything, so the dropped task loses nothing.
    (void)executeAsync(parameter);
}

QCoro::Task<> AsyncCommand::executeAsync(QVariant parameter) {
    std::shared_ptr<void> pin;
    try {
        if (!canExecute(parameter)) {
            co_return;
        }
        if (owner_) {
            pin = owner_->lock();
            if (!pin) {
                co_return;
            }
        }
    } catch (...) {
        Deliver(sink_, std::current_exception());
        co_return;
    }

    SetRunning(true);
    std::exception_ptr error;
    try {
        co_await body_(std::move(parameter));
    } catch (...) {
        error = std::current_exception();
    }
    SetRunning(false);
    if (error) {
        Deliver(sink_, error);
    }
    // pin is released as the frame ends; nothing touches this afterwards.
}

void AsyncCommand::SetRunning(bool running) {
    if (running_ == running) {
        return;
    }
    running_ = running;
    // A slot of these signals must not let an exception escape; guard anyway
    // so the running state stays right.
    try {
        emit runningChanged(running);
        emit canExecuteChanged();
    } catch (...) {
        ReportUnhandled(std::current_exception());
    }
}

} // namespace dorvane::desktop::mvvm
