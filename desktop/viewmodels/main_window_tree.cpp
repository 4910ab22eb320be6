// MainWindowViewModel: the connection tree's top level, rebuilt from the
// connection list, and the nodes a rebuild leaves behind.

#include "desktop/viewmodels/main_window_view_model.hpp"

#include "core/util/collation.hpp"
#include "core/util/errors.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QSet>

#include <algorithm>
#include <map>

namespace dorvane::desktop::viewmodels {

namespace connections = core::connections;
namespace data = core::data;

namespace {

// Trims spaces, tabs, carriage returns and line feeds from both ends; an empty or all-blank string
// gives an empty string, so " Ops \n" becomes "Ops" and "  " becomes "". It is used only to test
// whether a group is blank, and the group key itself keeps the untrimmed text.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

// Built on the first call and reused after that. The relay command runs Refresh synchronously, and
// ErrorWindowSink shows any exception it throws in an error window.
mvvm::Command* MainWindowViewModel::RefreshCommand() {
    if (!refresh_) {
        refresh_ = std::make_unique<mvvm::RelayCommand>([this](const QVariant&) { Refresh(); }, nullptr,
                                                        ErrorWindowSink());
    }
    return refresh_.get();
}

void MainWindowViewModel::ReloadTree() {
    // Groups by exact key (a blank group is "Default"), in first-seen order,
    // then sorted by culture ignoring case; the sorts are stable.
    std::vector<std::string> keys;
    // std::map orders its keys by bytes, so the separate keys vector is what keeps the first-seen
    // order that the stable sort starts from.
    std::map<std::string, std::vector<connections::ProfilePtr>> members;
    for (const auto& profile : host_->Connections->Items()) {
        // A missing, empty or whitespace-only group goes under "Default". Any other group is used
        // exactly as stored, so " Ops" and "Ops" become two separate groups.
        auto key =
            profile->Group && !Trimmed(*profile->Group).empty() ? *profile->Group : std::string("Default");
        auto& list = members[key];
        // An empty list means the key was just created by operator[], so each key enters keys only
        // once.
        if (list.empty()) {
            keys.push_back(key);
        }
        list.push_back(profile);
    }
    // When the collator ranks two keys as equal, the stable sort leaves them in first-seen order,
    // so the result does not depend on the map's byte order.
    const core::util::CultureCollator collator;
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const auto& a, const auto& b) { return collator.Less(a, b); });

    // Not weak_from_this: the constructor builds the first tree, before any
    // shared_ptr owns this object.
    std::weak_ptr<void> alive = alive_;
    // A raw pointer is enough here because the lambda below calls through it only after checking
    // that alive has not expired.
    auto* owner = this;
    // A group the user collapsed stays collapsed; new groups start expanded.
    QSet<QString> collapsed;
    for (const auto& group : roots_) {
        if (!group->IsExpanded()) {
            collapsed.insert(group->Name());
        }
    }
    std::vector<TreeNodeViewModel::Ptr> groups;
    for (const auto& key : keys) {
        // This copy is sorted by display name, so the lists in members keep their insertion order.
        auto profiles = members[key];
        std::stable_sort(profiles.begin(), profiles.end(), [&](const auto& a, const auto& b) {
            return collator.Less(a->DisplayName(), b->DisplayName());
        });
        auto group = std::make_shared<GroupNodeViewModel>(FromUtf8(key));
        // A group's collapsed state is matched by its display name only, so a renamed group comes
        // back expanded.
        group->SetIsExpanded(!collapsed.contains(group->Name()));
        std::vector<TreeNodeViewModel::Ptr> children;
        for (const auto& profile : profiles) {
            children.push_back(std::make_shared<ConnectionNodeViewModel>(
                profile,
                [alive, owner](ConnectionNodeViewModel& node,
                               std::stop_token token) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
                    // Each connection node can outlive this view model. Once alive has expired,
                    // calling through owner would reach a destroyed object, so the open fails with
                    // an error instead.
                    if (alive.expired()) {
                        throw core::util::InvalidOperationError("The main window is gone.");
                    }
                    co_return co_await owner->OpenSessionAsync(node, token);
                }));
        }
        group->Children().resetTo(std::move(children));
        groups.push_back(std::move(group));
    }
    // This order matters. The old nodes are captured before roots_ is replaced, documents are
    // moved to the new nodes while both sets still exist, and only then are the old nodes
    // disconnected.
    const auto discarded = ConnectionNodes();
    roots_.resetTo(std::move(groups));
    FollowNewNodes(discarded);
    DisconnectDiscarded(discarded);
}

