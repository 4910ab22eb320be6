// MainWindowViewModel: the connection editor (new, edit) and the table
// designer (new, design).

#include "desktop/viewmodels/main_window_view_model.hpp"

#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/viewmodels/table_designer_view_model.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>

namespace dorvane::desktop::viewmodels {

namespace connections = core::connections;
namespace data = core::data;
using localization::Loc;

// These three checks depend on the selection, so they are re-evaluated together. Calling the
// getters also creates any command not yet made.
void MainWindowViewModel::NotifyEditorCommands() {
    for (mvvm::Command* command : {EditConnectionCommand(), NewTableCommand(), DesignTableCommand()}) {
        command->notifyCanExecuteChanged();
    }
}

// True only for an object node whose type is Table; other object types and other nodes give false.
bool MainWindowViewModel::CanDesignTable() const {
    const auto* object = dynamic_cast<const ObjectNodeViewModel*>(selected_node_.get());
    return object && object->Object().Type == data::DbObjectType::Table;
}

mvvm::Command* MainWindowViewModel::NewConnectionCommand() {
    return MakeAsync(new_connection_, [this](QVariant) { return NewConnectionAsync(); });
}

mvvm::Command* MainWindowViewModel::EditConnectionCommand() {
    return MakeAsync(
        edit_connection_, [this](QVariant) { return EditConnectionAsync(); },
        [this](const QVariant&) { return SelectedConnection() != nullptr; });
}

// No object is passed, so the designer starts on a new table. The command is enabled only while a
// connection is selected.
mvvm::Command* MainWindowViewModel::NewTableCommand() {
    return MakeAsync(
        new_table_,
        [this](QVariant) {
            std::shared_ptr<ConnectionNodeViewModel> connection;
            if (auto* owner = SelectedConnection()) {
                connection = std::static_pointer_cast<ConnectionNodeViewModel>(owner->shared_from_this());
            }
            return DesignTableCoreAsync(std::move(connection), std::nullopt);
        },
        [this](const QVariant&) { return SelectedConnection() != nullptr; });
}

mvvm::Command* MainWindowViewModel::DesignTableCommand() {
    return MakeAsync(
        design_table_, [this](QVariant) { return DesignTableAsync(); },
        [this](const QVariant&) { return CanDesignTable(); });
}

namespace {

// saved is set only after Upsert returns. If Upsert throws, saved stays null and the error reaches
// the editor's SaveAsync, which keeps the form.
QCoro::Task<> UpsertOnPool(std::shared_ptr<connections::ConnectionStore> store,
                           connections::ProfilePtr profile, connections::ConnectionSecrets secrets,
                           connections::SecretFields keep, std::shared_ptr<connections::ProfilePtr> saved) {
    // The secret store may wait for the keyring (an unlock prompt).
    co_await mvvm::runOnPool([store, profile, secrets, keep] { store->Upsert(profile, secrets, keep); });
    *saved = profile;
}

} // namespace

// The returned pointer starts null and holds the saved profile after a successful save. The
// handler captures the store and saved, not this.
std::shared_ptr<connections::ProfilePtr> MainWindowViewModel::SaveWhileOpen(ConnectionEditorViewModel& editor) {
    auto saved = std::make_shared<connections::ProfilePtr>();
    editor.SetSaveHandler([store = host_->Connections, saved](connections::ProfilePtr profile,
                                                              connections::ConnectionSecrets secrets,
                                                              connections::SecretFields keep) {
        return UpsertOnPool(store, std::move(profile), std::move(secrets), keep, saved);
    });
    return saved;
}

// The group is chosen from the selected group node, else the selected connection's group, else
// "Default". The editor starts with no profile and no secrets.
QCoro::Task<> MainWindowViewModel::NewConnectionAsync() {
    auto self = shared_from_this();
    std::optional<std::string> group;
    if (auto* node = dynamic_cast<GroupNodeViewModel*>(selected_node_.get())) {
        group = node->Name().toStdString();
    } else if (auto* owner = SelectedConnection()) {
        group = owner->Profile()->Group;
    }
    auto editor =
        std::make_shared<ConnectionEditorViewModel>(ui_, nullptr, std::nullopt, host_->Connections->Groups());
    editor->SetGroup(FromUtf8(group.value_or(std::string("Default"))));
    const auto saved = SaveWhileOpen(*editor);
    // The code goes on only when the dialog was accepted and a save stored a profile.
    if (!co_await ui_->EditConnectionAsync(editor) || !*saved) {
        co_return;
    }
    const connections::ProfilePtr profile = *saved;
    ReloadTree();
    SetSelectedNode(FindNode(profile->Id.value_or(std::string())));
}

// The secrets are read on the pool before the editor is built, because the editor's constructor
// needs them.
QCoro::Task<> MainWindowViewModel::EditConnectionAsync() {
    auto self = shared_from_this();
    auto* owner = SelectedConnection();
    if (!owner) {
        co_return;
    }
    auto node = std::static_pointer_cast<ConnectionNodeViewModel>(owner->shared_from_this());
    auto store = host_->Connections;
    const auto id = node->Profile()->Id.value_or(std::string());
    // Read strictly: a secret behind a locked keyring is said so and kept.
    const auto stored = co_await mvvm::runOnPool([store, id] { return store->ReadSecrets(id); });
    auto editor = std::make_shared<ConnectionEditorViewModel>(ui_, node->Profile(), stored, store->Groups());
    const auto saved = SaveWhileOpen(*editor);
    if (!co_await ui_->EditConnectionAsync(editor) || !*saved) {
        co_return;
    }
    const connections::ProfilePtr profile = *saved;
    // A typed password belonged to the settings before the edit.
    passwords_.Forget(profile->Id.value_or(std::string()));
    // Collapsed first: disconnecting an expanded node would reload it at once
    // on a new session with the old profile.
    node->SetIsExpanded(false);
    co_await node->DisconnectAsync();
    ReloadTree();
    SetSelectedNode(FindNode(profile->Id.value_or(std::string())));
}

QCoro::Task<> MainWindowViewModel::DesignTableAsync() {
    auto self = shared_from_this();
    auto node = std::dynamic_pointer_cast<ObjectNodeViewModel>(selected_node_);
    auto* owner = node ? node->OwningConnection() : nullptr;
    if (!owner) {
        co_return;
    }
    co_await DesignTableCoreAsync(
        std::static_pointer_cast<ConnectionNodeViewModel>(owner->shared_from_this()), node->Object());
}

// After an accepted design, the status names the table. Every Table folder under the connection is
// reset so it lists again, and for an existing table its own node is reset too.
QCoro::Task<> MainWindowViewModel::DesignTableCoreAsync(std::shared_ptr<ConnectionNodeViewModel> connection,
                                                        std::optional<data::DbObjectInfo> object) {
    if (!connection) {
        co_return;
    }
    auto self = shared_from_this();
    auto designer = std::make_shared<TableDesignerViewModel>(connection, ui_, object);
    if (!co_await ui_->DesignTableAsync(designer)) {
        co_return;
    }
    SetStatus(Loc::F("D_TableApplied", {designer->Table().QualifiedName()}));
    for (const auto& child : connection->Children()) {
        auto folder = std::dynamic_pointer_cast<FolderNodeViewModel>(child);
        if (folder && folder->Category() == data::DbObjectType::Table) {
            folder->Reset();
        }
    }
    if (object) {
        if (auto found = FindObjectNode(*connection, *object)) {
            found->Reset();
        }
    }
}

} // namespace dorvane::desktop::viewmodels
