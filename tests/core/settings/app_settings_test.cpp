#include "core/settings/app_settings.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using dorvane::core::settings::AppSettings;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
namespace util = dorvane::core::util;

TEST(AppSettingsTest, Defaults) {
    const AppSettings s;
    EXPECT_EQ(s.Theme, "System");
    EXPECT_FALSE(s.Language);
    EXPECT_EQ(s.MaxRows, 100000);
    EXPECT_EQ(s.CommandTimeoutSeconds, 60);
    EXPECT_EQ(s.WindowWidth, 1280.0);
    EXPECT_EQ(s.WindowHeight, 800.0);
    EXPECT_FALSE(s.LastExportFolder);
    EXPECT_FALSE(s.LegacyImportDone);
    EXPECT_EQ(s.EditorFontSize, 14.0);
}

TEST(AppSettingsTest, LoadTable) {
    AppSettings five;
    five.MaxRows = 5;
    AppSettings no_theme;
    no_theme.Theme.reset();
    const AppSettings defaults;

    struct Case {
        const char* name;
        std::string bytes;
        AppSettings expected;
    };
    const Case cases[] = {
        {"null", "null", defaults},
        {"empty file", "", defaults},
        {"blank file", " \r\n", defaults},
        {"lower-case name", R"({"maxrows":5})", five},
        {"byte-order mark", "\xEF\xBB\xBF{\"MaxRows\":5}", five},
        {"unknown properties", R"({"MaxRows":5,"Recent":[1,{"a":null}],"theme2":3})", five},
        {"number in a string", R"({"MaxRows":"5"})", defaults},
        {"fraction for an integer", R"({"MaxRows":5.0})", defaults},
        // One bad value costs the whole file, the valid ones too.
        {"null for a number", R"({"MaxRows":5,"WindowWidth":null})", defaults},
        {"explicit null text", R"({"Theme":null})", no_theme},
        {"text after the value", R"({"MaxRows":5} x)", defaults},
        {"comment", "{\"MaxRows\":5 // rows\n}", defaults},
        {"not an object", "[]", defaults},
        {"not JSON", "Theme=Dark", defaults},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "settings.json", c.bytes);
        EXPECT_EQ(AppSettings::Load(dir / "settings.json"), c.expected) << c.name;
    }
}

TEST(AppSettingsTest, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    EXPECT_EQ(AppSettings::Load(dir / "settings.json"), AppSettings{});
    EXPECT_EQ(AppSettings::Load(dir / "no" / "such" / "settings.json"), AppSettings{});
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST(AppSettingsTest, AFolderInPlaceOfTheFileIsAnIoError) {
    // A reader that "opens" a folder and reads nothing would report an empty
    // file, a JSON error, and silently give the defaults.
    TempDir dir;
    std::filesystem::create_directory(dir / "settings.json");
    EXPECT_THROW(AppSettings::Load(dir / "settings.json"), util::IoError);
}

TEST(AppSettingsTest, AccessDeniedPropagates) {
    TempDir dir;
    WriteFile(dir / "settings.json", R"({"MaxRows":5})");
    ASSERT_EQ(::chmod((dir / "settings.json").c_str(), 0000), 0);
    // Root reads any file, so the read is done by an unprivileged child.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                std::_Exit(2);
            }
            try {
                AppSettings::Load(dir / "settings.json");
            } catch (const util::AccessDeniedError&) {
                std::_Exit(0);
            } catch (...) {
                std::_Exit(3);
            }
            std::_Exit(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(AppSettingsTest, SaveWritesTheContractAndLoadsBack) {
    TempDir dir;
    const auto path = dir / "sub" / "settings.json";
    AppSettings{}.Save(path);
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes,
              ReadFile(std::filesystem::path(DORVANE_SOURCE_DIR) / "tests/data/json/settings_default.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "settings.json.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(AppSettings::Load(path), AppSettings{});

    AppSettings changed;
    changed.Theme = "Dark";
    changed.Language = "zh-CN";
    changed.MaxRows = 5;
    changed.CommandTimeoutSeconds = 0;
    changed.WindowWidth = 1023.5;
    changed.WindowHeight = 0.1;
    changed.LastExportFolder = "/home/u/\xE5\xAF\xBC\xE5\x87\xBA"; // 导出
    changed.LegacyImportDone = true;
    changed.EditorFontSize = 9.75;
    changed.Save(path);
    EXPECT_EQ(AppSettings::Load(path), changed);
}

TEST(AppSettingsTest, SaveErrorsPropagate) {
    TempDir dir;
    std::filesystem::create_directory(dir / "settings.json");
    EXPECT_THROW(AppSettings{}.Save(dir / "settings.json"), util::IoError);
    AppSettings bad;
    bad.WindowHeight = std::numeric_limits<double>::infinity();
    EXPECT_THROW(bad.Save(dir / "other.json"), util::ArgumentError);
    EXPECT_FALSE(std::filesystem::exists(dir / "other.json"));
}

TEST(AppSettingsTest, DefaultPathIsInTheDataFolder) {
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    AppSettings s;
    s.MaxRows = 7;
    s.Save();
    const bool written = std::filesystem::exists(dir / "Dorvane" / "settings.json");
    const AppSettings loaded = AppSettings::Load();
    if (old) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(loaded.MaxRows, 7);
}