void MainWindowViewModel::FollowNewNodes(
    const std::vector<std::shared_ptr<ConnectionNodeViewModel>>& discarded) {
    for (const auto& old : discarded) {
        // A profile with no Id is looked up by an empty string. FindNode then matches no node,
        // because an empty optional never equals a string.
        auto now = FindNode(old->Profile()->Id.value_or(std::string()));
        if (!now) {
            continue; // a deleted profile: its documents keep the old node
        }
        // What the old node had listed stays offered until a disconnect.
        now->AddCompletionWords(*old);
        // Only documents still pointing at the old node are moved, so a document tied to some
        // other connection keeps it.
        for (const auto& document : documents_) {
            if (document->Connection() == old) {
                document->SetConnection(now);
            }
        }
    }
}

// Walks groups and then their children in tree order and returns the first connection node whose
// profile Id equals id, or null. Nodes without an Id never match.
std::shared_ptr<ConnectionNodeViewModel> MainWindowViewModel::FindNode(const std::string& id) const {
    for (const auto& group : roots_) {
        for (const auto& child : group->Children()) {
            auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(child);
            if (node && node->Profile()->Id == id) {
                return node;
            }
        }
    }
    return nullptr;
}

// Searches only the children the connection node already holds, one level of folders and then
// their objects, and compares qualified names. Returns null when a folder has not been loaded or
// holds no match.
std::shared_ptr<ObjectNodeViewModel> MainWindowViewModel::FindObjectNode(ConnectionNodeViewModel& connection,
                                                                         const data::DbObjectInfo& object) {
    const auto wanted = object.QualifiedName();
    for (const auto& folder : connection.Children()) {
        for (const auto& child : folder->Children()) {
            auto node = std::dynamic_pointer_cast<ObjectNodeViewModel>(child);
            if (node && node->Object().QualifiedName() == wanted) {
                return node;
            }
        }
    }
    return nullptr;
}

// With nothing selected, the whole tree is rebuilt, which also disconnects every current
// connection node. Otherwise only the selected node is reset and then expanded again.
void MainWindowViewModel::Refresh() {
    if (!selected_node_) {
        ReloadTree();
        return;
    }
    selected_node_->Reset();
    selected_node_->SetIsExpanded(true);
}

// Collects the connection nodes directly under each group, in tree order; any other kind of child
// is skipped.
std::vector<std::shared_ptr<ConnectionNodeViewModel>> MainWindowViewModel::ConnectionNodes() const {
    std::vector<std::shared_ptr<ConnectionNodeViewModel>> nodes;
    for (const auto& group : roots_) {
        for (const auto& child : group->Children()) {
            if (auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(child)) {
                nodes.push_back(std::move(node));
            }
        }
    }
    return nodes;
}

void MainWindowViewModel::DisconnectDiscarded(
    const std::vector<std::shared_ptr<ConnectionNodeViewModel>>& nodes) {
    // Expired entries are pruned first so discarded_ does not grow with each rebuild. The entries
    // that remain are the ones ShutdownAsync may still have to disconnect.
    std::erase_if(discarded_, [](const auto& weak) { return weak.expired(); });
    for (const auto& node : nodes) {
        // Collapsed first: a reset of an expanded node would open a new
        // session at once, which nothing would ever close.
        node->SetIsExpanded(false);
        discarded_.push_back(node);
        // The disconnect runs without being awaited; a std::exception from it is only logged, and
        // any other exception is dropped.
        mvvm::spawn(node->DisconnectAsync(), [log = host_->Log](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log->LogWarning(e, "Disconnect of a removed connection failed");
            } catch (...) {
            }
        });
    }
}

} // namespace dorvane::desktop::viewmodels
