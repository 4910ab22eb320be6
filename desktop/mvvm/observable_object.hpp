#pragma once

#include <QObject>
#include <initializer_list>
#include <utility>

namespace dorvane::desktop::mvvm {

// Base of the view models: observable properties raise "changing" and then
// "changed" with the property's name, and only when the value really changes
// (QString by ordinal equality, pointers and shared_ptr by identity).
class ObservableObject : public QObject {
    Q_OBJECT

public:
    explicit ObservableObject(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void propertyChanging(const char* name);
    void propertyChanged(const char* name);

protected:
    // Stores value into field when it differs: every "changing" of names in
    // order, the store, then every "changed" in the same order. Returns
    // whether it changed. Names are string literals.
    template <class T, class U> bool setField(T& field, U&& value, std::initializer_list<const char*> names) {
        if (field == value) {
            return false;
        }
        for (const char* name : names) {
            emit propertyChanging(name);
        }
        field = std::forward<U>(value);
        for (const char* name : names) {
            emit propertyChanged(name);
        }
        return true;
    }

    // For properties computed from others: both notifications, no store.
    void raisePropertyChanging(const char* name) { emit propertyChanging(name); }
    void raisePropertyChanged(const char* name) { emit propertyChanged(name); }
};

} // namespace dorvane::desktop::mvvm
