#include "desktop/viewmodels/tree_node_view_model.hpp"

#include "core/data/db_connection.hpp"
#include "core/data/i_db_provider.hpp"
#include "core/data/sqlite_provider.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>
#include <QCoroSignal>

namespace dorvane::desktop::viewmodels {

namespace data = core::data;
using localization::Loc;

TreeNodeViewModel::TreeNodeViewModel(QString name, NodeKind kind, bool lazy)
    : name_(std::move(name)), kind_(kind), lazy_(lazy) {
    if (lazy_) {
        children_.append(MakePlaceholder());
    }
}

QString TreeNodeViewModel::GlyphFor(NodeKind kind) {
    switch (kind) {
    case NodeKind::Group:
        return QStringLiteral("\U0001F4C1");
    case NodeKind::Connection:
        return QStringLiteral("\U0001F6E2");
    case NodeKind::Folder:
        return QStringLiteral("\U0001F5C2");
    case NodeKind::Table:
        return QStringLiteral("\u25A6");
    case NodeKind::View:
        return QStringLiteral("\u25EB");
    case NodeKind::Routine:
        return QStringLiteral("\u0192");
    case NodeKind::Column:
        return QStringLiteral("\u2022");
    default:
        return QStringLiteral("\u2026");
    }
}

TreeNodeViewModel::Ptr TreeNodeViewModel::MakePlaceholder() {
    return std::make_shared<TreeNodeViewModel>(Loc::T("D_Loading"), NodeKind::Message, false);
}

TreeNodeViewModel::Ptr TreeNodeViewModel::MakeError(const QString& message) {
    return std::make_shared<TreeNodeViewModel>(QStringLiteral("\u26A0 ") + message, NodeKind::Message, false);
}

void TreeNodeViewModel::SetIsExpanded(bool expanded) {
    if (expanded_ == expanded) {
        return;
    }
    emit propertyChanging("IsExpanded");
    expanded_ = expanded;
    if (expanded_ && lazy_ && !loaded_) {
        StartLoad();
    }
    emit propertyChanged("IsExpanded");
}

void TreeNodeViewModel::StartLoad() {
    if (!loading_) {
        // LoadCoreAsync catches everything itself.
        mvvm::spawn(LoadCoreAsync());
    }
}

QCoro::Task<> TreeNodeViewModel::EnsureLoadedAsync() {
    if (!lazy_ || loaded_) {
        co_return;
    }
    auto self = shared_from_this();
    StartLoad();
    if (loading_) {
        co_await qCoro(this, &TreeNodeViewModel::loadFinished);
    }
}

QCoro::Task<> TreeNodeViewModel::LoadCoreAsync() {
    auto self = shared_from_this();
    loading_ = true;
    setField(busy_, true, {"IsBusy"});
    try {
        auto nodes = co_await LoadChildrenAsync();
        children_.resetTo(std::move(nodes));
        loaded_ = true;
    } catch (...) {
        const auto error = std::current_exception();
        QString message;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        } catch (...) {
            message = QStringLiteral("Unknown error");
        }
        children_.resetTo({MakeError(message)});
        OnLoadFailed(error);
    }
    loading_ = false;
    setField(busy_, false, {"IsBusy"});
    emit loadFinished();
}

QCoro::Task<std::vector<TreeNodeViewModel::Ptr>> TreeNodeViewModel::LoadChildrenAsync() {
    co_return {};
}

void TreeNodeViewModel::Reset() {
    if (!lazy_) {
        return;
    }
    loaded_ = false;
    children_.resetTo({MakePlaceholder()});
    if (expanded_) {
        StartLoad();
    }
}

// ---- connection -----------------------------------------------------------

ConnectionNodeViewModel::ConnectionNodeViewModel(core::connections::ProfilePtr profile, SessionOpener opener)
    : TreeNodeViewModel(FromUtf8(profile->DisplayName()), NodeKind::Connection, true),
      profile_(std::move(profile)), opener_(std::move(opener)) {
    SetDetail(FromUtf8(std::string(core::connections::ToText(profile_->Kind))));
}

ConnectionNodeViewModel::~ConnectionNodeViewModel() {
    // A node dropped by a tree rebuild closes its session off the UI thread.
    if (session_) {
        (void)mvvm::runOnPool([session = std::move(session_)] { session->Dispose(); });
    }
}

void ConnectionNodeViewModel::AddCompletionWord(const QString& word) {
    const auto folded = word.toCaseFolded();
    if (!folded_.contains(folded)) {
        folded_.insert(folded);
        words_.append(word);
    }
}

void ConnectionNodeViewModel::AddCompletionWords(const ConnectionNodeViewModel& from) {
    for (const auto& word : from.words_) {
        AddCompletionWord(word);
    }
}

QCoro::Task<> ConnectionNodeViewModel::DisconnectAsync() {
    auto self = shared_from_this();
    {
        auto lease = co_await gate_.acquire();
        if (session_) {
            auto session = std::move(session_);
            session_.reset();
            co_await mvvm::runOnPool([session] { session->Dispose(); });
        }
        setField(connected_, false, {"IsConnected"});
    }
    words_.clear();
    folded_.clear();
    Reset();
}

