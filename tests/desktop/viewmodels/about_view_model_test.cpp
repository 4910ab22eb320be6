#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/about_view_model.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/support/test_support.hpp"

#include <QRegularExpression>
#include <cstdlib>
#include <gtest/gtest.h>

using dorvane::desktop::localization::Loc;
using dorvane::desktop::viewmodels::AboutViewModel;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;

TEST(AboutViewModelTest, NoticesComeFromTheFileBesideTheExecutableOrTheFixedList) {
    TempDir empty;
    const AboutViewModel without(QStringLiteral("Local key file"), empty.Path());
    EXPECT_EQ(without.ThirdParty(), AboutViewModel::FixedThirdPartyList());
    EXPECT_FALSE(without.ThirdParty().contains(u'\n'));
    EXPECT_TRUE(
        without.ThirdParty().startsWith(QStringLiteral("Qt (LGPL-3.0), QScintilla (GPL-3.0), QCoro (MIT)")));

    TempDir with;
    const std::string text = "Notices\r\nline two\nline three \xE2\x80\x94 \xE8\xA1\xA8\n";
    WriteFile(with / AboutViewModel::kNoticesFileName, text);
    EXPECT_EQ(AboutViewModel(QStringLiteral("x"), with.Path()).ThirdParty().toStdString(), text)
        << "the exact text, line breaks included";

    TempDir folder;
    std::filesystem::create_directory(folder / AboutViewModel::kNoticesFileName);
    EXPECT_THROW(AboutViewModel(QStringLiteral("x"), folder.Path()), dorvane::core::util::IoError);
}

TEST(AboutViewModelTest, ShippedNoticesFileNamesEveryComponentOfTheFixedList) {
    // The build copies the notices next to the executable (build/<preset>/bin).
    const AboutViewModel about(QStringLiteral("x"), std::filesystem::path(DORVANE_BINARY_DIR) / "bin");
    ASSERT_NE(about.ThirdParty(), AboutViewModel::FixedThirdPartyList())
        << "no notices file in the bin folder";
    EXPECT_TRUE(about.ThirdParty().contains(QStringLiteral("GNU General Public License")));
    for (const QString& entry : AboutViewModel::FixedThirdPartyList().split(QStringLiteral(", "))) {
        const QString name = entry.left(entry.lastIndexOf(QStringLiteral(" (")));
        const QString licence = entry.mid(name.size() + 2).chopped(1);
        EXPECT_TRUE(about.ThirdParty().contains(name + u'\n')) << name.toStdString();
        EXPECT_TRUE(about.ThirdParty().contains(QStringLiteral("Licence: ") + licence))
            << licence.toStdString();
    }
}

TEST(AboutViewModelTest, TextFollowsTheLanguageWhileTheRestStaysFixed) {
    Loc::Initialize(QStringLiteral("en"));
    TempDir dir;
    const AboutViewModel about(QStringLiteral("Linux Secret Service"), dir.Path());
    const QString version = about.Version();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Dorvane 2\.0\.0  \(Qt 6\.\d+\.\d+, .+\)$)"))
                    .match(version)
                    .hasMatch())
        << version.toStdString();
    EXPECT_TRUE(about.Text().startsWith(QStringLiteral("Dorvane 2 — cross-platform database studio.")));
    EXPECT_EQ(about.Company(), "Verbrant");
    EXPECT_EQ(about.SecretBackend(), "Linux Secret Service");

    Loc::Initialize(QStringLiteral("zh-CN"));
    EXPECT_TRUE(about.Text().contains(QStringLiteral("跨平台"))) << about.Text().toStdString();
    EXPECT_EQ(about.Version(), version);
    Loc::Initialize(QStringLiteral("en"));
}

TEST(AboutViewModelTest, DataFolderIsReadAnewAndRecreated) {
    TempDir config;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    const AboutViewModel about(QStringLiteral("x"), config.Path());
    const auto expected = config / "Dorvane";
    EXPECT_EQ(about.DataFolder().toStdString(), expected.string());
    std::filesystem::remove_all(expected);
    EXPECT_EQ(about.DataFolder().toStdString(), expected.string());
    EXPECT_TRUE(std::filesystem::is_directory(expected)) << "reading the folder creates it again";
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}
