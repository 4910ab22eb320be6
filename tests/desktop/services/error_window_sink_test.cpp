#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/async_command.hpp"
#include "desktop/services/error_window_sink.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"

#include <QCoroTimer>
#include <gtest/gtest.h>

using dorvane::core::util::IoError;
using dorvane::desktop::localization::Loc;
using dorvane::desktop::services::ErrorWindowSink;
using dorvane::desktop::services::MessageKind;
using dorvane::desktop::mvvm::AsyncCommand;
using dorvane::tests::FakeUiServices;
using dorvane::tests::syncWait;
using dorvane::tests::waitUntil;

namespace {
QCoro::Task<> ExportAsync() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    try {
        throw IoError("No space left on device");
    } catch (...) {
        std::throw_with_nested(IoError("Export failed"));
    }
}
} // namespace

TEST(ErrorWindowSinkTest, AFailedCommandShowsItsInnermostMessageInAnErrorWindow) {
    Loc::Initialize(QStringLiteral("en"));
    FakeUiServices ui;
    AsyncCommand command([](QVariant) { return ExportAsync(); }, {}, ErrorWindowSink(ui));
    testing::internal::CaptureStderr(); // the warning line for the log
    syncWait(command.executeAsync());
    ASSERT_TRUE(waitUntil([&] { return !ui.Messages.empty(); }));
    const std::string warning = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Title, "Error");
    EXPECT_EQ(ui.Messages[0].Text, "No space left on device");
    EXPECT_EQ(ui.Messages[0].Kind, MessageKind::Error);
    EXPECT_NE(warning.find("Export failed"), std::string::npos) << warning;
    EXPECT_NE(warning.find("No space left on device"), std::string::npos) << warning;
    EXPECT_TRUE(command.canExecute());
}
