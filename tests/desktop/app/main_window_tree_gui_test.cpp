// The main window's connection tree through rebuilds: Qt's model tester
// watches the tree model while the view model rebuilds the tree with
// connections, folders and columns expanded, and the view keeps the
// expansion of the groups that survive.

#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/views/main_window.hpp"
#include "desktop/views/tree_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/gui_support.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QAbstractItemModelTester>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

using namespace dorvane::desktop;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

// Collects every warning Qt writes while it lives.
class WarningCatcher {
public:
    // Qt takes a plain function pointer, so the handler lambda captures nothing and reaches this
    // object through the static instance_. Only one catcher can be live at a time.
    WarningCatcher() {
        instance_ = this;
        previous_ =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                // Debug and info messages are dropped, as is any message mentioning
                // propagateSizeHints. Every other message counts as a warning.
                if (type != QtDebugMsg && type != QtInfoMsg &&
                    !text.contains(QStringLiteral("propagateSizeHints"))) {
                    // Qt may call the handler from any thread, hence the lock around the list.
                    std::lock_guard lock(instance_->mutex_);
                    instance_->warnings_ << text;
                }
            });
    }
    ~WarningCatcher() {
        // Restores the handler that was active before, so later messages go where they went before
        // this catcher existed.
        qInstallMessageHandler(previous_);
        instance_ = nullptr;
    }
    QStringList Warnings() {
        std::lock_guard lock(mutex_);
        return warnings_;
    }

private:
    static inline WarningCatcher* instance_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    std::mutex mutex_;
    QStringList warnings_;
};

class MainWindowTreeTest : public testing::Test {
public:
    void SetUp() override {
        localization::Loc::Initialize(QStringLiteral("en"));
        host_ = AppHost::Create(dir_ / "data");
        // Two connections share Alpha and one sits alone in Beta, so both a group with several
        // members and a group with one member are rebuilt.
        for (const auto& [name, group] :
             {std::pair{"a1", "Alpha"}, std::pair{"a2", "Alpha"}, std::pair{"b1", "Beta"}}) {
            const auto file = dir_ / (std::string(name) + ".db");
            dorvane::tests::ExecSqlite(file, "create table customers(id integer primary key, name text)");
            auto profile = std::make_shared<dorvane::core::connections::ConnectionProfile>();
            profile->Kind = dorvane::core::connections::DbKind::Sqlite;
            profile->Name = name;
            profile->Group = group;
            profile->FilePath = file.string();
            // Profiles are stored before the view model exists, so the first tree already shows
            // both groups.
            host_->Connections->Upsert(profile);
        }
        vm_ = std::make_shared<viewmodels::MainWindowViewModel>(host_, ui_);
        window_ = std::make_unique<views::MainWindow>();
        window_->SetViewModel(vm_);
        window_->resize(1000, 700);
        dorvane::tests::ShowAndActivate(window_.get());
    }
    // The language rebuild switches to zh-CN. Resetting here keeps later tests in English even if
    // this test stops early.
    void TearDown() override { localization::Loc::Initialize(QStringLiteral("en")); }

    // static_cast assumes the window's tree uses a TreeModel.
    views::TreeModel* Model() const { return static_cast<views::TreeModel*>(window_->Tree()->model()); }
    QModelIndex Child(const QModelIndex& parent, const QString& name) const {
        return dorvane::tests::TreeChild(window_->Tree(), parent, name);
    }
    QModelIndex ExpandAndWait(const QModelIndex& index) {
        return dorvane::tests::ExpandAndWait(window_->Tree(), index);
    }

    TempDir dir_;
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<dorvane::tests::FakeUiServices> ui_ = std::make_shared<dorvane::tests::FakeUiServices>();
    std::shared_ptr<viewmodels::MainWindowViewModel> vm_;
    std::unique_ptr<views::MainWindow> window_;
};

} // namespace

