#pragma once
// The main window's view model over a temporary data folder and real SQLite
// files, for its headless tests (one file a piece of the view model, and the
// tree nodes'): the two fixtures they share and the small helpers beside them.

#include "core/connections/connection_profile.hpp"
#include "core/connections/connection_secrets.hpp"
#include "desktop/mvvm/async_command.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "desktop/viewmodels/tree_node_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dorvane::tests {

inline std::shared_ptr<core::connections::ConnectionProfile>
SqliteProfile(const std::string& file, const std::string& group = "Default", const std::string& name = "") {
    auto profile = std::make_shared<core::connections::ConnectionProfile>();
    profile->Kind = core::connections::DbKind::Sqlite;
    profile->FilePath = file;
    profile->Group = group;
    profile->Name = name;
    return profile;
}

// A SQLite file with one table of two columns.
inline void MakeDatabase(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create table t(id integer, name text)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

inline QString Q(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

inline QStringList Names(const desktop::viewmodels::TreeNodeViewModel& node) {
    QStringList names;
    for (const auto& child : node.Children()) {
        names << child->Name();
    }
    return names;
}

inline void Execute(desktop::mvvm::Command* command, QVariant parameter = {}) {
    syncWait(static_cast<desktop::mvvm::AsyncCommand*>(command)->executeAsync(std::move(parameter)));
}

// Lets queued work run, so that a session opened late would show.
inline void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Profiles stored without secrets, then the view model.
class MainWindowViewModelTest : public testing::Test {
protected:
    std::shared_ptr<desktop::viewmodels::MainWindowViewModel> Make() {
        host_ = desktop::AppHost::Create(dir_ / "data");
        for (const auto& profile : profiles_) {
            host_->Connections->Upsert(profile);
        }
        return std::make_shared<desktop::viewmodels::MainWindowViewModel>(host_, ui_);
    }
    TempDir dir_;
    std::vector<std::shared_ptr<core::connections::ConnectionProfile>> profiles_;
    std::shared_ptr<desktop::AppHost> host_;
    std::shared_ptr<FakeUiServices> ui_ = std::make_shared<FakeUiServices>();
};

// Profiles stored with their secrets, then the view model; sessions opened
// through the tree.
class MainWindowCommandsTest : public testing::Test {
protected:
    using ConnectionNodeViewModel = desktop::viewmodels::ConnectionNodeViewModel;

    static std::shared_ptr<core::connections::ConnectionProfile>
    SqliteProfile(const std::filesystem::path& file, const std::string& name, const std::string& group = "Default") {
        auto profile = std::make_shared<core::connections::ConnectionProfile>();
        profile->Kind = core::connections::DbKind::Sqlite;
        profile->FilePath = file.string();
        profile->Name = name;
        profile->Group = group;
        return profile;
    }

    std::shared_ptr<desktop::viewmodels::MainWindowViewModel> Make() {
        host_ = desktop::AppHost::Create(dir_ / "data");
        for (const auto& [profile, secrets] : profiles_) {
            host_->Connections->Upsert(profile, secrets);
        }
        return std::make_shared<desktop::viewmodels::MainWindowViewModel>(host_, ui_);
    }

    // Opens the node's session through the tree and hands back that session.
    static ConnectionNodeViewModel::SessionPtr Connect(ConnectionNodeViewModel& node) {
        node.SetIsExpanded(true);
        EXPECT_TRUE(waitUntil([&] { return node.IsLoaded(); }));
        return syncWait(node.WithSessionAsync<ConnectionNodeViewModel::SessionPtr>(
            [](ConnectionNodeViewModel::SessionPtr s) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
                co_return s;
            }));
    }

    static std::shared_ptr<ConnectionNodeViewModel> NodeAt(desktop::viewmodels::MainWindowViewModel& vm, int group,
                                                           int row) {
        return std::dynamic_pointer_cast<ConnectionNodeViewModel>(vm.Roots()[group]->Children()[row]);
    }

    TempDir dir_;
    std::vector<std::pair<std::shared_ptr<core::connections::ConnectionProfile>, core::connections::ConnectionSecrets>>
        profiles_;
    std::shared_ptr<desktop::AppHost> host_;
    std::shared_ptr<FakeUiServices> ui_ = std::make_shared<FakeUiServices>();
};

} // namespace dorvane::tests
