#pragma once
// The view model behind the main window: the connection tree's top level,
// the open query documents, the status line and the window's commands. It is
// the one place that opens database sessions. Its code is split by what it
// does: main_window_view_model.cpp and main_window_{tree,documents,sessions,
// connection_list,editors,lifetime}.cpp.

#include "core/connections/db_kind.hpp"
#include "core/data/db_object_info.hpp"
#include "desktop/mvvm/async_command.hpp"
#include "desktop/mvvm/command.hpp"
#include "desktop/mvvm/observable_list.hpp"
#include "desktop/mvvm/observable_object.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/services/i_ui_services.hpp"
#include "desktop/viewmodels/query_document_view_model.hpp"
#include "desktop/viewmodels/remembered_passwords.hpp"
#include "desktop/viewmodels/tree_node_view_model.hpp"

#include <QCoroTask>
#include <QFuture>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace dorvane::desktop::viewmodels {

class ConnectionEditorViewModel;

class MainWindowViewModel final : public mvvm::ObservableObject,
                                  public std::enable_shared_from_this<MainWindowViewModel> {
    Q_OBJECT
public:
    using DocumentPtr = std::shared_ptr<QueryDocumentViewModel>;

    MainWindowViewModel(std::shared_ptr<AppHost> host, std::shared_ptr<services::IUiServices> ui);
    ~MainWindowViewModel() override;

    AppHost& Host() const noexcept { return *host_; }
    mvvm::ObservableList<TreeNodeViewModel::Ptr>& Roots() noexcept { return roots_; }
    mvvm::ObservableList<DocumentPtr>& Documents() noexcept { return documents_; }

    const TreeNodeViewModel::Ptr& SelectedNode() const noexcept { return selected_node_; }
    void SetSelectedNode(TreeNodeViewModel::Ptr node);
    ConnectionNodeViewModel* SelectedConnection() const;
    bool CanSelectTop() const;
    const DocumentPtr& SelectedDocument() const noexcept { return selected_document_; }
    void SetSelectedDocument(DocumentPtr document);
    const QString& Status() const noexcept { return status_; }
    void SetStatus(QString status) { setField(status_, std::move(status), {"Status"}); }
    int UntitledCounter() const noexcept { return untitled_counter_; }

    static std::vector<services::FileFilter> ScriptFilters();

    // Commands, each made on first use and kept.
    mvvm::Command* NewQueryCommand();
    mvvm::Command* OpenScriptCommand();
    mvvm::Command* SaveScriptCommand();
    // Parameter: a QueryDocumentViewModel* (as quintptr) or none for the selected one.
    mvvm::Command* CloseDocumentCommand();
    mvvm::Command* DisconnectCommand();
    mvvm::Command* RefreshCommand();
    mvvm::Command* SelectTopCommand();
    mvvm::Command* SetThemeCommand();
    mvvm::Command* SetLanguageCommand();
    mvvm::Command* ShowAboutCommand();

    // Connection list and database files: delete, export and import, the 1.x
    // cache on demand, a new empty database file.
    mvvm::Command* DeleteConnectionCommand();
    mvvm::Command* ExportConnectionsCommand();
    mvvm::Command* ImportConnectionsCommand();
    mvvm::Command* ImportLegacyCommand();
    mvvm::Command* NewDatabaseFileCommand();
    static std::vector<services::FileFilter> ConnectionFilters();
    static std::vector<services::FileFilter> LegacyFilters();
    // One filter per database-file creator, and "new" with the first
    // creator's first extension.
    static std::vector<services::FileFilter> DatabaseFileFilters();
    static QString NewDatabaseFileName();

    // The one place sessions open (the tree's and the documents'). A password
    // the profile does not give is asked for, and the answer is kept in
    // memory for the profile until a connect with it fails; a saved password
    // that cannot be read (a locked keyring) is said so and asked for, never
    // left out.
    // With opened, a session already being opened for this open (a scripted
    // run's, while the window came up) is awaited in place of opening one;
    // the status line, the log and the profile's stamp are as for any open.
    QCoro::Task<ConnectionNodeViewModel::SessionPtr>
    OpenSessionAsync(ConnectionNodeViewModel& node, std::stop_token token,
                     std::optional<QFuture<ConnectionNodeViewModel::SessionPtr>> opened = std::nullopt);
    // Blocks: opens a session of a profile whose engine asks no password (a
    // database file) with its stored secrets, as OpenSessionAsync would.
    static ConnectionNodeViewModel::SessionPtr
    OpenFileSession(const std::shared_ptr<core::connections::ConnectionStore>& store,
                    const core::connections::ProfilePtr& profile, std::stop_token token);
    // The profile of a database file (absolute, normalised): the stored one
    // of its engine and path, else a new one in the group "Files", saved.
    static core::connections::ProfilePtr FileProfile(core::connections::ConnectionStore& store,
                                                     const std::filesystem::path& file);
    // A new document on the file's connection (its "Files" profile made when
    // missing), or nullptr when its engine is not available here.
    DocumentPtr OpenDatabaseFile(const QString& path);
    DocumentPtr AddDocument(std::optional<QString> text = std::nullopt);
    // Asks first when the document holds edits or text not yet saved; No
    // keeps it.
    QCoro::Task<> CloseDocumentAsync(DocumentPtr document);
    // Before the window closes: each document with unsaved edits or text is
    // shown and asked about; false at the first No.
    QCoro::Task<bool> ConfirmCloseAsync();
    // Disposes the documents, disconnects the connections, saves the settings.
    QCoro::Task<> ShutdownAsync();
    // What the start-up has to tell once the window is open: the 1.x
    // connections that came in without their passwords. Shown once.
    QCoro::Task<> ShowStartupNoticesAsync();

    void ReloadTree();
    std::shared_ptr<ConnectionNodeViewModel> FindNode(const std::string& id) const;
    static std::shared_ptr<ObjectNodeViewModel> FindObjectNode(ConnectionNodeViewModel& connection,
                                                               const core::data::DbObjectInfo& object);
    static QString UnavailableMessage(core::connections::DbKind kind);

private:
    void Refresh();
    void SetTheme(const QString& theme);
    QCoro::Task<> SetLanguageAsync(QString language);
    QCoro::Task<> DisconnectAsync();
    QCoro::Task<> SelectTopAsync();
    QCoro::Task<> OpenScriptAsync();
    QCoro::Task<> SaveScriptAsync();
    QCoro::Task<> ShowAboutAsync();
    void NotifyNodeCommands();
    // Commands without a handler of their own show their failure in an error window.
    mvvm::ErrorSink ErrorWindowSink();
    mvvm::AsyncCommand* MakeAsync(std::unique_ptr<mvvm::AsyncCommand>& slot, mvvm::AsyncCommand::Body body,
                                  mvvm::AsyncCommand::Predicate can = {});

    const std::shared_ptr<AppHost> host_;
    const std::shared_ptr<services::IUiServices> ui_;
    mvvm::ObservableList<TreeNodeViewModel::Ptr> roots_;
    mvvm::ObservableList<DocumentPtr> documents_;
    TreeNodeViewModel::Ptr selected_node_;
    DocumentPtr selected_document_;
    QString status_;
    int untitled_counter_ = 0;

    std::unique_ptr<mvvm::RelayCommand> new_query_;
    std::unique_ptr<mvvm::AsyncCommand> open_script_;
    std::unique_ptr<mvvm::AsyncCommand> save_script_;
    std::unique_ptr<mvvm::AsyncCommand> close_document_;
    std::unique_ptr<mvvm::AsyncCommand> disconnect_;
    std::unique_ptr<mvvm::RelayCommand> refresh_;
    std::unique_ptr<mvvm::AsyncCommand> select_top_;
    std::unique_ptr<mvvm::RelayCommand> set_theme_;
    std::unique_ptr<mvvm::AsyncCommand> set_language_;
    std::unique_ptr<mvvm::AsyncCommand> show_about_;

    // Connection list and database files.
    QCoro::Task<> DeleteConnectionAsync();
    QCoro::Task<> ExportConnectionsAsync();
    QCoro::Task<> ImportConnectionsAsync();
    QCoro::Task<> ImportLegacyAsync();
    QCoro::Task<> NewDatabaseFileAsync();
    QCoro::Task<> ShowErrorAsync(QString message);
    // Lets the connection dialog save through the store while it is open;
    // the holder gets the saved profile.
    std::shared_ptr<core::connections::ProfilePtr> SaveWhileOpen(ConnectionEditorViewModel& editor);
    QCoro::Task<> ShowPasswordsNotStoredAsync(std::string reason);
    // The connection nodes under Roots, in tree order.
    std::vector<std::shared_ptr<ConnectionNodeViewModel>> ConnectionNodes() const;
    // A rebuild drops nodes that may hold an open session: each is collapsed
    // (so that its reset opens nothing) and disconnected.
    void DisconnectDiscarded(const std::vector<std::shared_ptr<ConnectionNodeViewModel>>& nodes);
    // Documents on a discarded node move to the new node of the same profile,
    // which takes over the names the old one had listed.
    void FollowNewNodes(const std::vector<std::shared_ptr<ConnectionNodeViewModel>>& discarded);
    // "Query 1" and the connection's name, in the current language.
    static QString UntitledTitle(int number, const ConnectionNodeViewModel* connection);
    // After a language change: the untitled documents' titles and the
    // documents' edit hints in the new one.
    void RelabelDocuments();
    // Each untitled document's number, for its title in another language.
    std::vector<std::pair<std::weak_ptr<QueryDocumentViewModel>, int>> untitled_;
    // The SSH tunnel's host-key question goes to these UI services.
    void InstallHostKeyPrompt();
    void RemoveHostKeyPrompt();

    std::unique_ptr<mvvm::AsyncCommand> delete_connection_;
    std::unique_ptr<mvvm::AsyncCommand> export_connections_;
    std::unique_ptr<mvvm::AsyncCommand> import_connections_;
    std::unique_ptr<mvvm::AsyncCommand> import_legacy_;
    std::unique_ptr<mvvm::AsyncCommand> new_database_file_;
    struct HostKeyPromptState {
        std::atomic<bool> Active{true};
        std::weak_ptr<services::IUiServices> Ui;
    };
    std::shared_ptr<HostKeyPromptState> host_key_prompt_;
    // Passwords typed for connections in this run of the program.
    RememberedPasswords passwords_;
    // Expires with this object; the connection nodes' session openers check it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Discarded nodes still being disconnected; the shutdown waits for them.
    std::vector<std::weak_ptr<ConnectionNodeViewModel>> discarded_;
    // ---- connection editor and table designer --------------------------------
public:
    mvvm::Command* NewConnectionCommand();
    mvvm::Command* EditConnectionCommand();
    mvvm::Command* NewTableCommand();
    mvvm::Command* DesignTableCommand();
    // The selected node is a table (not a view or routine).
    bool CanDesignTable() const;
    // Shows the designer for a new table (object none) or an existing one and,
    // after an apply, reloads the connection's table folders.
    QCoro::Task<> DesignTableCoreAsync(std::shared_ptr<ConnectionNodeViewModel> connection,
                                       std::optional<core::data::DbObjectInfo> object);

private:
    QCoro::Task<> NewConnectionAsync();
    QCoro::Task<> EditConnectionAsync();
    QCoro::Task<> DesignTableAsync();
    void NotifyEditorCommands();

    std::unique_ptr<mvvm::AsyncCommand> new_connection_;
    std::unique_ptr<mvvm::AsyncCommand> edit_connection_;
    std::unique_ptr<mvvm::AsyncCommand> new_table_;
    std::unique_ptr<mvvm::AsyncCommand> design_table_;
    // ---- end of connection editor and table designer -------------------------
};

} // namespace dorvane::desktop::viewmodels
