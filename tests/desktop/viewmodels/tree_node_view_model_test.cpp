// The connection tree's nodes, headless: a failed opening, a reset during a
// load, glyphs.

#include "core/data/db_session.hpp"
#include "core/util/errors.hpp"
#include "desktop/viewmodels/tree_node_view_model.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/main_window_support.hpp"
#include "tests/support/test_support.hpp"

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace dorvane::desktop::viewmodels;
using dorvane::tests::Names;
using dorvane::tests::SqliteProfile;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

// The opener throws on every call. The test checks that the failure becomes one error child, and
// that collapsing and expanding again calls the opener a second time.
TEST(TreeNodeTest, FailedOpeningShowsOneErrorNodeAndTheNextExpansionRetries) {
    int attempts = 0;
    auto node = std::make_shared<ConnectionNodeViewModel>(
        SqliteProfile("/nowhere/x.db"),
        [&](ConnectionNodeViewModel&, std::stop_token) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
            ++attempts;
            throw dorvane::core::util::IoError("server went away");
            co_return ConnectionNodeViewModel::SessionPtr();
        });
    // Before any expansion the node holds only a "Loading..." child.
    EXPECT_EQ(Names(*node), QStringList{QStringLiteral("Loading...")});

    node->SetIsExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return !node->IsBusy(); }));
    // The exception's message becomes the error child's text, after the warning sign U+26A0 and a
    // space.
    EXPECT_EQ(Names(*node), QStringList{QStringLiteral("\u26A0 server went away")});
    EXPECT_FALSE(node->IsLoaded());
    EXPECT_FALSE(node->IsConnected());
    // The gate is released after the failure, which lets a later expansion start another load.
    EXPECT_FALSE(node->Gate().isHeld());

    node->SetIsExpanded(false);
    node->SetIsExpanded(true);
    // Waiting on `attempts` as well as on `IsBusy` keeps a retry that has not started yet from
    // passing as finished.
    ASSERT_TRUE(waitUntil([&] { return attempts == 2 && !node->IsBusy(); }));
    // The second failure replaces the error child instead of adding to it.
    EXPECT_EQ(node->Children().size(), 1);
}

// The opener polls `release` every 5 ms, so the load is still running when `Reset` is called.
TEST(TreeNodeTest, ResetDuringALoadKeepsThatLoadAndItsResult) {
    bool release = false;
    int opened = 0;
    TempDir dir;
    dorvane::tests::WriteFile(dir / "a.db", "");
    auto node = std::make_shared<ConnectionNodeViewModel>(
        SqliteProfile((dir / "a.db").string()),
        [&](ConnectionNodeViewModel& n,
            std::stop_token token) -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
            ++opened;
            while (!release) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            }
            co_return dorvane::core::data::DbSession::OpenAsync(n.Profile(), std::nullopt, token);
        });
    node->SetIsExpanded(true);
    ASSERT_TRUE(node->IsBusy());
    // Reset puts the placeholder back. The running load is not started again (`opened` stays 1),
    // and its result still fills the node.
    node->Reset();
    EXPECT_EQ(Names(*node), QStringList{QStringLiteral("Loading...")});
    release = true;
    ASSERT_TRUE(waitUntil([&] { return node->IsLoaded(); }));
    EXPECT_EQ(opened, 1);
    // SQLite lists no routines.
    EXPECT_EQ(Names(*node), (QStringList{QStringLiteral("Tables"), QStringLiteral("Views")}));
    EXPECT_TRUE(node->IsConnected());

    // Disconnecting an expanded node lists its folders again on a new session.
    dorvane::tests::syncWait(node->DisconnectAsync());
    // `release` is already true, so the reload after disconnecting opens at once and `opened`
    // reaches 2.
    ASSERT_TRUE(waitUntil([&] { return node->IsLoaded(); }));
    EXPECT_EQ(opened, 2);
}

TEST(TreeNodeTest, GlyphsAndOwningConnection) {
    EXPECT_EQ(TreeNodeViewModel::GlyphFor(NodeKind::Table), QStringLiteral("\u25A6"));
    // A value outside the enum gets the ellipsis glyph U+2026.
    EXPECT_EQ(TreeNodeViewModel::GlyphFor(static_cast<NodeKind>(42)), QStringLiteral("\u2026"));
    TreeNodeViewModel column(QStringLiteral("c"), NodeKind::Column, false);
    // A node built on its own finds no connection above it and has no children.
    EXPECT_EQ(column.OwningConnection(), nullptr);
    EXPECT_TRUE(column.Children().empty());
}
