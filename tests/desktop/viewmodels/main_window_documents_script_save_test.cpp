// Save Script when the write fails: a full disk (a file-size limit on this
// process, a small tmpfs), a read-only folder, a device that takes nothing.
// The error reaches the user, the tab keeps its title and the old file stays
// byte for byte; a good save replaces the file whole.

#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::tests::FakeUiServices;
using dorvane::tests::ReadFile;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;
using dorvane::tests::WriteFile;
namespace fs = std::filesystem;

namespace {

class ScriptSaveTest : public testing::Test {
protected:
    void SetUp() override {
        localization::Loc::Initialize(QStringLiteral("en"));
        host_ = AppHost::Create(dir_ / "data");
        vm_ = std::make_shared<MainWindowViewModel>(host_, ui_);
    }

    // Saves a new document of text to path through the picker; true when
    // the tab took the file's name.
    bool SaveNew(const fs::path& path, const QString& text) {
        auto document = vm_->AddDocument(text);
        const QString title = document->Title();
        ui_->SavePaths.push_back(QString::fromStdString(path.string()));
        syncWait(static_cast<mvvm::AsyncCommand*>(vm_->SaveScriptCommand())->executeAsync());
        return document->Title() != title;
    }

    // The error window's text, once it has been shown.
    std::string ErrorShown() {
        waitUntil([&] { return !ui_->Messages.empty(); });
        return ui_->Messages.empty() ? std::string() : ui_->Messages.back().Text.toStdString();
    }

    TempDir dir_;
    std::shared_ptr<AppHost> host_;
    std::shared_ptr<FakeUiServices> ui_ = std::make_shared<FakeUiServices>();
    std::shared_ptr<MainWindowViewModel> vm_;
};

QString LongScript() {
    QString text;
    while (text.size() < 9030) {
        text += QStringLiteral("SELECT 'line %1', 42 FROM dual;\n").arg(text.size());
    }
    return text;
}

} // namespace

TEST_F(ScriptSaveTest, AFileSizeLimitLeavesTheOldScriptWhole) {
    const auto path = dir_ / "q.sql";
    WriteFile(path, "SELECT 1;\n");
    ::chmod(path.c_str(), 0640);
    // A write past the limit fails with EFBIG instead of killing the process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool retitled = SaveNew(path, LongScript());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(retitled);
    EXPECT_NE(ErrorShown().find("q.sql"), std::string::npos) << ErrorShown();
    EXPECT_EQ(ReadFile(path), "SELECT 1;\n");
    EXPECT_EQ(fs::directory_iterator(dir_.Path()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
        EXPECT_FALSE(entry.path().extension() == ".tmp") << "left behind: " << entry.path();
    }

    // Within the limit the file is replaced whole and keeps its mode.
    EXPECT_TRUE(SaveNew(path, LongScript()));
    EXPECT_EQ(QString::fromStdString(ReadFile(path)), LongScript());
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ScriptSaveTest, AFullDeviceIsAnErrorNotASave) {
    EXPECT_FALSE(SaveNew("/dev/full", QStringLiteral("SELECT 1;")));
    EXPECT_NE(ErrorShown().find("No space left"), std::string::npos) << ErrorShown();
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device stays a device";
}

TEST_F(ScriptSaveTest, AFullOrReadOnlyDiskLeavesTheOldScriptWhole) {
    // A 16 KiB tmpfs: needs the right to mount (CI runs as root).
    const auto mount_point = dir_ / "small";
    fs::create_directories(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path Point;
        ~Unmount() { ::umount2(Point.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    const auto path = mount_point / "q.sql";
    WriteFile(path, "SELECT 1;\n");
    WriteFile(mount_point / "filler", std::string(8192, 'x'));

    EXPECT_FALSE(SaveNew(path, LongScript()));
    EXPECT_NE(ErrorShown().find("No space left"), std::string::npos) << ErrorShown();
    EXPECT_EQ(ReadFile(path), "SELECT 1;\n");

    ui_->Messages.clear();
    ASSERT_EQ(::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=16k"), 0);
    EXPECT_FALSE(SaveNew(path, QStringLiteral("SELECT 2;\n")));
    EXPECT_NE(ErrorShown().find("Read-only"), std::string::npos) << ErrorShown();
    EXPECT_EQ(ReadFile(path), "SELECT 1;\n");
}
