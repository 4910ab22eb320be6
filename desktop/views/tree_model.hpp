#pragma once
// The connection tree as a Qt item model over the view model's nodes. The
// internal pointer of an index is its TreeNodeViewModel; the model follows
// every node's Children list and Roots.

#include "desktop/viewmodels/tree_node_view_model.hpp"

#include <QAbstractItemModel>
#include <QHash>

namespace dorvane::desktop::views {

class TreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    using Node = viewmodels::TreeNodeViewModel;
    using NodeList = mvvm::ObservableList<Node::Ptr>;

    explicit TreeModel(NodeList& roots, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

    static Node* NodeOf(const QModelIndex& index) { return static_cast<Node*>(index.internalPointer()); }
    QModelIndex IndexOf(const Node* node) const;
    // The shared pointer of an index's node (the view model selects by it).
    Node::Ptr PtrOf(const QModelIndex& index) const;

signals:
    // A node's IsExpanded changed in the view model.
    void nodeExpansionChanged(const QModelIndex& index, bool expanded);

private:
    // Follows a node's list (nullptr: the roots) and, recursively, its items.
    void Watch(Node* owner, NodeList& list);
    void Adopt(Node* owner, Node* node);
    // Stops following a node that leaves the tree, with everything below it.
    void Drop(Node* node);
    NodeList& ListOf(Node* owner) const;
    QModelIndex OwnerIndex(Node* owner) const;

    NodeList& roots_;
    // Each node's parent (nullptr for a root), and the rows each list shows:
    // a list swaps its items in one step, so removal and insertion are told
    // to the view one after the other from these counts.
    QHash<const Node*, Node*> parents_;
    QHash<const NodeList*, int> shown_;
};

} // namespace dorvane::desktop::views
