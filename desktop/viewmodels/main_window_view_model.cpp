/*
 * Runs the main window: the connection tree (roots_, rebuilt from the connection store by
 * ReloadTree), the open query documents (documents_ and their untitled numbers), the selection,
 * and the commands bound to the view. Each command is created on first request, and its failures
 * go to ErrorWindowSink as an error message. Selection changes re-raise the commands' can-execute
 * state. A tree rebuild moves documents onto the new connection nodes and disconnects the old
 * ones, while keyring, file and import work runs on the pool through runOnPool so the window stays
 * responsive. Async bodies hold shared_from_this across their awaits. ShutdownAsync must run last:
 * it disables the host-key question, disposes documents, disconnects nodes, saves settings and
 * reports failed writes.
 */
#include "desktop/viewmodels/main_window_view_model.hpp"

#include "core/data/database_file_factory.hpp"
#include "core/data/i_db_provider.hpp"
#include "core/data/provider_registry.hpp"
#include "core/export/export_file.hpp"
#include "core/ssh/ssh_tunnel.hpp"
#include "core/util/collation.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/about_view_model.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/viewmodels/mvvm/run_on_pool.hpp"
#include "desktop/viewmodels/mvvm/spawn.hpp"
#include "desktop/viewmodels/table_designer_view_model.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <utility>

