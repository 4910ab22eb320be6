#pragma once

#include "core/util/errors.hpp"

#include <QObject>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace dorvane::desktop::mvvm {

// The notifications of ObservableList. Each pair maps one-to-one onto the
// begin/end calls of a QAbstractItemModel adapter.
class ObservableListBase : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void aboutToInsert(int first, int last);
    void inserted(int first, int last);
    void aboutToRemove(int first, int last);
    void removed(int first, int last);
    // to is the item's final index. An adapter moving down passes to + 1 to
    // beginMoveRows.
    void aboutToMove(int from, int to);
    void moved(int from, int to);
    void aboutToReset();
    void reset();
};

template <class T> class ObservableList : public ObservableListBase {
public:
    using ObservableListBase::ObservableListBase;

    int size() const noexcept { return static_cast<int>(items_.size()); }
    bool empty() const noexcept { return items_.empty(); }
    const T& at(int index) const {
        Check(index, size() - 1);
        return items_[static_cast<std::size_t>(index)];
    }
    const T& operator[](int index) const { return at(index); }
    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }
    const std::vector<T>& items() const noexcept { return items_; }

    int indexOf(const T& item) const {
        const auto it = std::find(items_.begin(), items_.end(), item);
        return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
    }

    void append(T item) { insert(size(), std::move(item)); }

    void insert(int index, T item) {
        Check(index, size());
        emit aboutToInsert(index, index);
        items_.insert(items_.begin() + index, std::move(item));
        emit inserted(index, index);
    }

    void removeAt(int index) {
        Check(index, size() - 1);
        emit aboutToRemove(index, index);
        // Moved out first, so the item dies after the list is consistent again.
        [[maybe_unused]] T item = std::move(items_[static_cast<std::size_t>(index)]);
        items_.erase(items_.begin() + index);
        emit removed(index, index);
    }

    bool remove(const T& item) {
        const int index = indexOf(item);
        if (index < 0) {
            return false;
        }
        removeAt(index);
        return true;
    }

    // One move notification; a move onto itself does nothing.
    void move(int from, int to) {
        Check(from, size() - 1);
        Check(to, size() - 1);
        if (from == to) {
            return;
        }
        emit aboutToMove(from, to);
        T item = std::move(items_[static_cast<std::size_t>(from)]);
        items_.erase(items_.begin() + from);
        items_.insert(items_.begin() + to, std::move(item));
        emit moved(from, to);
    }

    void clear() { resetTo({}); }

    void resetTo(std::vector<T> items) {
        emit aboutToReset();
        std::swap(items_, items);
        emit reset();
        // The old items die here, after the notification.
    }

private:
    static void Check(int index, int max) {
        if (index < 0 || index > max) {
            throw core::util::ArgumentError("Index " + std::to_string(index) + " is out of range.", "index");
        }
    }

    std::vector<T> items_;
};

} // namespace dorvane::desktop::mvvm