TEST_F(MainWindowTreeTest, RebuildsKeepTheModelConsistentAndTheGroupsAsTheUserLeftThem) {
    WarningCatcher warnings;
    // In Warning mode the tester reports a broken model as a Qt warning, which the catcher
    // collects. Each empty-list check therefore also shows the model stayed consistent.
    QAbstractItemModelTester tester(Model(), QAbstractItemModelTester::FailureReportingMode::Warning);

    const std::pair<const char*, std::function<void(MainWindowTreeTest&)>> rebuilds[] = {
        {"reload", [](MainWindowTreeTest& t) { t.vm_->ReloadTree(); }},
        {"language",
         [](MainWindowTreeTest& t) {
             dorvane::tests::syncWait(
                 static_cast<mvvm::AsyncCommand*>(t.vm_->SetLanguageCommand())
                     ->executeAsync(QStringLiteral("zh-CN")));
         }},
        {"new database file's profile",
         [](MainWindowTreeTest& t) {
             const auto file = t.dir_ / "c1.db";
             dorvane::tests::ExecSqlite(file, "create table customers(id integer primary key, name text)");
             ASSERT_TRUE(t.vm_->OpenDatabaseFile(QString::fromStdString(file.string())));
         }},
    };
    for (const auto& [name, rebuild] : rebuilds) {
        SCOPED_TRACE(name);
        auto* tree = window_->Tree();
        // Groups are looked up by name each round because the reload at the end of the previous
        // round replaced the nodes.
        const auto alpha = Child({}, QStringLiteral("Alpha"));
        const auto beta = Child({}, QStringLiteral("Beta"));
        ASSERT_TRUE(alpha.isValid() && beta.isValid());
        // Deep rows expanded and selected: persistent indexes under every level.
        const auto a1 = ExpandAndWait(Child(alpha, QStringLiteral("a1")));
        // Row 0 under a1 is expanded, then row 0 under that, and row 1 beneath becomes current.
        // This leaves rows open at every depth when the rebuild runs.
        const auto tables = ExpandAndWait(Model()->index(0, 0, a1));
        const auto customers = ExpandAndWait(Model()->index(0, 0, tables));
        tree->setCurrentIndex(Model()->index(1, 0, customers));
        ExpandAndWait(Child(beta, QStringLiteral("b1")));
        // Beta is collapsed while b1 inside it stays expanded, so the rebuild must keep a
        // collapsed group collapsed even when it has expanded children.
        tree->collapse(beta);
        ASSERT_FALSE(views::TreeModel::NodeOf(beta)->IsExpanded());

        rebuild(*this);
        // Lets queued updates from the rebuild reach the view before anything is checked.
        QCoreApplication::processEvents();

        EXPECT_EQ(warnings.Warnings(), QStringList());
        const auto alpha_now = Child({}, QStringLiteral("Alpha"));
        const auto beta_now = Child({}, QStringLiteral("Beta"));
        ASSERT_TRUE(alpha_now.isValid() && beta_now.isValid());
        // Expansion is checked both in the view and on the model's node, and the two must agree.
        EXPECT_TRUE(tree->isExpanded(alpha_now));
        EXPECT_TRUE(views::TreeModel::NodeOf(alpha_now)->IsExpanded());
        EXPECT_FALSE(tree->isExpanded(beta_now));
        EXPECT_FALSE(views::TreeModel::NodeOf(beta_now)->IsExpanded());
        // New connection nodes are collapsed and not connected; they load again on demand.
        const auto a1_now = Child(alpha_now, QStringLiteral("a1"));
        ASSERT_TRUE(a1_now.isValid());
        EXPECT_FALSE(tree->isExpanded(a1_now));
        // Expanding Beta in the view must reach its node too.
        tree->expand(beta_now);
        EXPECT_TRUE(views::TreeModel::NodeOf(beta_now)->IsExpanded());
        // Going back to English and reloading returns every round to the same start. Without this,
        // the language round would leave the later rounds in zh-CN.
        localization::Loc::Initialize(QStringLiteral("en"));
        vm_->ReloadTree();
    }
    EXPECT_EQ(warnings.Warnings(), QStringList());
}