namespace dorvane::desktop::viewmodels {

namespace connections = core::connections;
namespace data = core::data;
using localization::Loc;

namespace {

// Same trimming as elsewhere: blanks are spaces, tabs, carriage returns and line feeds, and an
// all-blank or empty input gives "". ReloadTree uses it only to decide whether a group counts as
// blank.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The whole file as text; a byte-order mark chooses the encoding and is dropped.
QString ReadScript(const QString& path) {
    QFile file(path);
    // A file that cannot be opened raises IoError, naming the path and Qt's reason; the calling
    // command's error sink then shows it.
    if (!file.open(QIODevice::ReadOnly)) {
        throw core::util::IoError("Cannot read " + path.toStdString() + ": " +
                                  file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    // Without a recognised byte-order mark the bytes are taken as UTF-8. With default flags the
    // decoder drops a leading mark instead of turning it into a character.
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decoder(encoding, QStringConverter::Flag::Default);
    return decoder.decode(bytes);
}

// Replaces the file whole: the text goes to a temporary file that is
// checked as it is flushed and closed, then moved over the old one, so a full
// disk leaves the old script as it was and the error reaches the user.
void WriteScript(const QString& path, const QString& text) {
    core::exporting::ExportFile file(ToPath(path), "the script file");
    // The text is always written as UTF-8 without a mark, so a script read as UTF-16 is saved back
    // as UTF-8.
    const QByteArray bytes = text.toUtf8();
    file.Stream().Write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // If Write throws, Commit is never reached, and the existing script is left as it was.
    file.Commit();
}

} // namespace

// The host-key hook is installed before the first tree is built. ReloadTree must not depend on
// weak_from_this here, because no shared_ptr owns the object yet.
MainWindowViewModel::MainWindowViewModel(std::shared_ptr<AppHost> host,
                                         std::shared_ptr<services::IUiServices> ui)
    : host_(std::move(host)), ui_(std::move(ui)) {
    InstallHostKeyPrompt();
    status_ = Loc::T("D_Ready");
    ReloadTree();
}

// RemoveHostKeyPrompt clears the global SSH hook only if this instance still owns it, so
// destroying an older window leaves a newer window's hook in place.
MainWindowViewModel::~MainWindowViewModel() {
    RemoveHostKeyPrompt();
}

// ---- selection -------------------------------------------------------------

void MainWindowViewModel::SetSelectedNode(TreeNodeViewModel::Ptr node) {
    // Setting the same node again raises no events and leaves the commands' state untouched.
    if (node == selected_node_) {
        return;
    }
    // SelectedConnection and CanSelectTop are derived from selected_node_, so all three properties
    // announce the change before and after the one assignment.
    for (const char* name : {"SelectedNode", "SelectedConnection", "CanSelectTop"}) {
        emit propertyChanging(name);
    }
    selected_node_ = std::move(node);
    for (const char* name : {"SelectedNode", "SelectedConnection", "CanSelectTop"}) {
        emit propertyChanged(name);
    }
    NotifyNodeCommands();
}

void MainWindowViewModel::NotifyNodeCommands() {
    // Each getter creates its command on first use, so this also builds any command the view has
    // not asked for yet.
    for (mvvm::Command* command : {DisconnectCommand(), SelectTopCommand()}) {
        command->notifyCanExecuteChanged();
    }
    DeleteConnectionCommand()->notifyCanExecuteChanged();
    NotifyEditorCommands();
}

ConnectionNodeViewModel* MainWindowViewModel::SelectedConnection() const {
    // Null with no selection; otherwise whatever connection the selected node reports as its
    // owner.
    return selected_node_ ? selected_node_->OwningConnection() : nullptr;
}

bool MainWindowViewModel::CanSelectTop() const {
    // Only an object node can offer Select Top; any other kind of node, or no selection, gives
    // false.
    const auto* object = dynamic_cast<const ObjectNodeViewModel*>(selected_node_.get());
    return object && object->CanSelectTop();
}

void MainWindowViewModel::SetSelectedDocument(DocumentPtr document) {
    // Save and Close depend only on whether a document is selected, so they are re-checked only
    // when setField reports a change.
    if (setField(selected_document_, std::move(document), {"SelectedDocument"})) {
        SaveScriptCommand()->notifyCanExecuteChanged();
        CloseDocumentCommand()->notifyCanExecuteChanged();
    }
}

// ---- commands --------------------------------------------------------------

mvvm::ErrorSink MainWindowViewModel::ErrorWindowSink() {
    // The sink holds only a weak reference, so commands do not keep the UI services alive. After
    // those services are gone, an error is dropped, and the message box is spawned rather than
    // awaited.
    std::weak_ptr<services::IUiServices> ui = ui_;
    return [ui](std::exception_ptr error) {
        if (auto services = ui.lock()) {
            mvvm::spawn(services->ShowMessageAsync(Loc::T("D_Error"), MessageOf(error),
                                                   services::MessageKind::Error));
        }
    };
}

mvvm::AsyncCommand* MainWindowViewModel::MakeAsync(std::unique_ptr<mvvm::AsyncCommand>& slot,
                                                   mvvm::AsyncCommand::Body body,
                                                   mvvm::AsyncCommand::Predicate can) {
    // The slot is filled only on the first call. Later calls return the existing command and
    // ignore the body and predicate passed in, so each slot must always be given the same ones.
    if (!slot) {
        slot = std::make_unique<mvvm::AsyncCommand>(std::move(body), std::move(can), ErrorWindowSink(),
                                                    std::weak_ptr<void>(weak_from_this()));
    }
    return slot.get();
}

mvvm::Command* MainWindowViewModel::NewQueryCommand() {
    // New Query takes no parameter and cannot be disabled. AddDocument picks the connection from
    // the current selection.
    if (!new_query_) {
        new_query_ = std::make_unique<mvvm::RelayCommand>([this](const QVariant&) { AddDocument(); }, nullptr,
                                                          ErrorWindowSink());
    }
    return new_query_.get();
}

mvvm::Command* MainWindowViewModel::OpenScriptCommand() {
    return MakeAsync(open_script_, [this](QVariant) { return OpenScriptAsync(); });
}

mvvm::Command* MainWindowViewModel::SaveScriptCommand() {
    return MakeAsync(
        save_script_, [this](QVariant) { return SaveScriptAsync(); },
        [this](const QVariant&) { return selected_document_ != nullptr; });
}

mvvm::Command* MainWindowViewModel::CloseDocumentCommand() {
    return MakeAsync(
        close_document_,
        [this](QVariant parameter) {
            DocumentPtr document;
            // The view passes the document's address as a quintptr, and it is matched against the
            // open documents. An address that matches none leaves document null, so
            // CloseDocumentAsync returns at once. Without a parameter the selected document is
            // closed.
            if (parameter.isValid()) {
                const auto* wanted =
                    reinterpret_cast<const QueryDocumentViewModel*>(parameter.value<quintptr>());
                for (const auto& d : documents_) {
                    if (d.get() == wanted) {
                        document = d;
                    }
                }
            } else {
                document = selected_document_;
            }
            return CloseDocumentAsync(document);
        },
        [this](const QVariant&) { return selected_document_ != nullptr; });
}

mvvm::Command* MainWindowViewModel::DisconnectCommand() {
    // Enabled whenever the selection belongs to a connection; the body re-reads the selection when
    // it runs.
    return MakeAsync(
        disconnect_, [this](QVariant) { return DisconnectAsync(); },
        [this](const QVariant&) { return SelectedConnection() != nullptr; });
}

mvvm::Command* MainWindowViewModel::RefreshCommand() {
    // Created once and run synchronously; Refresh either reloads the selected node or rebuilds the
    // whole tree.
    if (!refresh_) {
        refresh_ = std::make_unique<mvvm::RelayCommand>([this](const QVariant&) { Refresh(); }, nullptr,
                                                        ErrorWindowSink());
    }
    return refresh_.get();
}

mvvm::Command* MainWindowViewModel::SelectTopCommand() {
    // Enabled only for an object node that itself allows Select Top.
    return MakeAsync(
        select_top_, [this](QVariant) { return SelectTopAsync(); },
        [this](const QVariant&) { return CanSelectTop(); });
}

mvvm::Command* MainWindowViewModel::SetThemeCommand() {
    if (!set_theme_) {
        // The theme name arrives as the command parameter and is applied synchronously.
        set_theme_ = std::make_unique<mvvm::RelayCommand>(
            [this](const QVariant& theme) { SetTheme(theme.toString()); }, nullptr, ErrorWindowSink());
    }
    return set_theme_.get();
}

mvvm::Command* MainWindowViewModel::SetLanguageCommand() {
    // An empty language string is passed through as well; SetLanguageAsync turns it into no stored
    // language.
    return MakeAsync(set_language_,
                     [this](QVariant language) { return SetLanguageAsync(language.toString()); });
}

mvvm::Command* MainWindowViewModel::ShowAboutCommand() {
    // Opens the About dialog, which is shown the secrets backend's name.
    return MakeAsync(show_about_, [this](QVariant) { return ShowAboutAsync(); });
}

// ---- tree ------------------------------------------------------------------

void MainWindowViewModel::ReloadTree() {
    // Groups by exact key (a blank group is "Default"), in first-seen order,
    // then sorted by culture ignoring case; the sorts are stable.
    std::vector<std::string> keys;
    // Grouped in a map, with keys separately remembering first-seen order, because the map itself
    // orders keys by bytes.
    std::map<std::string, std::vector<connections::ProfilePtr>> members;
    for (const auto& profile : host_->Connections->Items()) {
        // A whitespace-only or missing group becomes "Default"; otherwise the exact stored text is
        // the key, with no trimming or case folding.
        auto key =
            profile->Group && !Trimmed(*profile->Group).empty() ? *profile->Group : std::string("Default");
        auto& list = members[key];
        if (list.empty()) {
            keys.push_back(key);
        }
        list.push_back(profile);
    }
    const core::util::CultureCollator collator;
    // A stable sort keeps first-seen order among keys that the collator ranks as equal.
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const auto& a, const auto& b) { return collator.Less(a, b); });

