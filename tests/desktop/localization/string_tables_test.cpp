// The shipped tables: both languages carry the same keys, placeholders and
// line structure, and the reader keeps the texts exact.
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/localization/string_table_reader.hpp"
#include "tests/desktop/support/qt_printers.hpp"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <set>

using dorvane::desktop::localization::Loc;
using dorvane::desktop::localization::StringTableReader;

namespace {

// Loads one shipped table by name into a fresh Table, so each language can be compared on its own
// rather than layered over English.
Loc::Table LoadOne(const char* name) {
    Loc::Table table;
    Loc::Load(QString::fromLatin1(name), table);
    return table;
}

// Collects the distinct {digits} tokens. Using a set means "{0} {0}" counts once and the order of
// placeholders is ignored.
std::set<QString> Placeholders(const QString& text) {
    std::set<QString> found;
    static const QRegularExpression re(QStringLiteral(R"(\{\d+\})"));
    for (auto it = re.globalMatch(text); it.hasNext();) {
        found.insert(it.next().captured());
    }
    return found;
}

// For each English key, the Chinese text must have the same placeholder set and the same number of
// newlines, and must not be blank. A key missing from zh reads as an empty string and fails the
// blank check too.
void ExpectSameShape(const Loc::Table& en, const Loc::Table& zh, const char* what) {
    EXPECT_EQ(std::set<QString>(en.keyBegin(), en.keyEnd()), std::set<QString>(zh.keyBegin(), zh.keyEnd()))
        << what;
    for (auto it = en.cbegin(); it != en.cend(); ++it) {
        const QString chinese = zh.value(it.key());
        EXPECT_EQ(Placeholders(it.value()), Placeholders(chinese)) << what << " " << it.key().toStdString();
        EXPECT_EQ(it.value().count(u'\n'), chinese.count(u'\n')) << what << " " << it.key().toStdString();
        EXPECT_FALSE(chinese.trimmed().isEmpty()) << it.key().toStdString();
    }
}

} // namespace

TEST(StringTablesTest, DesktopTablesHoldTheSameKeysPlaceholdersAndLines) {
    const auto en = LoadOne("Desktop.en.xml");
    const auto zh = LoadOne("Desktop.zh-CN.xml");
    // Pins the shipped count at 133, so adding or dropping a desktop key must be reflected here.
    EXPECT_EQ(en.size(), 133);
    for (auto it = en.keyBegin(); it != en.keyEnd(); ++it) {
        EXPECT_TRUE(it->startsWith(QStringLiteral("D_"))) << it->toStdString();
    }
    ExpectSameShape(en, zh, "Desktop");
}

// The legacy tables must hold exactly these 14 keys, no more and no fewer.
TEST(StringTablesTest, LegacyTablesHoldExactlyTheKeysInUse) {
    const auto en = LoadOne("Legacy.en.resx");
    const auto zh = LoadOne("Legacy.zh-CN.resx");
    const std::set<QString> expected{"LabelDatabase",      "LabelPassword",       "LabelPort",
                                     "LabelUsername",      "CancelButtonText",    "OkButtonText",
                                     "TitleCopyTableName", "Language_AutoDetect", "Language_Chinese",
                                     "Language_English",   "FileMenu_AboutUs",    "FileMenu_File",
                                     "FileMenu_Help",      "FileMenu_Exit"};
    EXPECT_EQ(std::set<QString>(en.keyBegin(), en.keyEnd()), expected);
    ExpectSameShape(en, zh, "Legacy");
}

// Uses the shipped tables directly and checks texts with quotes, an apostrophe, blank lines, and
// placeholders that appear out of order.
TEST(StringTablesTest, TextsThatNeedCareAreExact) {
    Loc::Initialize(QStringLiteral("en"));
    EXPECT_EQ(Loc::T("D_ConfirmDelete"), "Delete connection \"{0}\"?");
    EXPECT_EQ(Loc::T("D_HostKeyUnknown"), "The authenticity of host {0}:{1} can't be established.\n"
                                          "{2} key fingerprint is\n{3}\n\nTrust this host and continue?");
    EXPECT_EQ(Loc::T("D_HostKeyChanged"), "WARNING: the host key of {0}:{1} has CHANGED!\n"
                                          "Previously trusted: {4}\nNow presented: {3} ({2})\n\n"
                                          "Someone may be intercepting the connection. Trust the new key?");
    EXPECT_TRUE(
        Loc::T("D_AboutText").startsWith(QStringLiteral("Dorvane 2 — cross-platform database studio.\n")));
    // D_AboutText has exactly one newline, the one ending the first line checked above.
    EXPECT_EQ(Loc::T("D_AboutText").count(u'\n'), 1);
    EXPECT_EQ(Placeholders(Loc::T("D_NotAvailableQuelt")), std::set<QString>{"{0}"});
    EXPECT_EQ(Loc::T("D_Options"), "Extra options (key=value;...)");
    EXPECT_EQ(Loc::T("OkButtonText"), "OK");
    EXPECT_EQ(Loc::T("FileMenu_AboutUs"), "About Us");

    Loc::Initialize(QStringLiteral("zh-CN"));
    EXPECT_EQ(Loc::T("D_Yes"), "是");
    EXPECT_EQ(Loc::T("FileMenu_AboutUs"), "关于我们");
    // Switches back to English so later tests in the same process start from it.
    Loc::Initialize(QStringLiteral("en"));
}

// A BOM and CR LF line ends are accepted, entities are decoded, and surrounding spaces are kept. A
// comment child adds nothing.
TEST(StringTableReaderTest, ReadsValuesAsWrittenAndRefusesBrokenDocuments) {
    Loc::Table table;
    StringTableReader::Read(
        QByteArrayLiteral("\xEF\xBB\xBF<root>\r\n"
                          "<data name=\"A\"><value>line 1\r\nline 2 &amp; &lt;3&gt;</value></data>\r\n"
                          "<data name=\"B\"><value>  spaced  </value><comment>ignored</comment></data>\r\n"
                          "<data><value>no key</value></data>\r\n"
                          "<value>stray</value>\r\n"
                          "</root>"),
        table, QStringLiteral("t"));
    EXPECT_EQ(table.value("A"), "line 1\nline 2 & <3>") << "CR LF inside a value reads as LF; a BOM is fine";
    EXPECT_EQ(table.value("B"), "  spaced  ");
    // Only A and B are stored. The nameless data element and the stray value outside any data add
    // nothing.
    EXPECT_EQ(table.size(), 2);

    // The three documents are refused: mismatched tags, a DOCTYPE naming an external resource, and
    // an internal entity defined through another entity.
    const QByteArray broken[] = {
        QByteArrayLiteral("<root><data name=\"A\"><value>x</data></root>"),
        QByteArrayLiteral("<!DOCTYPE root SYSTEM \"file:///etc/passwd\"><root/>"),
        QByteArrayLiteral(
            "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;\">]>"
            "<root><data name=\"A\"><value>&b;</value></data></root>"),
    };
    for (const auto& xml : broken) {
        Loc::Table t;
        EXPECT_THROW(StringTableReader::Read(xml, t, QStringLiteral("t")),
                     dorvane::core::util::InvalidDataError)
            << xml.toStdString();
        // A refused document leaves the table empty, with no partly read entries.
        EXPECT_TRUE(t.isEmpty());
    }
}
