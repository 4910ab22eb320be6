#include "core/persistence/app_data_paths.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace util = dorvane::core::util;
using dorvane::core::persistence::AppDataPaths;
using dorvane::tests::TempDir;

namespace {

// Saves XDG_CONFIG_HOME and HOME and puts them back afterwards.
class AppDataPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_xdg_ = Get("XDG_CONFIG_HOME");
        saved_home_ = Get("HOME");
    }
    void TearDown() override {
        Set("XDG_CONFIG_HOME", saved_xdg_);
        Set("HOME", saved_home_);
    }

    static std::optional<std::string> Get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    static mode_t ModeOf(const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    TempDir dir_;

private:
    std::optional<std::string> saved_xdg_;
    std::optional<std::string> saved_home_;
};

} // namespace

TEST_F(AppDataPathsTest, BaseComesFromXdgConfigHomeOrHome) {
    const std::string xdg = (dir_ / "xdg").string();
    const std::string home = (dir_ / "home").string();
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        fs::path expected;
    };
    const Case cases[] = {
        {"absolute XDG_CONFIG_HOME", xdg, home, dir_ / "xdg" / "Dorvane"},
        {"relative XDG_CONFIG_HOME is ignored", std::string("rel/cfg"), home,
         dir_ / "home" / ".config" / "Dorvane"},
        {"empty XDG_CONFIG_HOME", std::string(""), home, dir_ / "home" / ".config" / "Dorvane"},
        {"unset XDG_CONFIG_HOME", std::nullopt, home, dir_ / "home" / ".config" / "Dorvane"},
    };
    for (const auto& c : cases) {
        Set("XDG_CONFIG_HOME", c.xdg);
        Set("HOME", c.home);
        EXPECT_EQ(AppDataPaths::Root(), c.expected) << c.name;
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.name;
        EXPECT_EQ(ModeOf(c.expected), 0700u) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir_ / "rel")) << "the relative XDG folder was created";
}

TEST_F(AppDataPathsTest, WithoutHomeTheAccountsHomeDirectoryIsUsed) {
    ::unsetenv("XDG_CONFIG_HOME");
    // Only the base is asked for: Root would create a folder in the real home.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        Set("HOME", home ? std::optional<std::string>(home) : std::nullopt);
        const struct passwd* pw = ::getpwuid(::getuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(AppDataPaths::ConfigBase(), fs::path(pw->pw_dir) / ".config");
    }
}

TEST_F(AppDataPathsTest, FolderIsRecreatedOnEveryReadAndAnExistingOneIsLeftAlone) {
    Set("XDG_CONFIG_HOME", (dir_ / "cfg").string());
    const fs::path root = AppDataPaths::Root();
    EXPECT_EQ(ModeOf(dir_ / "cfg"), 0700u); // missing parents too
    dorvane::tests::WriteFile(root / "settings.json", "{}");

    fs::remove_all(root);
    EXPECT_EQ(AppDataPaths::Root(), root);
    EXPECT_TRUE(fs::is_directory(root));

    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    dorvane::tests::WriteFile(root / "keep.json", "{}");
    AppDataPaths::Root();
    EXPECT_EQ(ModeOf(root), 0755u);
    EXPECT_TRUE(fs::exists(root / "keep.json"));

    // A file in the way is an error, not a silent success.
    fs::remove_all(root);
    dorvane::tests::WriteFile(root, "a file");
    EXPECT_THROW(AppDataPaths::Root(), util::IoError);
}