    // Not weak_from_this: the constructor builds the first tree, before any
    // shared_ptr owns this object.
    std::weak_ptr<void> alive = alive_;
    // Used only after alive is checked, so the raw pointer is never followed once the object that
    // alive_ holds is gone.
    auto* owner = this;
    // A group the user collapsed stays collapsed; new groups start expanded.
    QSet<QString> collapsed;
    // Collapsed state is carried over by group name, so a group seen for the first time starts
    // expanded.
    for (const auto& group : roots_) {
        if (!group->IsExpanded()) {
            collapsed.insert(group->Name());
        }
    }
    std::vector<TreeNodeViewModel::Ptr> groups;
    for (const auto& key : keys) {
        auto profiles = members[key];
        // Profiles within a group are sorted by display name; equal names keep the store's order.
        std::stable_sort(profiles.begin(), profiles.end(), [&](const auto& a, const auto& b) {
            return collator.Less(a->DisplayName(), b->DisplayName());
        });
        auto group = std::make_shared<GroupNodeViewModel>(FromUtf8(key));
        group->SetIsExpanded(!collapsed.contains(group->Name()));
        std::vector<TreeNodeViewModel::Ptr> children;
        for (const auto& profile : profiles) {
            children.push_back(std::make_shared<ConnectionNodeViewModel>(
                profile,
                [alive, owner](ConnectionNodeViewModel& node,
                               std::stop_token token) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
                    // A node may still be asked to connect after this view model has been
                    // destroyed; the check turns that into an error instead of a call through a
                    // dangling pointer.
                    if (alive.expired()) {
                        throw core::util::InvalidOperationError("The main window is gone.");
                    }
                    co_return co_await owner->OpenSessionAsync(node, token);
                }));
        }
        group->Children().resetTo(std::move(children));
        groups.push_back(std::move(group));
    }
    // The current nodes are captured before roots_ is replaced. FollowNewNodes needs both the old
    // and new sets, and DisconnectDiscarded then closes only the old ones.
    const auto discarded = ConnectionNodes();
    roots_.resetTo(std::move(groups));
    FollowNewNodes(discarded);
    DisconnectDiscarded(discarded);
}

void MainWindowViewModel::FollowNewNodes(
    const std::vector<std::shared_ptr<ConnectionNodeViewModel>>& discarded) {
    for (const auto& old : discarded) {
        // Old and new nodes are paired by profile Id. A profile without an Id finds no partner, so
        // its documents keep the old node.
        auto now = FindNode(old->Profile()->Id.value_or(std::string()));
        if (!now) {
            continue; // a deleted profile: its documents keep the old node
        }
        // What the old node had listed stays offered until a disconnect.
        now->AddCompletionWords(*old);
        // Each document still bound to the old node is moved to the new one; documents tied to
        // other nodes are not touched.
        for (const auto& document : documents_) {
            if (document->Connection() == old) {
                document->SetConnection(now);
            }
        }
    }
}

// Returns the first connection node in tree order whose profile Id equals id. An absent Id never
// compares equal, so such nodes are never found.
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

// Looks only one folder level deep, among the children already loaded, and matches by qualified
// name; null when nothing matches or the folders are still empty.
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

QString MainWindowViewModel::UnavailableMessage(connections::DbKind kind) {
    const auto name = FromUtf8(connections::ToText(kind));
    // SqlCe and Access pick the D_NotAvailableQuelt text and every other kind D_NotAvailable; both
    // texts are given the kind's name.
    const bool never = kind == connections::DbKind::SqlCe || kind == connections::DbKind::Access;
    return Loc::F(never ? "D_NotAvailableQuelt" : "D_NotAvailable", {name});
}

void MainWindowViewModel::Refresh() {
    // With nothing selected the whole tree is rebuilt, which disconnects every connection node.
    // Otherwise only the selected node is reset and expanded.
    if (!selected_node_) {
        ReloadTree();
        return;
    }
    selected_node_->Reset();
    selected_node_->SetIsExpanded(true);
}

// ---- sessions and documents ------------------------------------------------

MainWindowViewModel::DocumentPtr MainWindowViewModel::AddDocument(std::optional<QString> text) {
    std::shared_ptr<ConnectionNodeViewModel> connection;
    // The connection comes from the selected tree node first, then from the selected document, and
    // otherwise the document starts with none.
    if (auto* owner = SelectedConnection()) {
        connection = std::static_pointer_cast<ConnectionNodeViewModel>(owner->shared_from_this());
    } else if (selected_document_) {
        connection = selected_document_->Connection();
    }
    // The counter rises on every new document and is never reused. The third document made, for
    // example, gets number 3 even if the first two were closed.
    ++untitled_counter_;
    const auto title = UntitledTitle(untitled_counter_, connection.get());
    // The open callback holds only a weak reference, so a document does not keep the main window
    // alive; after the window is gone, opening a session fails with an error.
    std::weak_ptr<MainWindowViewModel> weak = weak_from_this();
    auto document = std::make_shared<QueryDocumentViewModel>(
        host_, ui_, connection, title,
        [weak](ConnectionNodeViewModel& node,
               std::stop_token token) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
            auto self = weak.lock();
            if (!self) {
                throw core::util::InvalidOperationError("The main window is gone.");
            }
            co_return co_await self->OpenSessionAsync(node, token);
        });
    // The text is marked saved so that a script or Select Top text counts as unchanged, and
    // closing the document asks nothing about it.
    if (text) {
        // Text the document comes with (a script, Select Top) is not the
        // user's to lose.
        document->SetText(*text);
        document->MarkTextSaved();
    }
    // Closed documents are pruned first; each entry pairs a live document with its number so that
    // RelabelDocuments can rebuild the same title later.
    std::erase_if(untitled_, [](const auto& entry) { return entry.first.expired(); });
    untitled_.emplace_back(document, untitled_counter_);
    // The document is added before it is selected, so the selection always refers to a listed
    // document.
    documents_.append(document);
    SetSelectedDocument(document);
    return document;
}

