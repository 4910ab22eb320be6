// MainWindowViewModel: the query documents (new, on a database file, Select
// Top, closing) and the scripts they open and save.

#include "desktop/viewmodels/main_window_view_model.hpp"

#include "core/data/database_file_factory.hpp"
#include "core/data/i_db_provider.hpp"
#include "core/data/provider_registry.hpp"
#include "core/export/export_file.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <filesystem>

namespace dorvane::desktop::viewmodels {

namespace connections = core::connections;
namespace data = core::data;
using localization::Loc;

namespace {

// The whole file as text; a byte-order mark chooses the encoding and is dropped.
QString ReadScript(const QString& path) {
    // A file that cannot be opened throws IoError naming the path and Qt's reason. OpenScriptAsync
    // does not catch it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw core::util::IoError("Cannot read " + path.toStdString() + ": " +
                                  file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    // Without a byte-order mark the bytes are taken as UTF-8, so a file in another encoding
    // without a mark decodes as UTF-8.
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decoder(encoding, QStringConverter::Flag::Default);
    return decoder.decode(bytes);
}

// Replaces the file whole: the text goes to a temporary file that is
// checked as it is flushed and closed, then moved over the old one, so a full
// disk leaves the old script as it was and the error reaches the user.
void WriteScript(const QString& path, const QString& text) {
    // The text is written as UTF-8 without a byte-order mark, which ReadScript reads back through
    // its UTF-8 fallback. Commit is the step that replaces the old file.
    core::exporting::ExportFile file(ToPath(path), "the script file");
    const QByteArray bytes = text.toUtf8();
    file.Stream().Write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    file.Commit();
}

} // namespace

// This is the only synchronous command here. It is created on first use and kept in new_query_,
// has no can-execute check, and its errors go to ErrorWindowSink.
mvvm::Command* MainWindowViewModel::NewQueryCommand() {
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

// A parameter carries a document's address as a quintptr, and an empty parameter means the
// selected document.
mvvm::Command* MainWindowViewModel::CloseDocumentCommand() {
    return MakeAsync(
        close_document_,
        [this](QVariant parameter) {
            DocumentPtr document;
            if (parameter.isValid()) {
                // The address is only compared with the open documents, never dereferenced. An
                // address of a document already closed matches none, so document stays null and
                // CloseDocumentAsync returns at once.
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

mvvm::Command* MainWindowViewModel::SelectTopCommand() {
    return MakeAsync(
        select_top_, [this](QVariant) { return SelectTopAsync(); },
        [this](const QVariant&) { return CanSelectTop(); });
}

// The connection is the selected connection node, else the selected document's connection, else
// none. Each call raises untitled_counter_, so a closed document's number is not handed to the
// next one.
MainWindowViewModel::DocumentPtr MainWindowViewModel::AddDocument(std::optional<QString> text) {
    std::shared_ptr<ConnectionNodeViewModel> connection;
    if (auto* owner = SelectedConnection()) {
        connection = std::static_pointer_cast<ConnectionNodeViewModel>(owner->shared_from_this());
    } else if (selected_document_) {
        connection = selected_document_->Connection();
    }
    ++untitled_counter_;
    const auto title = UntitledTitle(untitled_counter_, connection.get());
    std::weak_ptr<MainWindowViewModel> weak = weak_from_this();
    // The session opener holds the window only weakly, so a document does not keep it alive. Once
    // the window is gone, opening a session throws instead.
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
    if (text) {
        // Text the document comes with (a script, Select Top) is not the
        // user's to lose.
        document->SetText(*text);
        document->MarkTextSaved();
    }
    // Entries of documents already destroyed are dropped before adding, so untitled_ holds only
    // live documents.
    std::erase_if(untitled_, [](const auto& entry) { return entry.first.expired(); });
    untitled_.emplace_back(document, untitled_counter_);
    documents_.append(document);
    SetSelectedDocument(document);
    return document;
}

// For number 3 on a connection shown as "Sales", the title is the "D_Untitled" text for 3 followed
// by an em dash and "Sales". Without a connection, only the numbered text remains.
QString MainWindowViewModel::UntitledTitle(int number, const ConnectionNodeViewModel* connection) {
    auto title = Loc::F("D_Untitled", {number});
    if (connection) {
        title += QStringLiteral(" \u2014 ") + FromUtf8(connection->Profile()->DisplayName());
    }
    return title;
}

// Titles are rebuilt from the number kept in untitled_ and the connection's current display name.
// Documents with a file path keep the file name.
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

// The path is made absolute and normalized, so one file reached through different relative paths
// maps to one profile. When the provider for the file's kind is unavailable, only the status
// changes and null comes back.
MainWindowViewModel::DocumentPtr MainWindowViewModel::OpenDatabaseFile(const QString& path) {
    const auto absolute = std::filesystem::absolute(ToPath(path)).lexically_normal();
    const auto file = absolute.string();
    const auto kind = data::DatabaseFileFactory::KindFromPath(file);
    if (!data::ProviderRegistry::IsAvailable(kind)) {
        SetStatus(UnavailableMessage(kind));
        return nullptr;
    }
    const auto profile = FileProfile(*host_->Connections, absolute);
    // The tree is reloaded only when the profile has no node yet, for example when FileProfile has
    // just added it.
    if (!FindNode(profile->Id.value_or(std::string()))) {
        ReloadTree();
    }
    if (auto node = FindNode(profile->Id.value_or(std::string()))) {
        SetSelectedNode(node);
        node->SetIsExpanded(true);
    }
    return AddDocument();
}

// For "/data/sales.db" the candidate is named "sales.db" in the group "Files". AddUnlessFound
// returns the stored profile when one matches the kind and the exact path, and otherwise the
// candidate.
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
        return p.Kind == kind && p.FilePath && *p.FilePath == path;
    });
}

// When the document declines to close, it stays in the list untouched. Otherwise it leaves
// documents_ first, then is disposed.
QCoro::Task<> MainWindowViewModel::CloseDocumentAsync(DocumentPtr document) {
    if (!document) {
        co_return;
    }
    auto self = shared_from_this();
    if (!co_await document->ConfirmCloseAsync()) {
        co_return;
    }
    documents_.remove(document);
    co_await document->DisposeAsync();
}

// The loop runs over a copy of the list. Each document that needs a question is selected first, so
// the user sees the one being asked about. The first refusal returns false and leaves the later
// documents unasked.
QCoro::Task<bool> MainWindowViewModel::ConfirmCloseAsync() {
    auto self = shared_from_this();
    const auto documents = documents_.items();
    for (const auto& document : documents) {
        if (!document->NeedsCloseQuestion()) {
            continue;
        }
        SetSelectedDocument(document);
        if (!co_await document->ConfirmCloseAsync()) {
            co_return false;
        }
    }
    co_return true;
}

// Only an object node with an owning connection proceeds. The provider builds SQL for its top 1000
// rows, and that text becomes a document marked saved that runs at once.
QCoro::Task<> MainWindowViewModel::SelectTopAsync() {
    auto self = shared_from_this();
    auto node = std::dynamic_pointer_cast<ObjectNodeViewModel>(selected_node_);
    auto* connection = node ? node->OwningConnection() : nullptr;
    if (!connection) {
        co_return;
    }
    const auto provider = data::ProviderRegistry::Get(connection->Profile()->Kind);
    auto document = AddDocument(FromUtf8(provider->SelectTopSql(node->Object(), 1000)));
    co_await document->ExecuteAsync(document->Text());
}

// AddDocument marks the text as saved, so a script that was only opened raises no close question.
// Its title becomes the file name.
QCoro::Task<> MainWindowViewModel::OpenScriptAsync() {
    auto self = shared_from_this();
    const auto path = co_await ui_->OpenFileAsync(Loc::T("D_OpenScript"), ScriptFilters());
    if (!path) {
        co_return;
    }
    const auto text = ReadScript(*path);
    auto document = AddDocument(text);
    document->SetFilePath(*path);
    document->SetTitle(QFileInfo(*path).fileName());
}

// A document without a path asks for one, suggesting "query.sql", and a cancel changes nothing. If
// WriteScript throws, the later steps are skipped, so the document keeps its unsaved state, path
// and title.
QCoro::Task<> MainWindowViewModel::SaveScriptAsync() {
    auto self = shared_from_this();
    auto document = selected_document_;
    if (!document) {
        co_return;
    }
    auto path = document->FilePath();
    if (!path) {
        path =
            co_await ui_->SaveFileAsync(Loc::T("D_SaveScript"), QStringLiteral("query.sql"), ScriptFilters());
        if (!path) {
            co_return;
        }
    }
    WriteScript(*path, document->Text());
    document->MarkTextSaved();
    document->SetFilePath(*path);
    document->SetTitle(QFileInfo(*path).fileName());
}

std::vector<services::FileFilter> MainWindowViewModel::ScriptFilters() {
    return {{QStringLiteral("SQL"), {QStringLiteral("*.sql")}}, {QStringLiteral("*"), {QStringLiteral("*")}}};
}

} // namespace dorvane::desktop::viewmodels
