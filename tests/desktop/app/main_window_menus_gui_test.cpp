// The main window's menus, toolbar and keys over a few saved connections:
// the connection-list entries, the document items without a document, and
// deleting a connection from the tree's context menu.

#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/tree_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

using namespace dorvane::desktop;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

// Every profile gets a host. The SQLite one has its host cleared in SetUp and a file path set
// instead.
std::shared_ptr<ConnectionProfile> Profile(DbKind kind, const std::string& name, const std::string& group) {
    auto profile = std::make_shared<ConnectionProfile>();
    profile->Kind = kind;
    profile->Name = name;
    profile->Group = group;
    profile->Host = "db.example.test";
    return profile;
}

// The visible texts of a menu's entries; separators as "-".
QStringList Entries(const QMenu* menu) {
    QStringList texts;
    for (const auto* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

// Returns the first action whose text matches exactly, or null if none does. The texts are English
// because the fixture never changes language.
QAction* Find(const QList<QAction*>& actions, const QString& text) {
    for (auto* action : actions) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// The fixture holds four saved connections in three groups: two in Prod, one in Staging, and the
// on-disk SQLite file in Files.
class MainWindowMenusTest : public testing::Test {
protected:
    void SetUp() override {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ / "shop.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table customers(id integer primary key, name text)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);

        host_ = AppHost::Create(dir_ / "data");
        host_->Connections->Upsert(Profile(DbKind::PostgreSql, "orders-primary", "Prod"));
        host_->Connections->Upsert(Profile(DbKind::MySql, "reporting", "Prod"));
        host_->Connections->Upsert(Profile(DbKind::SqlServer, "legacy-erp", "Staging"));
        auto file = Profile(DbKind::Sqlite, "shop.db", "Files");
        file->Host.reset();
        file->FilePath = (dir_ / "shop.db").string();
        host_->Connections->Upsert(file);

        ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
        vm_ = std::make_shared<viewmodels::MainWindowViewModel>(host_, ui_);
        window_ = std::make_unique<views::MainWindow>();
        window_->SetViewModel(vm_);
        window_->resize(1100, 650);
        dorvane::tests::ShowAndActivate(window_.get());
    }

    QMenu* MenuBarMenu(int index) const { return window_->menuBar()->actions().at(index)->menu(); }
    // The tree's context menu is taken as the window's first direct QMenu child. An empty name
    // matches any object name.
    QMenu* TreeMenu() const { return window_->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly); }
    views::TreeModel* Model() const { return static_cast<views::TreeModel*>(window_->Tree()->model()); }
    // Searches only one level under parent, by node name. It returns an invalid index when nothing
    // matches, so callers can test isValid.
    QModelIndex Row(const QModelIndex& parent, const QString& name) const {
        for (int row = 0; row < Model()->rowCount(parent); ++row) {
            const auto index = Model()->index(row, 0, parent);
            if (views::TreeModel::NodeOf(index)->Name() == name) {
                return index;
            }
        }
        return {};
    }

    TempDir dir_;
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_;
    std::shared_ptr<viewmodels::MainWindowViewModel> vm_;
    std::unique_ptr<views::MainWindow> window_;
};

} // namespace

TEST_F(MainWindowMenusTest, ConnectionsInTheTreeWithTheirMenus) {
    const QStringList file = Entries(MenuBarMenu(0));
    // indexOf gives -1 for a missing entry, which is why the anchor entry is ASSERTed first.
    const auto at = [&](const char* text) { return file.indexOf(QString::fromUtf8(text)); };
    ASSERT_GE(at("New database file..."), 0) << file.join(QStringLiteral(" | ")).toStdString();
    EXPECT_LT(at("Close Tab"), at("New database file..."));
    // The three import and export entries must follow the anchor directly, in this order, followed
    // by a separator.
    EXPECT_EQ(at("Import Connections..."), at("New database file...") + 1);
    EXPECT_EQ(at("Export Connections..."), at("New database file...") + 2);
    EXPECT_EQ(at("Import from Dorvane 1.x"), at("New database file...") + 3);
    EXPECT_EQ(file.at(at("Import from Dorvane 1.x") + 1), QStringLiteral("-"));
    EXPECT_EQ(file.last(), QStringLiteral("Exit"));

    // Without a document the Query menu, the document buttons and keys do nothing.
    for (auto* action : MenuBarMenu(1)->actions()) {
        // Every action that is not a separator must be disabled.
        EXPECT_FALSE(!action->isSeparator() && action->isEnabled()) << action->text().toStdString();
    }
    auto* toolbar = window_->findChild<QToolBar*>();
    ASSERT_TRUE(toolbar);
    auto* run = Find(toolbar->actions(), QStringLiteral("Run"));
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->isEnabled());
    EXPECT_FALSE(run->icon().isNull());
    window_->Tree()->setFocus();
    // The focus stays in the tree. None of these keys may open a document or raise a message.
    for (const auto& key :
         {QKeyCombination(Qt::Key_F5), QKeyCombination(Qt::ControlModifier, Qt::Key_Return),
          QKeyCombination(Qt::ControlModifier, Qt::Key_E), QKeyCombination(Qt::ControlModifier, Qt::Key_H)}) {
        QTest::keyClick(window_->Tree(), key.key(), key.keyboardModifiers());
    }
    EXPECT_TRUE(vm_->Documents().empty());
    EXPECT_TRUE(ui_->Messages.empty());

    // The tree context menu: Delete Connection only on a connection's node.
    auto* menu = TreeMenu();
    ASSERT_TRUE(menu);
    auto* del = Find(menu->actions(), QStringLiteral("Delete Connection"));
    ASSERT_TRUE(del);
    ASSERT_TRUE(Find(menu->actions(), QStringLiteral("New database file...")));
    const auto prod = Row({}, QStringLiteral("Prod"));
    window_->Tree()->setCurrentIndex(prod);
    // On a group node the delete entry is disabled.
    EXPECT_FALSE(del->isEnabled());

    // The SQLite file opens through the tree: the picture shows groups,
    // connections and a loaded level.
    const auto files = Row({}, QStringLiteral("Files"));
    const auto shop = Row(files, QStringLiteral("shop.db"));
    // Expanding the node starts the lazy load that the wait below observes.
    window_->Tree()->expand(shop);
    auto* shop_node = views::TreeModel::NodeOf(shop);
    ASSERT_TRUE(waitUntil([&] { return shop_node->IsLoaded(); }, 10000));
    const auto tables = Row(shop, QStringLiteral("Tables"));
    window_->Tree()->expand(tables);
    ASSERT_TRUE(waitUntil([&] { return views::TreeModel::NodeOf(tables)->IsLoaded(); }, 10000));
    window_->Tree()->setCurrentIndex(Row(tables, QStringLiteral("customers")));
    // A table node below a connection also enables the entry, while the group node above did not.
    EXPECT_TRUE(del->isEnabled());
    // A short wait lets painting settle before the grab.
    QTest::qWait(50);
    dorvane::tests::GrabToPng(window_.get(), QStringLiteral("main_window_connections.png"));

    // Deleting the Staging connection from its context-menu entry.
    const auto staging = Row(Row({}, QStringLiteral("Staging")), QStringLiteral("legacy-erp"));
    window_->Tree()->setCurrentIndex(staging);
    ASSERT_TRUE(del->isEnabled());
    // A single yes answers the delete confirmation.
    ui_->ConfirmAnswers = {true};
    del->trigger();
    // The store goes from four profiles to three.
    ASSERT_TRUE(waitUntil([&] { return host_->Connections->Items().size() == 3u; }));
    // The Staging group disappears once its only connection is gone.
    ASSERT_TRUE(waitUntil([&] { return !Row({}, QStringLiteral("Staging")).isValid(); }));
    // Prod and Files remain at the top level.
    EXPECT_EQ(Model()->rowCount(), 2);
    EXPECT_EQ(ui_->Confirms.at(0).Text, QStringLiteral("Delete connection \"legacy-erp\"?"));
}
