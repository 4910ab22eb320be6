// The main window's shutdown, headless over a temporary data folder and real
// SQLite files: sessions closed, settings saved, failed writes told.

#include "core/settings/app_settings.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/main_window_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::tests::MainWindowCommandsTest;
using dorvane::tests::MainWindowViewModelTest;
using dorvane::tests::MakeDatabase;
using dorvane::tests::Q;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;
using MessageKind = dorvane::desktop::services::MessageKind;
namespace fs = std::filesystem;

TEST_F(MainWindowViewModelTest, ShutdownDisconnectsAndSavesTheSettings) {
    dorvane::tests::WriteFile(dir_ / "a.db", "");
    const auto vm = Make();
    const auto document = vm->OpenDatabaseFile(QString::fromStdString((dir_ / "a.db").string()));
    auto node = document->Connection();
    ASSERT_TRUE(waitUntil([&] { return node->IsConnected() && node->IsLoaded(); }));
    vm->Host().Settings.WindowWidth = 1111;
    node->SetIsExpanded(false);
    dorvane::tests::syncWait(vm->ShutdownAsync());
    EXPECT_FALSE(node->IsConnected());
    EXPECT_EQ(dorvane::core::settings::AppSettings::Load(dir_ / "data" / "settings.json").WindowWidth, 1111);
}

// Data files that cannot be written after the start (a folder in the way
// stands for a full or read-only disk): a run says its history item was not
// saved in its messages, and the shutdown tells what was not saved instead
// of closing silently.
TEST_F(MainWindowCommandsTest, WritesThatFailAreToldNotSwallowed) {
    MakeDatabase(dir_ / "a.db");
    const auto vm = Make();
    const auto document = vm->OpenDatabaseFile(Q(dir_ / "a.db"));
    ASSERT_TRUE(document);
    fs::create_directories(dir_ / "data" / "query_history_v2.json");
    fs::remove(dir_ / "data" / "settings.json");
    fs::create_directories(dir_ / "data" / "settings.json");

    syncWait(document->ExecuteAsync(QStringLiteral("select 1")), 20000);
    EXPECT_TRUE(document->Messages().contains(QStringLiteral("query_history_v2.json")))
        << document->Messages().toStdString();
    EXPECT_TRUE(ui_->Messages.empty()) << "the run itself is not interrupted";

    syncWait(vm->ShutdownAsync());
    ASSERT_EQ(ui_->Messages.size(), 1u);
    EXPECT_EQ(ui_->Messages[0].Kind, MessageKind::Error);
    EXPECT_TRUE(ui_->Messages[0].Text.contains(QStringLiteral("settings.json")))
        << ui_->Messages[0].Text.toStdString();
    EXPECT_TRUE(ui_->Messages[0].Text.contains(QStringLiteral("query_history_v2.json")));
    EXPECT_EQ(host_->WriteFailureCount(), 2);
}
