// The composition root over a temporary data folder: the files it makes, its
// log lines and the one-time import of the 1.x connection cache.

#include "desktop/app/app.hpp"
#include "desktop/services/app_host.hpp"

#include "core/settings/app_settings.hpp"
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using dorvane::desktop::AppHost;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
using testing::HasSubstr;
using testing::Not;

namespace {

// Every line the file log wrote into the data folder so far.
std::string LogText(const std::filesystem::path& root) {
    std::string text;
    // A start that never wrote a log has no "logs" folder, and iterating a missing folder would
    // throw.
    if (!std::filesystem::exists(root / "logs")) {
        return text;
    }
    // Directory order is unspecified, so callers only search or count substrings in the result.
    for (const auto& entry : std::filesystem::directory_iterator(root / "logs")) {
        text += ReadFile(entry.path());
    }
    return text;
}

std::string SqliteLogin(const std::string& file) {
    // One entry of the 1.x cache: a SQLite login whose "$type" names the old login class, with the
    // file spliced in unescaped, so callers pass plain paths.
    return R"({"MyLoginInfo":{"$type":"Old.LoginInfo_SQLite, Old","DbFile":")" + file + R"("}})";
}

const std::string kThreeProfiles =
    "[" + SqliteLogin("/data/a.db") + "," + SqliteLogin("/data/b.db") + "," + SqliteLogin("/data/c.db") + "]";

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one byte after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

TEST(AppHostTest, FirstStartMakesTheFilesAndLogsTheBackend) {
    TempDir dir;
    const auto root = dir / "data";
    const auto host = AppHost::Create(root);

    EXPECT_EQ(host->SettingsPath, root / "settings.json");
    EXPECT_TRUE(std::filesystem::exists(root / "settings.json"));
    // The flag is written even though no legacy cache exists, so a later start never looks for
    // one.
    EXPECT_TRUE(dorvane::core::settings::AppSettings::Load(root / "settings.json").LegacyImportDone);
    EXPECT_TRUE(host->Settings.LegacyImportDone);
    EXPECT_EQ(host->Connections->Path(), root / "connections.json");
    EXPECT_TRUE(host->Connections->Items().empty());
    EXPECT_EQ(host->History->Path(), root / "query_history_v2.json");
    // The history is read lazily: nothing written yet.
    EXPECT_FALSE(std::filesystem::exists(root / "query_history_v2.json"));

    const auto log = LogText(root);
    // The backend name depends on the machine, so only the two known names are accepted.
    EXPECT_THAT(log, HasSubstr("[Information] Dorvane.Desktop: Started; secrets backend "));
    EXPECT_THAT(
        log, testing::AnyOf(HasSubstr("backend Linux Secret Service"), HasSubstr("backend Local key file")));
    EXPECT_THAT(log, Not(HasSubstr("Legacy connection import failed")));
}

TEST(AppHostTest, LegacyCacheIsImportedOnceIntoAnEmptyFolder) {
    TempDir dir;
    WriteFile(dir / "conn_cache.json", kThreeProfiles);

    AppHost::Create(dir.Path());
    // The second start reads the saved flag and skips the cache, so the count stays three and the
    // import line appears once.
    const auto imported = AppHost::Create(dir.Path()); // second start: no second import
    EXPECT_EQ(imported->Connections->Items().size(), 3u);
    const auto log = LogText(dir.Path());
    EXPECT_EQ(Occurrences(log, "Imported 3 connections from the 1.x connection cache"), 1);
    // Each start logs its own line, which also proves the second start got that far.
    EXPECT_EQ(Occurrences(log, "Started; secrets backend"), 2);
    EXPECT_THAT(ReadFile(dir / "connections.json"), HasSubstr("/data/b.db"));
}

TEST(AppHostTest, ExistingConnectionListBlocksTheImportButSetsTheFlag) {
    TempDir dir;
    // An existing list, even an empty one, wins over the cache: nothing is imported, yet the flag
    // is still set.
    WriteFile(dir / "connections.json", "[]");
    WriteFile(dir / "conn_cache.json", kThreeProfiles);

    const auto host = AppHost::Create(dir.Path());
    EXPECT_TRUE(host->Connections->Items().empty());
    EXPECT_TRUE(dorvane::core::settings::AppSettings::Load(dir / "settings.json").LegacyImportDone);
    EXPECT_THAT(LogText(dir.Path()), Not(HasSubstr("Imported")));
}

TEST(AppHostTest, UnparsableCacheWarnsOnceAndStartUpGoesOn) {
    TempDir dir;
    WriteFile(dir / "conn_cache.json", "[{ not json");

    const auto host = AppHost::Create(dir.Path());
    EXPECT_TRUE(host->Settings.LegacyImportDone);
    // The failed import still set the flag, so the second start does not retry and the warning
    // stays single.
    AppHost::Create(dir.Path());
    const auto log = LogText(dir.Path());
    EXPECT_EQ(Occurrences(log, "[Warning] Dorvane.Desktop: Legacy connection import failed"), 1);
    EXPECT_EQ(Occurrences(log, "Started; secrets backend"), 2);
    EXPECT_TRUE(host->Connections->Items().empty());
}

TEST(AppHostTest, UnreadableConnectionListStopsTheStart) {
    TempDir dir;
    WriteFile(dir / "connections.json", "{ broken");
    // A broken connection list is not worked around; Create throws.
    EXPECT_ANY_THROW(AppHost::Create(dir.Path()));
}

TEST(AppHostTest, SaveSettingsWritesAndTurnsIoErrorsIntoAWarning) {
    TempDir dir;
    const auto host = AppHost::Create(dir.Path());
    host->Settings.WindowWidth = 1000;
    host->SaveSettings();
    EXPECT_EQ(dorvane::core::settings::AppSettings::Load(dir / "settings.json").WindowWidth, 1000);

    // A folder in the settings file's place makes the rename fail with EISDIR.
    const auto blocked = AppHost::Create(dir / "other");
    // The settings file that Create wrote is replaced by a non-empty folder at the same path.
    std::filesystem::remove(dir / "other" / "settings.json");
    std::filesystem::create_directories(dir / "other" / "settings.json" / "x");
    // The failure only goes to the log, as a warning.
    EXPECT_NO_THROW(blocked->SaveSettings());
    EXPECT_THAT(LogText(dir / "other"), HasSubstr("[Warning] Dorvane.Desktop: Saving settings failed"));
}

TEST(AppWindowSizeTest, StoredSizeHasAFloor) {
    const struct {
        double width, height;
        int expected_width, expected_height;
    } cases[] = {{640, 400, 800, 500}, {1600, 900, 1600, 900}, {800, 500, 800, 500}, {1e30, -5, 100000, 500}};
    for (const auto& c : cases) {
        dorvane::core::settings::AppSettings settings;
        settings.WindowWidth = c.width;
        settings.WindowHeight = c.height;
        EXPECT_EQ(dorvane::desktop::App::WindowSize(settings),
                  std::make_pair(c.expected_width, c.expected_height))
            << c.width << "x" << c.height;
    }
}

// A secret store that refuses every password (a damaged key file stands in
// for a locked keyring): the first start still imports every connection,
// without the passwords, says so once in the log, and the window says so
// once when it opens.
TEST(AppHostTest, FirstStartImportKeepsEveryConnectionWhenThePasswordsCannotBeStored) {
    TempDir dir;
    // The key store reads "master.key" from under XDG_DATA_HOME, which is redirected below, so
    // this short file becomes the damaged key.
    WriteFile(dir / "keys" / "dorvane-keys" / "master.key", "short");
    std::string cache = kThreeProfiles;
    // Passwords are added to the a.db and b.db entries only; c.db has none, and all three must
    // still be imported.
    for (const char* file : {"a.db", "b.db"}) {
        const std::string needle = std::string("/data/") + file + "\"";
        // The closing quote in the needle anchors the match to the end of the file value, so the
        // new field is appended right after it: "/data/a.db","Pwd":"Pw-a.db".
        cache.replace(cache.find(needle), needle.size(), needle + ",\"Pwd\":\"Pw-" + file + "\"");
    }
    WriteFile(dir / "data" / "conn_cache.json", cache);
    // The previous value is kept so the variable can be set back right after Create.
    const char* old_data_home = std::getenv("XDG_DATA_HOME");
    const std::string restore = old_data_home != nullptr ? old_data_home : "";
    ::setenv("XDG_DATA_HOME", (dir / "keys").c_str(), 1);
    const auto host = AppHost::Create(dir / "data");
    ::setenv("XDG_DATA_HOME", restore.c_str(), 1);

    EXPECT_EQ(host->Connections->Items().size(), 3u);
    EXPECT_TRUE(host->Settings.LegacyImportDone);
    // No secrets file is written when the store refuses.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "secrets.json"));
    const auto log = LogText(dir / "data");
    EXPECT_EQ(Occurrences(log, "Passwords of imported 1.x connections could not be stored"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Imported 3 connections from the 1.x connection cache"), 1) << log;
    // The passwords themselves never reach the log.
    EXPECT_THAT(log, Not(HasSubstr("Pw-a.db")));
    ASSERT_TRUE(host->LegacyPasswordsNotStored);

    dorvane::desktop::localization::Loc::Initialize(QStringLiteral("en"));
    auto ui = std::make_shared<dorvane::tests::FakeUiServices>();
    auto vm = std::make_shared<dorvane::desktop::viewmodels::MainWindowViewModel>(host, ui);
    // The notice is asked for twice; the second call must not show it again.
    dorvane::tests::syncWait(vm->ShowStartupNoticesAsync());
    dorvane::tests::syncWait(vm->ShowStartupNoticesAsync());
    ASSERT_EQ(ui->Messages.size(), 1u) << "said once";
    EXPECT_TRUE(ui->Messages[0].Text.startsWith(
        QStringLiteral("The connections were imported without their passwords, because the passwords could not be stored: ")))
        << ui->Messages[0].Text.toStdString();
}
