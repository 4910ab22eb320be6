#pragma once
// The nodes of the connection tree: group folders, connections, category
// folders, objects and columns, each loading its children once, lazily, on
// first expansion.

#include "core/connections/connection_profile.hpp"
#include "core/data/db_object_info.hpp"
#include "core/data/db_session.hpp"
#include "desktop/mvvm/async_gate.hpp"
#include "desktop/mvvm/observable_list.hpp"
#include "desktop/mvvm/observable_object.hpp"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace dorvane::desktop::viewmodels {

enum class NodeKind : std::int32_t {
    Group = 0,
    Connection = 1,
    Folder = 2,
    Table = 3,
    View = 4,
    Routine = 5,
    Column = 6,
    Message = 7
};

class ConnectionNodeViewModel;

class TreeNodeViewModel : public mvvm::ObservableObject,
                          public std::enable_shared_from_this<TreeNodeViewModel> {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<TreeNodeViewModel>;

    // A lazy node starts with one child, the loading placeholder.
    TreeNodeViewModel(QString name, NodeKind kind, bool lazy);
    ~TreeNodeViewModel() override = default;

    const QString& Name() const noexcept { return name_; }
    void SetName(QString name) { setField(name_, std::move(name), {"Name"}); }
    const std::optional<QString>& Detail() const noexcept { return detail_; }
    void SetDetail(std::optional<QString> detail) { setField(detail_, std::move(detail), {"Detail"}); }
    NodeKind Kind() const noexcept { return kind_; }
    QString Glyph() const { return GlyphFor(kind_); }
    static QString GlyphFor(NodeKind kind);

    mvvm::ObservableList<Ptr>& Children() noexcept { return children_; }
    const mvvm::ObservableList<Ptr>& Children() const noexcept { return children_; }

    bool IsExpanded() const noexcept { return expanded_; }
    // Expanding a lazy node that is not loaded starts its load (not awaited).
    void SetIsExpanded(bool expanded);
    bool IsBusy() const noexcept { return busy_; }
    bool IsLazy() const noexcept { return lazy_; }
    bool IsLoaded() const noexcept { return loaded_; }

    // Completes at once for a node that is not lazy or already loaded;
    // otherwise waits for the running load, starting it when there is none.
    QCoro::Task<> EnsureLoadedAsync();
    // Lazy nodes only: forget the children, show the placeholder, and load
    // again at once when expanded. A load still running is kept, and its
    // result replaces the placeholder.
    void Reset();

    virtual ConnectionNodeViewModel* OwningConnection() const { return nullptr; }

    // The text of a placeholder and of a load-error node.
    static Ptr MakePlaceholder();
    static Ptr MakeError(const QString& message);

signals:
    void loadFinished();

protected:
    virtual QCoro::Task<std::vector<Ptr>> LoadChildrenAsync();
    virtual void OnLoadFailed(const std::exception_ptr&) {}

private:
    QCoro::Task<> LoadCoreAsync();
    void StartLoad();

    QString name_;
    std::optional<QString> detail_;
    const NodeKind kind_;
    const bool lazy_;
    bool expanded_ = false;
    bool busy_ = false;
    bool loaded_ = false;
    bool loading_ = false;
    mvvm::ObservableList<Ptr> children_;
};

class GroupNodeViewModel final : public TreeNodeViewModel {
    Q_OBJECT
public:
    explicit GroupNodeViewModel(QString name) : TreeNodeViewModel(std::move(name), NodeKind::Group, false) {}
};

class ConnectionNodeViewModel final : public TreeNodeViewModel {
    Q_OBJECT
public:
    using SessionPtr = std::shared_ptr<core::data::DbSession>;
    // Opens a new session for the node; supplied by the main window's view model.
    using SessionOpener = std::function<QCoro::Task<SessionPtr>(ConnectionNodeViewModel&, std::stop_token)>;

    ConnectionNodeViewModel(core::connections::ProfilePtr profile, SessionOpener opener);
    ~ConnectionNodeViewModel() override;

    const core::connections::ProfilePtr& Profile() const noexcept { return profile_; }
    bool IsConnected() const noexcept { return connected_; }
    ConnectionNodeViewModel* OwningConnection() const override {
        return const_cast<ConnectionNodeViewModel*>(this);
    }

    // Every object and column name listed under this node since the last
    // disconnect, the first spelling of names equal ignoring case.
    const QStringList& CompletionWords() const noexcept { return words_; }
    void AddCompletionWord(const QString& word);
    // The names another node of the same profile had listed (a tree rebuild
    // replaces nodes without listing anything anew).
    void AddCompletionWords(const ConnectionNodeViewModel& from);

    // Runs action on this node's session while holding the one-slot gate,
    // opening the session first when there is none.
    template <class T>
    QCoro::Task<T> WithSessionAsync(std::function<QCoro::Task<T>(SessionPtr)> action,
                                    std::stop_token token = {}) {
        auto self = shared_from_this(); // the gate lives in this node
        auto lease = co_await gate_.acquire();
        if (!session_) {
            auto opened = co_await opener_(*this, token);
            session_ = std::move(opened);
            setField(connected_, true, {"IsConnected"});
        }
        co_return co_await action(session_);
    }

    // Closes the session through the gate, forgets the names and resets.
    QCoro::Task<> DisconnectAsync();

    // Only the tree itself and tests look at the gate.
    const mvvm::AsyncGate& Gate() const noexcept { return gate_; }

protected:
    QCoro::Task<std::vector<Ptr>> LoadChildrenAsync() override;

private:
    const core::connections::ProfilePtr profile_;
    const SessionOpener opener_;
    mvvm::AsyncGate gate_;
    SessionPtr session_;
    bool connected_ = false;
    QStringList words_;
    QSet<QString> folded_;
};

class FolderNodeViewModel final : public TreeNodeViewModel {
    Q_OBJECT
public:
    FolderNodeViewModel(QString name, ConnectionNodeViewModel& connection, core::data::DbObjectType category);
    core::data::DbObjectType Category() const noexcept { return category_; }
    ConnectionNodeViewModel* OwningConnection() const override { return connection_.lock().get(); }

protected:
    QCoro::Task<std::vector<Ptr>> LoadChildrenAsync() override;

private:
    std::weak_ptr<ConnectionNodeViewModel> connection_;
    const core::data::DbObjectType category_;
};

class ObjectNodeViewModel final : public TreeNodeViewModel {
    Q_OBJECT
public:
    ObjectNodeViewModel(ConnectionNodeViewModel& connection, core::data::DbObjectInfo object);
    const core::data::DbObjectInfo& Object() const noexcept { return object_; }
    bool CanSelectTop() const noexcept { return object_.Type != core::data::DbObjectType::Routine; }
    ConnectionNodeViewModel* OwningConnection() const override { return connection_.lock().get(); }

protected:
    QCoro::Task<std::vector<Ptr>> LoadChildrenAsync() override;

private:
    std::weak_ptr<ConnectionNodeViewModel> connection_;
    const core::data::DbObjectInfo object_;
};

} // namespace dorvane::desktop::viewmodels