QString MainWindowViewModel::UntitledTitle(int number, const ConnectionNodeViewModel* connection) {
    // Number 3 with a profile whose display name is "Prod" gives D_Untitled for 3, followed by " —
    // Prod"; with no connection the dash and name are left out.
    auto title = Loc::F("D_Untitled", {number});
    if (connection) {
        title += QStringLiteral(" \u2014 ") + FromUtf8(connection->Profile()->DisplayName());
    }
    return title;
}

// Called after a language change. It refreshes each document's pending text and rebuilds the
// untitled titles in the new language.
void MainWindowViewModel::RelabelDocuments() {
    for (const auto& document : documents_) {
        // "Read-only: this data source (CSV / Excel files) ..." and the like.
        document->UpdatePending();
    }
    for (const auto& [weak, number] : untitled_) {
        const auto document = weak.lock();
        // A document opened from or saved to a file shows the file's name.
        if (document && !document->FilePath()) {
            document->SetTitle(UntitledTitle(number, document->Connection().get()));
        }
    }
}

MainWindowViewModel::DocumentPtr MainWindowViewModel::OpenDatabaseFile(const QString& path) {
    // The path is made absolute and normalised, so "./x/../a.db" and "a.db" from the same
    // directory yield one string and therefore one profile.
    const auto absolute = std::filesystem::absolute(ToPath(path)).lexically_normal();
    const auto file = absolute.string();
    const auto kind = data::DatabaseFileFactory::KindFromPath(file);
    // For an unavailable kind only the status line changes: no profile is created and null is
    // returned.
    if (!data::ProviderRegistry::IsAvailable(kind)) {
        SetStatus(UnavailableMessage(kind));
        return nullptr;
    }
    const auto profile = FileProfile(*host_->Connections, absolute);
    // The tree is rebuilt only when the profile's node is missing. A rebuild disconnects every
    // existing node, so it is avoided when the file is already listed.
    if (!FindNode(profile->Id.value_or(std::string()))) {
        ReloadTree();
    }
    // If the node is still not found, the selection is left alone, and the new document takes
    // whatever connection is selected already.
    if (auto node = FindNode(profile->Id.value_or(std::string()))) {
        SetSelectedNode(node);
        node->SetIsExpanded(true);
    }
    return AddDocument();
}

connections::ProfilePtr MainWindowViewModel::FileProfile(connections::ConnectionStore& store,
                                                         const std::filesystem::path& file) {
    const auto path = file.string();
    const auto kind = data::DatabaseFileFactory::KindFromPath(path);
    auto candidate = std::make_shared<connections::ConnectionProfile>();
    candidate->Kind = kind;
    candidate->Name = file.filename().string();
    candidate->FilePath = path;
    candidate->Group = "Files";
    // Also looked for among what other instances saved: runs that open one
    // new file at once make one profile for it. Linux file names are
    // case-sensitive, so the path compares exactly.
    return store.AddUnlessFound(candidate, [&](const connections::ConnectionProfile& p) {
        // A match needs the same kind and the exact path string, so the same file with different
        // letter case counts as a different profile.
        return p.Kind == kind && p.FilePath && *p.FilePath == path;
    });
}

QCoro::Task<> MainWindowViewModel::CloseDocumentAsync(DocumentPtr document) {
    // A null document, for example an address that matched no open document, is a no-op.
    if (!document) {
        co_return;
    }
    auto self = shared_from_this();
    // If the document's own close question is declined, the document stays open and listed.
    if (!co_await document->ConfirmCloseAsync()) {
        co_return;
    }
    // The document leaves the list before it is disposed, so the view stops showing it while the
    // disposal is awaited.
    documents_.remove(document);
    co_await document->DisposeAsync();
}

