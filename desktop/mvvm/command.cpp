/*
 * Implements the synchronous command: execute checks the predicate, runs the action, and hands an
 * exception from either step to the sink through Deliver.
 */
#include "desktop/mvvm/command.hpp"

#include "core/util/errors.hpp"

namespace dorvane::desktop::mvvm {

RelayCommand::RelayCommand(Action action, Predicate can, ErrorSink sink, QObject* parent)
    : Command(parent), action_(std::move(action)), can_(std::move(can)), sink_(std::move(sink)) {
    // A null action is refused here, so execute never calls an empty function.
    if (!action_) {
        throw core::util::ArgumentNullError("action");
    }
}

bool RelayCommand::canExecute(const QVariant& parameter) const {
    return !can_ || can_(parameter);
}

void RelayCommand::execute(const QVariant& parameter) {
    try {
        if (!canExecute(parameter)) {
            return;
        }
        action_(parameter);
    } catch (...) {
        Deliver(sink_, std::current_exception());
    }
}

} // namespace dorvane::desktop::mvvm
