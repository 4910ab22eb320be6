#include "desktop/views/tree_model.hpp"

#include <QFont>

#include <cstring>

namespace dorvane::desktop::views {

TreeModel::TreeModel(NodeList& roots, QObject* parent) : QAbstractItemModel(parent), roots_(roots) {
    Watch(nullptr, roots_);
}

TreeModel::NodeList& TreeModel::ListOf(Node* owner) const {
    return owner ? owner->Children() : roots_;
}

QModelIndex TreeModel::OwnerIndex(Node* owner) const {
    return owner ? IndexOf(owner) : QModelIndex();
}

void TreeModel::Watch(Node* owner, NodeList& list) {
    shown_[&list] = list.size();
    connect(&list, &mvvm::ObservableListBase::aboutToInsert, this,
            [this, owner](int first, int last) { beginInsertRows(OwnerIndex(owner), first, last); });
    connect(&list, &mvvm::ObservableListBase::inserted, this,
            [this, owner, &list](int first, int last) {
                shown_[&list] = list.size();
                for (int i = first; i <= last; ++i) {
                    Adopt(owner, list.at(i).get());
                }
                endInsertRows();
            });
    connect(&list, &mvvm::ObservableListBase::aboutToRemove, this,
            [this, owner, &list](int first, int last) {
                beginRemoveRows(OwnerIndex(owner), first, last);
                for (int i = first; i <= last; ++i) {
                    Drop(list.at(i).get());
                }
            });
    connect(&list, &mvvm::ObservableListBase::removed, this, [this, &list](int, int) {
        shown_[&list] = list.size();
        endRemoveRows();
    });
    connect(&list, &mvvm::ObservableListBase::aboutToReset, this, [this, owner, &list] {
        // The rows go while the nodes below them are still known: the view
        // and the persistent indexes walk parent() of every row under them
        // during the removal. The nodes are forgotten only afterwards.
        const int count = shown_.value(&list);
        if (count > 0) {
            beginRemoveRows(OwnerIndex(owner), 0, count - 1);
            shown_[&list] = 0;
            endRemoveRows();
        }
        for (const auto& item : list) {
            Drop(item.get());
        }
    });
    connect(&list, &mvvm::ObservableListBase::reset, this, [this, owner, &list] {
        if (list.size() > 0) {
            beginInsertRows(OwnerIndex(owner), 0, list.size() - 1);
            shown_[&list] = list.size();
            for (const auto& item : list) {
                Adopt(owner, item.get());
            }
            endInsertRows();
        }
    });
    for (const auto& item : list) {
        Adopt(owner, item.get());
    }
}

void TreeModel::Adopt(Node* owner, Node* node) {
    parents_[node] = owner;
    connect(node, &mvvm::ObservableObject::propertyChanged, this, [this, node](const char* name) {
        if (!parents_.contains(node)) {
            return;
        }
        const auto index = IndexOf(node);
        if (std::strcmp(name, "IsExpanded") == 0) {
            emit nodeExpansionChanged(index, node->IsExpanded());
        } else {
            emit dataChanged(index, index);
        }
    });
    Watch(node, node->Children());
}

void TreeModel::Drop(Node* node) {
    disconnect(node, nullptr, this, nullptr);
    auto& list = node->Children();
    disconnect(&list, nullptr, this, nullptr);
    shown_.remove(&list);
    for (const auto& item : list) {
        Drop(item.get());
    }
    parents_.remove(node);
}

QModelIndex TreeModel::IndexOf(const Node* node) const {
    if (!node || !parents_.contains(node)) {
        return {};
    }
    const auto& list = ListOf(parents_.value(node));
    const int count = shown_.value(&list);
    for (int row = 0; row < count && row < list.size(); ++row) {
        if (list.at(row).get() == node) {
            return createIndex(row, 0, const_cast<Node*>(node));
        }
    }
    return {};
}

TreeModel::Node::Ptr TreeModel::PtrOf(const QModelIndex& index) const {
    auto* node = NodeOf(index);
    if (!node || !parents_.contains(node)) {
        return nullptr;
    }
    for (const auto& item : ListOf(parents_.value(node))) {
        if (item.get() == node) {
            return item;
        }
    }
    return nullptr;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    auto& list = ListOf(parent.isValid() ? NodeOf(parent) : nullptr);
    if (column != 0 || row < 0 || row >= shown_.value(&list) || row >= list.size()) {
        return {};
    }
    return createIndex(row, 0, list.at(row).get());
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) {
        return {};
    }
    return OwnerIndex(parents_.value(NodeOf(child)));
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) {
        return 0;
    }
    return shown_.value(&ListOf(parent.isValid() ? NodeOf(parent) : nullptr));
}

bool TreeModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    const auto* node = NodeOf(index);
    if (!node) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole: {
        QString text = node->Glyph() + QStringLiteral("  ") + node->Name();
        if (node->Detail() && !node->Detail()->isEmpty()) {
            text += QStringLiteral("   ") + *node->Detail();
        }
        if (node->IsBusy()) {
            text += QStringLiteral("  \u23F3");
        }
        return text;
    }
    case Qt::ToolTipRole:
        return node->Name();
    default:
        return {};
    }
}

} // namespace dorvane::desktop::views