QCoro::Task<bool> MainWindowViewModel::ConfirmCloseAsync() {
    auto self = shared_from_this();
    // A snapshot, because the list can change while each question is awaited.
    const auto documents = documents_.items();
    for (const auto& document : documents) {
        if (!document->NeedsCloseQuestion()) {
            continue;
        }
        // The document is selected first so the user can see which one is asking.
        SetSelectedDocument(document);
        // The first "no" stops the loop. Documents already confirmed are not closed here. With no
        // documents, or none needing a question, the result is true.
        if (!co_await document->ConfirmCloseAsync()) {
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<> MainWindowViewModel::ShutdownAsync() {
    auto self = shared_from_this();
    // From here on a tunnel that still opens is refused without a question,
    // and one that waits for an answer gets no now: the disconnects below
    // would otherwise wait for it up to the question's limit.
    if (host_key_prompt_) {
        // Checked first, because after the constructor the prompt state is set only by
        // InstallHostKeyPrompt.
        host_key_prompt_->Active = false;
    }
    ui_->CancelHostKeyQuestions();
    // Documents are disposed in order, one at a time, but are not removed from documents_.
    const auto documents = documents_.items();
    for (const auto& document : documents) {
        co_await document->DisposeAsync();
    }
    std::vector<std::shared_ptr<ConnectionNodeViewModel>> nodes;
    for (const auto& group : roots_) {
        for (const auto& child : group->Children()) {
            if (auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(child)) {
                nodes.push_back(node);
            }
        }
    }
    // Nodes are disconnected one after another, each awaited before the next, so shutdown takes as
    // long as all of them together.
    for (const auto& node : nodes) {
        // Collapsed first, or the disconnect's reset would open it again.
        node->SetIsExpanded(false);
        co_await node->DisconnectAsync();
    }
    // Nodes that a rebuild dropped may still be closing their sessions.
    const auto discarded = std::exchange(discarded_, {});
    // Only discarded nodes that still exist and are still connected are awaited; the rest are
    // skipped.
    for (const auto& weak : discarded) {
        if (auto node = weak.lock(); node && node->IsConnected()) {
            co_await node->DisconnectAsync();
        }
    }
    // The hook is released only after every disconnect, and only if this instance still owns it.
    RemoveHostKeyPrompt();
    // Settings are saved before the failures are taken, so a failed save is included in the same
    // message.
    host_->SaveSettings();
    // Whatever could not be saved during the run (the history of a run, the
    // settings just now) is said before the window goes; a scripted run
    // writes it to the error stream.
    const auto failures = host_->TakeWriteFailures();
    if (!failures.empty()) {
        QStringList lines;
        for (const auto& failure : failures) {
            lines << Loc::F("D_NotSaved", {FromUtf8(failure)});
        }
        // All failures go into one error message, separated by blank lines, and shutdown waits
        // until it is answered.
        co_await ui_->ShowMessageAsync(Loc::T("D_Error"), lines.join(QStringLiteral("\n\n")),
                                       services::MessageKind::Error);
    }
}

// ---- command bodies --------------------------------------------------------

QCoro::Task<> MainWindowViewModel::DisconnectAsync() {
    // Holds the view model alive across the await; the selection is read once at the start, so
    // later selection changes do not redirect it.
    auto self = shared_from_this();
    auto* connection = SelectedConnection();
    if (!connection) {
        co_return;
    }
    // The static cast relies on SelectedConnection always returning a ConnectionNodeViewModel that
    // is owned by a shared_ptr.
    auto node = std::static_pointer_cast<ConnectionNodeViewModel>(connection->shared_from_this());
    co_await node->DisconnectAsync();
    SetStatus(Loc::T("D_Ready"));
}

QCoro::Task<> MainWindowViewModel::SelectTopAsync() {
    auto self = shared_from_this();
    // Only an object node gets this far; the command's predicate also requires CanSelectTop.
    auto node = std::dynamic_pointer_cast<ObjectNodeViewModel>(selected_node_);
    auto* connection = node ? node->OwningConnection() : nullptr;
    if (!connection) {
        co_return;
    }
    const auto provider = data::ProviderRegistry::Get(connection->Profile()->Kind);
    // The query asks for at most 1000 rows. AddDocument binds it to the selected connection, which
    // is this object's owner, and marks its text saved.
    auto document = AddDocument(FromUtf8(provider->SelectTopSql(node->Object(), 1000)));
    // The query runs as soon as the document exists, using the text just placed in it.
    co_await document->ExecuteAsync(document->Text());
}

QCoro::Task<> MainWindowViewModel::OpenScriptAsync() {
    auto self = shared_from_this();
    const auto path = co_await ui_->OpenFileAsync(Loc::T("D_OpenScript"), ScriptFilters());
    // A cancelled dialog does nothing.
    if (!path) {
        co_return;
    }
    // A read failure throws before any document is made, so no empty tab is left behind.
    const auto text = ReadScript(*path);
    auto document = AddDocument(text);
    // Setting the file path and title makes a later Save write back to this file without asking.
    document->SetFilePath(*path);
    document->SetTitle(QFileInfo(*path).fileName());
}

QCoro::Task<> MainWindowViewModel::SaveScriptAsync() {
    auto self = shared_from_this();
    // The selected document is captured before the dialog, so a selection change while the dialog
    // is open does not redirect the save.
    auto document = selected_document_;
    if (!document) {
        co_return;
    }
    auto path = document->FilePath();
    // Only a document with no file yet asks for a path; the dialog suggests query.sql.
    if (!path) {
        path =
            co_await ui_->SaveFileAsync(Loc::T("D_SaveScript"), QStringLiteral("query.sql"), ScriptFilters());
        if (!path) {
            co_return;
        }
    }
    // If the write throws, the document is not marked saved and its path and title stay as they
    // were.
    WriteScript(*path, document->Text());
    document->MarkTextSaved();
    document->SetFilePath(*path);
    document->SetTitle(QFileInfo(*path).fileName());
}

void MainWindowViewModel::SetTheme(const QString& theme) {
    // The theme is stored and saved before it is applied, so a failure while applying it still
    // leaves the choice recorded.
    host_->Settings.Theme = theme.toStdString();
    host_->SaveSettings();
    ui_->ApplyTheme(theme);
}

QCoro::Task<> MainWindowViewModel::SetLanguageAsync(QString language) {
    auto self = shared_from_this();
    // An empty string means no stored language, both in the settings and for Loc::Initialize.
    host_->Settings.Language = language.isEmpty() ? std::optional<std::string>()
                                                  : std::optional<std::string>(language.toStdString());
    host_->SaveSettings();
    Loc::Initialize(language.isEmpty() ? std::optional<QString>() : std::optional<QString>(language));
    // Rebuilding the tree disconnects every current connection node; the documents move to the new
    // nodes.
    ReloadTree();
    RelabelDocuments();
    SetStatus(Loc::T("D_Ready"));
    // This co_return is what makes the function a coroutine, since it has no co_await of its own.
    co_return;
}

QCoro::Task<> MainWindowViewModel::ShowAboutAsync() {
    auto self = shared_from_this();
    // The dialog is given the name of the secrets backend.
    co_await ui_->ShowAboutAsync(std::make_shared<AboutViewModel>(FromUtf8(host_->SecretsBackend)));
}

std::vector<services::FileFilter> MainWindowViewModel::ScriptFilters() {
    // SQL scripts first, then a pattern that shows every file.
    return {{QStringLiteral("SQL"), {QStringLiteral("*.sql")}}, {QStringLiteral("*"), {QStringLiteral("*")}}};
}

// ---- connection list and database files -----------------------------------

namespace {

// The view model whose UI services answer the SSH tunnel's host-key
// question; a later instance takes the slot over.
std::atomic<const void*> g_host_key_owner{nullptr};

} // namespace

void MainWindowViewModel::InstallHostKeyPrompt() {
    // The state is shared between this view model and the hook's lambda, so setting Active to
    // false also turns off a hook that is already installed.
    auto prompt = std::make_shared<HostKeyPromptState>();
    // Ui is held weakly, so the process-wide hook does not keep the UI services alive.
    prompt->Ui = ui_;
    host_key_prompt_ = prompt;
    // Called on the SSH client's thread; the UI services block it while the
    // user decides.
    core::ssh::SshTunnel::PromptHostKey = [prompt](const core::ssh::HostKeyPrompt& question) {
        // After shutdown or removal begins, every host key is refused with no question asked.
        if (!prompt->Active) {
            return false;
        }
        const auto ui = prompt->Ui.lock();
        // When the UI services are gone, the key is refused.
        return ui && ui->ConfirmHostKey(question);
    };
    // Recording the owner lets a later instance take over, so that removing an earlier instance
    // leaves the newer hook in place.
    g_host_key_owner = this;
}

void MainWindowViewModel::RemoveHostKeyPrompt() {
    if (host_key_prompt_) {
        // Always turns off this instance's own hook state, even when another instance now owns the
        // global hook.
        host_key_prompt_->Active = false;
    }
    const void* mine = this;
    // The hook is cleared only if this instance is still the owner. If A installs, then B
    // installs, then A is removed, the owner is B and B's hook stays.
    if (g_host_key_owner.compare_exchange_strong(mine, nullptr)) {
        core::ssh::SshTunnel::PromptHostKey = nullptr;
    }
}

std::vector<std::shared_ptr<ConnectionNodeViewModel>> MainWindowViewModel::ConnectionNodes() const {
    // Direct connection children of each group, in tree order; any other kind of node is skipped.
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
    // Dead weak entries are dropped first, so discarded_ keeps only nodes that may still need a
    // final disconnect at shutdown.
    std::erase_if(discarded_, [](const auto& weak) { return weak.expired(); });
    for (const auto& node : nodes) {
        // Collapsed first: a reset of an expanded node would open a new
        // session at once, which nothing would ever close.
        node->SetIsExpanded(false);
        // Kept as a weak reference: ShutdownAsync can still await a node that is closing, without
        // discarded_ keeping it alive.
        discarded_.push_back(node);
        // This disconnect is not awaited. A std::exception is logged as a warning, and anything
        // else is dropped.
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

QCoro::Task<> MainWindowViewModel::ShowStartupNoticesAsync() {
    auto self = shared_from_this();
    // The notice is taken out of the host, so it is shown at most once.
    if (auto reason = std::exchange(host_->LegacyPasswordsNotStored, std::nullopt)) {
        co_await ShowPasswordsNotStoredAsync(std::move(*reason));
    }
}

QCoro::Task<> MainWindowViewModel::ShowPasswordsNotStoredAsync(std::string reason) {
    // The reason text is inserted into the D_ImportedNoPasswords message.
    co_await ui_->ShowMessageAsync(Loc::T("D_Error"), Loc::F("D_ImportedNoPasswords", {FromUtf8(reason)}),
                                   services::MessageKind::Error);
}

QCoro::Task<> MainWindowViewModel::ShowErrorAsync(QString message) {
    // Errors are shown after the catch blocks in the import and export methods, because co_await
    // is not allowed inside a handler.
    co_await ui_->ShowMessageAsync(Loc::T("D_Error"), message, services::MessageKind::Error);
}

mvvm::Command* MainWindowViewModel::DeleteConnectionCommand() {
    // Enabled whenever the selection belongs to a connection; the body asks for confirmation
    // before deleting.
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

std::vector<services::FileFilter> MainWindowViewModel::ConnectionFilters() {
    // Only JSON files are offered when importing or exporting connections.
    return {{QStringLiteral("Dorvane connections"), {QStringLiteral("*.json")}}};
}

std::vector<services::FileFilter> MainWindowViewModel::LegacyFilters() {
    // "*" rather than "*.*": here the latter would hide names without a dot.
    return {{QStringLiteral("Dorvane 1.x"),
             {QStringLiteral("conn_cache.json"), QStringLiteral("conn_cache.bin")}},
            {QStringLiteral("*"), {QStringLiteral("*")}}};
}

std::vector<services::FileFilter> MainWindowViewModel::DatabaseFileFilters() {
    // One filter per database file creator, whose patterns are "*" followed by each extension; an
    // extension given as ".db" becomes "*.db".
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

QString MainWindowViewModel::NewDatabaseFileName() {
    const auto creators = data::DatabaseFileFactory::All();
    QString name = QStringLiteral("new");
    // "new" plus the first creator's first extension; with no creators, or a first creator with no
    // extensions, the name is just "new".
    if (!creators.empty() && !creators.front()->Extensions.empty()) {
        name += FromUtf8(creators.front()->Extensions.front());
    }
    return name;
}

QCoro::Task<> MainWindowViewModel::DeleteConnectionAsync() {
    auto self = shared_from_this();
    auto* connection = SelectedConnection();
    if (!connection) {
        co_return;
    }
    auto node = std::static_pointer_cast<ConnectionNodeViewModel>(connection->shared_from_this());
    const auto profile = node->Profile();
    // Nothing is disconnected or deleted unless the user confirms.
    if (!co_await ui_->ConfirmAsync(Loc::T("D_Confirm"),
                                    Loc::F("D_ConfirmDelete", {FromUtf8(profile->DisplayName())}))) {
        co_return;
    }
    // Collapsing comes before the disconnect, so that the reset does not open a new session.
    node->SetIsExpanded(false);
    co_await node->DisconnectAsync();
    // The secret store may wait for the keyring, so off the UI thread.
    const auto store = host_->Connections;
    const auto id = profile->Id.value_or(std::string());
    // The profile and its secrets are deleted on the pool, because the keyring may block.
    co_await mvvm::runOnPool([store, id] { return store->Delete(id); });
    // A typed password kept for this Id is forgotten, so a later profile with the same Id is not
    // given it.
    passwords_.Forget(id);
    // The rebuild drops the deleted profile's node; documents that used it keep the old node.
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
    // The error is kept here and shown after the catch block, because co_await cannot appear
    // inside a handler.
    std::optional<QString> failure;
    try {
        // Copies: the UI thread keeps stamping LastUsedUtc on the originals.
        std::vector<connections::ProfilePtr> profiles;
        for (const auto& profile : host_->Connections->Items()) {
            // Each profile is copied on the UI thread before the pool reads it.
            profiles.push_back(std::make_shared<connections::ConnectionProfile>(*profile));
        }
        const auto store = host_->Connections;
        co_await mvvm::runOnPool(
            [store, profiles, target = ToPath(*path), include] { store->Export(target, profiles, include); });
        // On success the status line shows the path written.
        SetStatus(*path);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        co_await ShowErrorAsync(*failure);
    }
}

QCoro::Task<> MainWindowViewModel::ImportConnectionsAsync() {
    auto self = shared_from_this();
    const auto path = co_await ui_->OpenFileAsync(Loc::T("D_ImportConnections"), ConnectionFilters());
    if (!path) {
        co_return;
    }
    std::optional<QString> failure;
    try {
        const auto store = host_->Connections;
        // The import runs on the pool, and its count of imported connections is shown afterwards.
        const int count =
            co_await mvvm::runOnPool([store, source = ToPath(*path)] { return store->Import(source); });
        // The rebuild disconnects every current node so the tree shows the imported profiles.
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

QCoro::Task<> MainWindowViewModel::ImportLegacyAsync() {
    auto self = shared_from_this();
    std::optional<QString> failure;
    try {
        // The cache file in the host's root folder is used without a question; a file dialog opens
        // only when that file does not exist.
        auto cache = host_->Root() / "conn_cache.json";
        if (!std::filesystem::exists(cache)) {
            const auto picked = co_await ui_->OpenFileAsync(Loc::T("D_ImportLegacy"), LegacyFilters());
            if (!picked) {
                co_return;
            }
            cache = ToPath(*picked);
        }
        const auto host = host_;
        // The import runs on the pool; its result carries a count and, optionally, a reason why
        // passwords were not stored.
        const auto result = co_await mvvm::runOnPool([host, cache] { return host->ImportLegacy(cache); });
        ReloadTree();
        co_await ui_->ShowMessageAsync(Loc::T("D_Info"), Loc::F("D_ImportedN", {result.Count}),
                                       services::MessageKind::Information);
        if (result.PasswordsNotStored) {
            // This notice follows the count message and is awaited after it.
            co_await ShowPasswordsNotStoredAsync(*result.PasswordsNotStored);
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        co_await ShowErrorAsync(*failure);
    }
}

// The file is created on the pool and then opened through OpenDatabaseFile. If that kind is
// unavailable, only the status line reports it.
QCoro::Task<> MainWindowViewModel::NewDatabaseFileAsync() {
    auto self = shared_from_this();
    const auto path = co_await ui_->SaveFileAsync(Loc::T("D_NewDatabaseFile"), NewDatabaseFileName(),
                                                  DatabaseFileFilters());
    if (!path) {
        co_return;
    }
    std::optional<QString> failure;
    try {
        // The path is passed in its native form, so no text conversion happens on the pool.
        co_await mvvm::runOnPool([file = ToPath(*path).native()] { data::DatabaseFileFactory::Create(file); });
        OpenDatabaseFile(*path);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        co_await ShowErrorAsync(*failure);
    }
}
// ---- connection editor and table designer -----------------------------------

void MainWindowViewModel::NotifyEditorCommands() {
    // Edit and New Table depend on the selected connection and Design on a selected table, so all
    // three are re-checked together.
    for (mvvm::Command* command : {EditConnectionCommand(), NewTableCommand(), DesignTableCommand()}) {
        command->notifyCanExecuteChanged();
    }
}

bool MainWindowViewModel::CanDesignTable() const {
    const auto* object = dynamic_cast<const ObjectNodeViewModel*>(selected_node_.get());
    // Only object nodes whose type is Table can be designed.
    return object && object->Object().Type == data::DbObjectType::Table;
}

mvvm::Command* MainWindowViewModel::NewConnectionCommand() {
    // Opens a blank editor; the group is taken from the selection when the command runs.
    return MakeAsync(new_connection_, [this](QVariant) { return NewConnectionAsync(); });
}

mvvm::Command* MainWindowViewModel::EditConnectionCommand() {
    return MakeAsync(
        edit_connection_, [this](QVariant) { return EditConnectionAsync(); },
        [this](const QVariant&) { return SelectedConnection() != nullptr; });
}

mvvm::Command* MainWindowViewModel::NewTableCommand() {
    return MakeAsync(
        new_table_,
        [this](QVariant) {
            std::shared_ptr<ConnectionNodeViewModel> connection;
            if (auto* owner = SelectedConnection()) {
                connection = std::static_pointer_cast<ConnectionNodeViewModel>(owner->shared_from_this());
            }
            // std::nullopt asks the designer for a new table; without a selected connection,
            // DesignTableCoreAsync returns at once.
            return DesignTableCoreAsync(std::move(connection), std::nullopt);
        },
        [this](const QVariant&) { return SelectedConnection() != nullptr; });
}

mvvm::Command* MainWindowViewModel::DesignTableCommand() {
    // Enabled only when a table object is selected.
    return MakeAsync(
        design_table_, [this](QVariant) { return DesignTableAsync(); },
        [this](const QVariant&) { return CanDesignTable(); });
}

namespace {

QCoro::Task<> UpsertOnPool(std::shared_ptr<connections::ConnectionStore> store, connections::ProfilePtr profile,
                           connections::ConnectionSecrets secrets,
                           std::shared_ptr<connections::ProfilePtr> saved) {
    // The secret store may wait for the keyring (an unlock prompt).
    co_await mvvm::runOnPool([store, profile, secrets] { store->Upsert(profile, secrets); });
    *saved = profile;
}

} // namespace

std::shared_ptr<connections::ProfilePtr> MainWindowViewModel::SaveWhileOpen(ConnectionEditorViewModel& editor) {
    // The editor stores each save through this handler. The shared slot lets the caller see, after
    // the dialog closes, whether any save went through and which profile it stored.
    auto saved = std::make_shared<connections::ProfilePtr>();
    editor.SetSaveHandler([store = host_->Connections, saved](connections::ProfilePtr profile,
                                                             connections::ConnectionSecrets secrets) {
        return UpsertOnPool(store, std::move(profile), std::move(secrets), saved);
    });
    return saved;
}

QCoro::Task<> MainWindowViewModel::NewConnectionAsync() {
    auto self = shared_from_this();
    std::optional<std::string> group;
    // A selected group names the new connection's group; otherwise the selected connection's group
    // is used, and with neither the group is "Default".
    if (auto* node = dynamic_cast<GroupNodeViewModel*>(selected_node_.get())) {
        group = node->Name().toStdString();
    } else if (auto* owner = SelectedConnection()) {
        group = owner->Profile()->Group;
    }
    auto editor =
        std::make_shared<ConnectionEditorViewModel>(ui_, nullptr, std::nullopt, host_->Connections->Groups());
    editor->SetGroup(FromUtf8(group.value_or(std::string("Default"))));
    const auto saved = SaveWhileOpen(*editor);
    // Nothing changes unless the dialog reports success and a save actually went through.
    if (!co_await ui_->EditConnectionAsync(editor) || !*saved) {
        co_return;
    }
    const connections::ProfilePtr profile = *saved;
    ReloadTree();
    // A node that cannot be found, such as one whose profile has no Id, leaves nothing selected.
    SetSelectedNode(FindNode(profile->Id.value_or(std::string())));
}

QCoro::Task<> MainWindowViewModel::EditConnectionAsync() {
    auto self = shared_from_this();
    auto* owner = SelectedConnection();
    if (!owner) {
        co_return;
    }
    auto node = std::static_pointer_cast<ConnectionNodeViewModel>(owner->shared_from_this());
    auto store = host_->Connections;
    const auto id = node->Profile()->Id.value_or(std::string());
    // The stored secrets are read on the pool, because the keyring may prompt or block.
    const auto stored = co_await mvvm::runOnPool([store, id] { return store->GetSecrets(id); });
    auto editor = std::make_shared<ConnectionEditorViewModel>(ui_, node->Profile(), stored, store->Groups());
    const auto saved = SaveWhileOpen(*editor);
    if (!co_await ui_->EditConnectionAsync(editor) || !*saved) {
        // With no save, the node stays connected and the tree is not touched.
        co_return;
    }
    const connections::ProfilePtr profile = *saved;
    // A typed password belonged to the settings before the edit.
    passwords_.Forget(profile->Id.value_or(std::string()));
    // Collapsed first: disconnecting an expanded node would reload it at once
    // on a new session with the old profile.
    node->SetIsExpanded(false);
    // The old session is closed before the rebuild, so the new node connects with the edited
    // profile.
    co_await node->DisconnectAsync();
    ReloadTree();
    // The same Id finds the rebuilt node, which is then selected again.
    SetSelectedNode(FindNode(profile->Id.value_or(std::string())));
}

QCoro::Task<> MainWindowViewModel::DesignTableAsync() {
    auto self = shared_from_this();
    // A non-object selection, or an object with no owning connection, ends the command with
    // nothing done.
    auto node = std::dynamic_pointer_cast<ObjectNodeViewModel>(selected_node_);
    auto* owner = node ? node->OwningConnection() : nullptr;
    if (!owner) {
        co_return;
    }
    co_await DesignTableCoreAsync(
        std::static_pointer_cast<ConnectionNodeViewModel>(owner->shared_from_this()), node->Object());
}

QCoro::Task<> MainWindowViewModel::DesignTableCoreAsync(std::shared_ptr<ConnectionNodeViewModel> connection,
                                                        std::optional<data::DbObjectInfo> object) {
    // Reached without a connection when New Table runs with nothing selected; then nothing
    // happens.
    if (!connection) {
        co_return;
    }
    auto self = shared_from_this();
    auto designer = std::make_shared<TableDesignerViewModel>(connection, ui_, object);
    // A designer closed without applying changes nothing.
    if (!co_await ui_->DesignTableAsync(designer)) {
        co_return;
    }
    SetStatus(Loc::F("D_TableApplied", {designer->Table().QualifiedName()}));
    // Every Table folder of this connection is reset, so that new or renamed tables appear.
    for (const auto& child : connection->Children()) {
        auto folder = std::dynamic_pointer_cast<FolderNodeViewModel>(child);
        if (folder && folder->Category() == data::DbObjectType::Table) {
            folder->Reset();
        }
    }
    if (object) {
        // When an existing table was edited, its own node is reset too if it is loaded; a new
        // table has no node to reset.
        if (auto found = FindObjectNode(*connection, *object)) {
            found->Reset();
        }
    }
}

// ---- end of connection editor and table designer ----------------------------

} // namespace dorvane::desktop::viewmodels
