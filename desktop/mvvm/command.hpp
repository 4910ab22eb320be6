#pragma once

#include "desktop/mvvm/error_sink.hpp"

#include <QObject>
#include <QVariant>
#include <functional>

namespace dorvane::desktop::mvvm {

// What a button or menu item binds to: availability plus an action.
class Command : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool canExecute(const QVariant& parameter = {}) const = 0;
    // Does nothing when canExecute is false. Never throws.
    virtual void execute(const QVariant& parameter = {}) = 0;

    // Called by the owner when a property the predicate reads has changed.
    void notifyCanExecuteChanged() { emit canExecuteChanged(); }

signals:
    void canExecuteChanged();
};

// A synchronous command. An exception of the action goes to the sink.
class RelayCommand : public Command {
    Q_OBJECT

public:
    using Action = std::function<void(const QVariant&)>;
    using Predicate = std::function<bool(const QVariant&)>;

    explicit RelayCommand(Action action, Predicate can = {}, ErrorSink sink = {}, QObject* parent = nullptr);

    bool canExecute(const QVariant& parameter = {}) const override;
    void execute(const QVariant& parameter = {}) override;

private:
    Action action_;
    Predicate can_;
    ErrorSink sink_;
};

} // namespace dorvane::desktop::mvvm
