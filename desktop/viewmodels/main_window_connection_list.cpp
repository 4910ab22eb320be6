// MainWindowViewModel: the connection list's commands (delete, export,
// import, the 1.x cache) and new database files.

#include "desktop/viewmodels/main_window_view_model.hpp"

#include "core/data/database_file_factory.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>

#include <filesystem>

namespace dorvane::desktop::viewmodels {

namespace connections = core::connections;
namespace data = core::data;
using localization::Loc;

// Shows the message as an error under the "D_Error" title. The handlers below call it after their
// try block ends, because C++ does not allow co_await inside a catch handler; the catch only
// records the text in failure.
QCoro::Task<> MainWindowViewModel::ShowErrorAsync(QString message) {
    co_await ui_->ShowMessageAsync(Loc::T("D_Error"), message, services::MessageKind::Error);
}

// The command is kept in delete_connection_, and its can-execute check is whether a connection is
// selected. The other getters here differ only in their slot and in whether they have a check.
mvvm::Command* MainWindowViewModel::DeleteConnectionCommand() {
    return MakeAsync(
        delete_connection_, [this](QVariant) { return DeleteConnectionAsync(); },
        [this](const QVariant&) { return SelectedConnection() != nullptr; });
}

mvvm::Command* MainWindowViewModel::ExportConnectionsCommand() {
    return MakeAsync(export_connections_, [this](QVariant) { return ExportConnectionsAsync(); });
}

mvvm::Command* MainWindowViewModel::ImportConnectionsCommand() {
    return MakeAsync(import_connections_, [this](QVariant) { return ImportConnectionsAsync(); });
}

mvvm::Command* MainWindowViewModel::ImportLegacyCommand() {
    return MakeAsync(import_legacy_, [this](QVariant) { return ImportLegacyAsync(); });
}

mvvm::Command* MainWindowViewModel::NewDatabaseFileCommand() {
    return MakeAsync(new_database_file_, [this](QVariant) { return NewDatabaseFileAsync(); });
}

// Export and import both use this one JSON filter, so the suggested export name and the import
// picker match.
std::vector<services::FileFilter> MainWindowViewModel::ConnectionFilters() {
    return {{QStringLiteral("Dorvane connections"), {QStringLiteral("*.json")}}};
}

std::vector<services::FileFilter> MainWindowViewModel::LegacyFilters() {
    // "*" rather than "*.*": here the latter would hide names without a dot.
    return {{QStringLiteral("Dorvane 1.x"),
             {QStringLiteral("conn_cache.json"), QStringLiteral("conn_cache.bin")}},
            {QStringLiteral("*"), {QStringLiteral("*")}}};
}

// Builds one filter per creator from DatabaseFileFactory::All, with one pattern per extension. For
// example, a creator with the extensions ".db" and ".sqlite" gives the patterns "*.db" and
// "*.sqlite".
std::vector<services::FileFilter> MainWindowViewModel::DatabaseFileFilters() {
    std::vector<services::FileFilter> filters;
    for (const auto& creator : data::DatabaseFileFactory::All()) {
        services::FileFilter filter{FromUtf8(creator->Name), {}};
        for (const auto& extension : creator->Extensions) {
            filter.Patterns << QStringLiteral("*") + FromUtf8(extension);
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// The name is "new" plus the first extension of the first creator, so ".db" gives "new.db". With
// no creator, or a creator without extensions, the name stays "new".
QString MainWindowViewModel::NewDatabaseFileName() {
    const auto creators = data::DatabaseFileFactory::All();
    QString name = QStringLiteral("new");
    if (!creators.empty() && !creators.front()->Extensions.empty()) {
        name += FromUtf8(creators.front()->Extensions.front());
    }
    return name;
}

// self keeps the view model alive across the awaits. The steps run in order: confirm, collapse and
// disconnect the node, delete the profile from the store on the pool, forget its remembered
// password, then rebuild the tree. A No or an empty selection returns before anything changes.
QCoro::Task<> MainWindowViewModel::DeleteConnectionAsync() {
    auto self = shared_from_this();
    auto* connection = SelectedConnection();
    if (!connection) {
        co_return;
    }
    auto node = std::static_pointer_cast<ConnectionNodeViewModel>(connection->shared_from_this());
    const auto profile = node->Profile();
    if (!co_await ui_->ConfirmAsync(Loc::T("D_Confirm"),
                                    Loc::F("D_ConfirmDelete", {FromUtf8(profile->DisplayName())}))) {
        co_return;
    }
    // The node is collapsed before disconnecting, so the disconnect does not reload an expanded
    // node on a new session.
    node->SetIsExpanded(false);
    co_await node->DisconnectAsync();
    // The secret store may wait for the keyring, so off the UI thread.
    const auto store = host_->Connections;
    const auto id = profile->Id.value_or(std::string());
    co_await mvvm::runOnPool([store, id] { return store->Delete(id); });
    passwords_.Forget(id);
    ReloadTree();
}

QCoro::Task<> MainWindowViewModel::ExportConnectionsAsync() {
    auto self = shared_from_this();
    const auto title = Loc::T("D_ExportConnections");
    const auto path =
        co_await ui_->SaveFileAsync(title, QStringLiteral("dorvane-connections.json"), ConnectionFilters());
    if (!path) {
        co_return;
    }
    // The file is not encrypted: the question is a warning whose default
    // (Enter, closing it) is No, so passwords leave only on a deliberate Yes.
    const bool include = co_await ui_->ShowMessageAsync(title, Loc::T("D_ExportIncludePasswords"),
                                                        services::MessageKind::Warning);
    // A throw from the copy or from Export lands here. The status path is then not set, and the
    // error box follows after the catch.
    std::optional<QString> failure;
    try {
        // Copies: the UI thread keeps stamping LastUsedUtc on the originals.
        std::vector<connections::ProfilePtr> profiles;
        // The profiles are copied on the UI thread, before the pool runs, so Export sees one fixed
        // snapshot.
        for (const auto& profile : host_->Connections->Items()) {
            profiles.push_back(std::make_shared<connections::ConnectionProfile>(*profile));
        }
        const auto store = host_->Connections;
        co_await mvvm::runOnPool(
            [store, profiles, target = ToPath(*path), include] { store->Export(target, profiles, include); });
        SetStatus(*path);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        co_await ShowErrorAsync(*failure);
    }
}

// store->Import runs on the pool and returns how many connections it added. The tree is rebuilt
// before the count is shown, so the new entries are already listed behind the message.
QCoro::Task<> MainWindowViewModel::ImportConnectionsAsync() {
    auto self = shared_from_this();
    const auto path = co_await ui_->OpenFileAsync(Loc::T("D_ImportConnections"), ConnectionFilters());
    if (!path) {
        co_return;
    }
    std::optional<QString> failure;
    try {
        const auto store = host_->Connections;
        const int count =
            co_await mvvm::runOnPool([store, source = ToPath(*path)] { return store->Import(source); });
        ReloadTree();
        co_await ui_->ShowMessageAsync(Loc::T("D_Info"), Loc::F("D_ImportedN", {count}),
                                       services::MessageKind::Information);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        co_await ShowErrorAsync(*failure);
    }
}

// The cache in the host root is used when it exists, and only otherwise is the user asked for a
// file. A cancel returns with no message. host->ImportLegacy gives a count and, optionally,
// passwords it could not store; these are shown after the count.
QCoro::Task<> MainWindowViewModel::ImportLegacyAsync() {
    auto self = shared_from_this();
    std::optional<QString> failure;
    try {
        auto cache = host_->Root() / "conn_cache.json";
        if (!std::filesystem::exists(cache)) {
            const auto picked = co_await ui_->OpenFileAsync(Loc::T("D_ImportLegacy"), LegacyFilters());
            if (!picked) {
                co_return;
            }
            cache = ToPath(*picked);
        }
        const auto host = host_;
        const auto result = co_await mvvm::runOnPool([host, cache] { return host->ImportLegacy(cache); });
        ReloadTree();
        co_await ui_->ShowMessageAsync(Loc::T("D_Info"), Loc::F("D_ImportedN", {result.Count}),
                                       services::MessageKind::Information);
        if (result.PasswordsNotStored) {
            co_await ShowPasswordsNotStoredAsync(*result.PasswordsNotStored);
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        co_await ShowErrorAsync(*failure);
    }
}

// The file is created on the pool, then opened the way any database file is. If Create throws,
// OpenDatabaseFile is skipped and only the error shows.
QCoro::Task<> MainWindowViewModel::NewDatabaseFileAsync() {
    auto self = shared_from_this();
    const auto path = co_await ui_->SaveFileAsync(Loc::T("D_NewDatabaseFile"), NewDatabaseFileName(),
                                                  DatabaseFileFilters());
    if (!path) {
        co_return;
    }
    std::optional<QString> failure;
    try {
        // native() hands the factory the platform's own path string, not a converted copy of the
        // QString.
        co_await mvvm::runOnPool([file = ToPath(*path).native()] { data::DatabaseFileFactory::Create(file); });
        OpenDatabaseFile(*path);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        co_await ShowErrorAsync(*failure);
    }
}

} // namespace dorvane::desktop::viewmodels