QCoro::Task<std::vector<TreeNodeViewModel::Ptr>> ConnectionNodeViewModel::LoadChildrenAsync() {
    auto self = std::static_pointer_cast<ConnectionNodeViewModel>(shared_from_this());
    const bool sqlite = co_await WithSessionAsync<bool>([](SessionPtr session) -> QCoro::Task<bool> {
        co_return dynamic_cast<const data::SqliteProvider*>(session->Provider().get()) != nullptr;
    });
    std::vector<Ptr> folders;
    folders.push_back(
        std::make_shared<FolderNodeViewModel>(Loc::T("D_Tables"), *this, data::DbObjectType::Table));
    folders.push_back(
        std::make_shared<FolderNodeViewModel>(Loc::T("D_Views"), *this, data::DbObjectType::View));
    if (!sqlite) {
        folders.push_back(std::make_shared<FolderNodeViewModel>(Loc::T("D_Procedures"), *this,
                                                                data::DbObjectType::Routine));
    }
    co_return folders;
}

// ---- folder and object ----------------------------------------------------

FolderNodeViewModel::FolderNodeViewModel(QString name, ConnectionNodeViewModel& connection,
                                         data::DbObjectType category)
    : TreeNodeViewModel(std::move(name), NodeKind::Folder, true),
      connection_(std::static_pointer_cast<ConnectionNodeViewModel>(connection.shared_from_this())),
      category_(category) {}

QCoro::Task<std::vector<TreeNodeViewModel::Ptr>> FolderNodeViewModel::LoadChildrenAsync() {
    auto self = std::static_pointer_cast<FolderNodeViewModel>(shared_from_this());
    auto connection = connection_.lock();
    if (!connection) {
        throw core::util::InvalidOperationError("The connection of this folder is gone.");
    }
    const auto category = category_;
    // The catalogue query blocks, so it runs on the pool behind the gate.
    auto objects = co_await connection->WithSessionAsync<std::vector<data::DbObjectInfo>>(
        [category](
            ConnectionNodeViewModel::SessionPtr session) -> QCoro::Task<std::vector<data::DbObjectInfo>> {
            co_return co_await mvvm::runOnPool([session, category] {
                const auto link = session->Connection();
                if (!link) {
                    throw core::util::InvalidOperationError("The session is closed.");
                }
                return session->Provider()->GetObjectsAsync(*link, category, {});
            });
        });
    SetDetail(QString::number(objects.size()));
    std::vector<Ptr> nodes;
    nodes.reserve(objects.size());
    for (const auto& object : objects) {
        connection->AddCompletionWord(FromUtf8(object.Name));
        nodes.push_back(std::make_shared<ObjectNodeViewModel>(*connection, object));
    }
    co_return nodes;
}

namespace {

NodeKind KindOf(data::DbObjectType type) {
    switch (type) {
    case data::DbObjectType::Table:
        return NodeKind::Table;
    case data::DbObjectType::View:
        return NodeKind::View;
    default:
        return NodeKind::Routine;
    }
}

} // namespace

ObjectNodeViewModel::ObjectNodeViewModel(ConnectionNodeViewModel& connection, data::DbObjectInfo object)
    : TreeNodeViewModel(FromUtf8(object.QualifiedName()), KindOf(object.Type),
                        object.Type != data::DbObjectType::Routine),
      connection_(std::static_pointer_cast<ConnectionNodeViewModel>(connection.shared_from_this())),
      object_(std::move(object)) {}

QCoro::Task<std::vector<TreeNodeViewModel::Ptr>> ObjectNodeViewModel::LoadChildrenAsync() {
    auto self = std::static_pointer_cast<ObjectNodeViewModel>(shared_from_this());
    auto connection = connection_.lock();
    if (!connection) {
        throw core::util::InvalidOperationError("The connection of this object is gone.");
    }
    const auto object = object_;
    auto columns = co_await connection->WithSessionAsync<std::vector<data::DbObjectInfo>>(
        [object](
            ConnectionNodeViewModel::SessionPtr session) -> QCoro::Task<std::vector<data::DbObjectInfo>> {
            co_return co_await mvvm::runOnPool([session, object] {
                const auto link = session->Connection();
                if (!link) {
                    throw core::util::InvalidOperationError("The session is closed.");
                }
                return session->Provider()->GetColumnsAsync(*link, object, {});
            });
        });
    std::vector<Ptr> nodes;
    nodes.reserve(columns.size());
    for (const auto& column : columns) {
        connection->AddCompletionWord(FromUtf8(column.Name));
        auto node = std::make_shared<TreeNodeViewModel>(FromUtf8(column.Name), NodeKind::Column, false);
        if (column.Detail) {
            node->SetDetail(FromUtf8(*column.Detail));
        }
        nodes.push_back(std::move(node));
    }
    co_return nodes;
}

} // namespace dorvane::desktop::viewmodels
