// The database file named on the command line, opened when the window has
// opened: a failure goes to the error stream, and without a scripted run
// also into an error window (a user who started from a file manager reads no
// error stream). Headless, over a temporary data folder.

#include "desktop/app/app.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace dorvane::desktop;
using dorvane::tests::TempDir;
using MessageKind = dorvane::desktop::services::MessageKind;

TEST(AppStartFileTest, AFailureToOpenTheFileIsShownUnlessAScriptedRunIsWaiting) {
    struct Case {
        const char* name;
        bool breaks_store;
        bool scripted;
        bool opens;
        std::size_t windows;
    };
    const Case cases[] = {
        {"opens", false, false, true, 0},
        {"profile not written, windowed", true, false, false, 1},
        {"profile not written, scripted", true, true, false, 0},
    };
    localization::Loc::Initialize(QStringLiteral("en"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "new.db";
        dorvane::tests::WriteFile(file, "");
        auto host = AppHost::Create(dir / "data");
        if (c.breaks_store) {
            // The connection list cannot be written: a folder stands in its place.
            std::filesystem::remove(dir / "data" / "connections.json");
            std::filesystem::create_directories(dir / "data" / "connections.json");
        }
        auto ui = std::make_shared<dorvane::tests::FakeUiServices>();
        auto vm = std::make_shared<viewmodels::MainWindowViewModel>(host, ui);
        CliOptions options;
        options.OpenPath = file;
        options.Exit = c.scripted;
        std::ostringstream err;
        bool failed = false;
        const auto document = App::OpenStartFile(*vm, *ui, options, err, failed);
        QCoreApplication::processEvents();
        EXPECT_EQ(document != nullptr, c.opens);
        EXPECT_EQ(failed, !c.opens);
        EXPECT_EQ(err.str().empty(), c.opens) << err.str();
        ASSERT_EQ(ui->Messages.size(), c.windows);
        if (c.windows > 0) {
            EXPECT_EQ(ui->Messages[0].Kind, MessageKind::Error);
            EXPECT_EQ(ui->Messages[0].Title, QStringLiteral("Error"));
            EXPECT_FALSE(ui->Messages[0].Text.isEmpty());
            EXPECT_NE(err.str().find(ui->Messages[0].Text.toStdString()), std::string::npos)
                << err.str() << " / " << ui->Messages[0].Text.toStdString();
        }
    }
}
