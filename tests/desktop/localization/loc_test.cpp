/*
 * Exercises the Loc localization facade through the LocTest fixture. UseTables installs table
 * contents keyed by file name, and SystemLanguage sets the language Loc falls back to. Each test
 * installs tables, calls Loc::Initialize with an optional language, then checks Language,
 * IsChinese, lookups through T, formatting through F and the live Strings table. Later tests cover
 * change delivery: LocObservable subscriptions, Tr bindings and AddChanged handlers all react to
 * each Initialize. The last test reads Strings on other threads while the main thread keeps
 * switching language.
 */
#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/localization/loc_observable.hpp"
#include "desktop/localization/tr.hpp"
#include "tests/desktop/localization/loc_fixture.hpp"
#include "tests/desktop/support/qt_printers.hpp"

#include <QLocale>
#include <QObject>
#include <atomic>
#include <thread>

using dorvane::desktop::localization::Loc;
using dorvane::desktop::localization::LocObservable;
using dorvane::desktop::localization::Tr;
using dorvane::tests::DesktopTable;
using dorvane::tests::LocTest;

namespace {

// A ResX-style table with the traps of the real header: a commented-out
// example entry, the schema's own "data" element, typed entries and a
// line break written as \r\n.
const char* kLegacyEn = R"(<?xml version="1.0" encoding="utf-8"?>
<root>
  <!--
    <data name="FromComment" xml:space="preserve">
      <value>never read</value>
    </data>
  -->
  <xsd:schema id="root" xmlns="" xmlns:xsd="http://www.w3.org/2001/XMLSchema">
    <xsd:element name="data"><xsd:complexType/></xsd:element>
  </xsd:schema>
  <resheader name="resmimetype">
    <value>text/microsoft-resx</value>
  </resheader>
  <data name="OnlyLegacy" xml:space="preserve">
    <value>English only</value>
  </data>
  <data name="TwoLines" xml:space="preserve">
    <value>first\r\nsecond</value>
  </data>
  <data name="Typed" xml:space="preserve">
    <value>plain</value>
  </data>
  <data name="Typed" type="System.Drawing.Bitmap">
    <value>AAAA</value>
  </data>
  <data name="Shared" xml:space="preserve">
    <value>legacy text</value>
  </data>
  <data name="KeepsEnglish" xml:space="preserve">
    <value>kept</value>
  </data>
</root>
)";

// Holds only two keys. KeepsEnglish has an empty value, which must leave the English "kept" in
// place. Shared must win over Desktop.en.xml, because the legacy Chinese table is read after it.
const char* kLegacyZh = R"(<?xml version="1.0" encoding="utf-8"?>
<root>
  <data name="KeepsEnglish" xml:space="preserve">
    <value></value>
  </data>
  <data name="Shared" xml:space="preserve">
    <value>旧文本</value>
  </data>
</root>
)";

} // namespace

// The cases show the rule. An explicit language counts as Chinese only when it starts with "zh" in
// any case, so zh-TW, ZH, zh-Hant and zh_CN all give zh-CN, while "z" and fr-FR give en. A null,
// empty or blank language defers to the system language by the same rule, and a system value such
// as "C" or "" gives en.
TEST_F(LocTest, LanguageFollowsTheZhPrefixInAnyCase) {
    UseTables({{"Desktop.en.xml", DesktopTable({{"D_Yes", "Yes"}})},
               {"Desktop.zh-CN.xml", DesktopTable({{"D_Yes", "是"}})}});
    // A nullopt language means Initialize gets no language at all, which differs from passing an
    // empty or blank string. The expected field is the name Language must report.
    struct Case {
        std::optional<QString> language;
        QString system;
        const char* expected;
    };
    const Case cases[] = {
        {QStringLiteral("zh-TW"), "en-US", "zh-CN"},
        {QStringLiteral("ZH"), "en-US", "zh-CN"},
        {QStringLiteral("zh-Hant"), "en-US", "zh-CN"},
        {QStringLiteral("zh_CN"), "en-US", "zh-CN"},
        {QStringLiteral("fr-FR"), "zh-CN", "en"},
        {QStringLiteral("z"), "zh-CN", "en"},
        {QStringLiteral("en"), "zh-CN", "en"},
        {QStringLiteral(""), "zh-TW", "zh-CN"},
        {QStringLiteral("  "), "zh-CN", "zh-CN"},
        {std::nullopt, "zh-CN", "zh-CN"},
        {std::nullopt, "C", "en"},
        {QStringLiteral(""), "", "en"},
    };
    for (const auto& c : cases) {
        // The system language is set before each Initialize, so the nullopt, empty and blank cases
        // have something to fall back to.
        SystemLanguage(c.system);
        Loc::Initialize(c.language);
        // Used only in the failure message, so a nullopt case can be told apart from an
        // empty-string case.
        const QString shown = c.language ? *c.language : QStringLiteral("<none>");
        EXPECT_EQ(Loc::Language(), QString::fromLatin1(c.expected))
            << shown.toStdString() << " / " << c.system.toStdString();
        EXPECT_EQ(Loc::IsChinese(), std::string(c.expected) == "zh-CN");
        // Checks that the active table really switched, not only the reported language name.
        EXPECT_EQ(Loc::T("D_Yes"), Loc::IsChinese() ? QStringLiteral("是") : QStringLiteral("Yes"));
    }
}

// The expectations fix the reading order. English reads Legacy.en.resx and then Desktop.en.xml.
// Chinese starts from the English entries and then reads Legacy.zh-CN.resx after Desktop.en.xml,
// each later entry replacing an earlier one with the same key.
TEST_F(LocTest, LaterTablesOverrideAndMissingEntriesFallBack) {
    UseTables({{"Legacy.en.resx", kLegacyEn},
               {"Legacy.zh-CN.resx", kLegacyZh},
               {"Desktop.en.xml", DesktopTable({{"Shared", "desktop text"}, {"D_Only", "Desktop only"}})},
               {"Desktop.zh-CN.xml", DesktopTable({{"D_Other", "别的"}})}});

    Loc::Initialize(QStringLiteral("en"));
    EXPECT_EQ(Loc::T("OnlyLegacy"), "English only");
    // The raw string holds the four characters backslash, r, backslash, n. The loader must turn
    // them into one real newline.
    EXPECT_EQ(Loc::T("TwoLines"), "first\nsecond");
    EXPECT_EQ(Loc::T("Shared"), "desktop text") << "Desktop.en.xml is read after Legacy.en.resx";
    // The second Typed entry carries a type attribute, so it must not replace the plain entry read
    // before it.
    EXPECT_EQ(Loc::T("Typed"), "plain") << "a typed entry adds nothing";
    EXPECT_EQ(Loc::T("FromComment"), "FromComment") << "comments are skipped";
    // The schema's own xsd:element whose name is "data" must not be taken for a table entry.
    EXPECT_FALSE(Loc::Strings()->contains(QStringLiteral("data")));

    // Re-initializing rebuilds the whole table. English entries survive only because the Chinese
    // tables are read on top of them.
    Loc::Initialize(QStringLiteral("zh-CN"));
    EXPECT_EQ(Loc::T("OnlyLegacy"), "English only") << "a key missing in Chinese keeps its English text";
    EXPECT_EQ(Loc::T("KeepsEnglish"), "kept") << "an empty value stores nothing";
    EXPECT_EQ(Loc::T("Shared"), "旧文本") << "Legacy.zh-CN.resx comes after Desktop.en.xml";
    EXPECT_EQ(Loc::T("D_Only"), "Desktop only");
    EXPECT_EQ(Loc::T("D_Other"), "别的");
}

// With no tables at all, Initialize still succeeds, and each lookup returns its own key.
TEST_F(LocTest, MissingTablesAndKeysFallBackToTheKey) {
    UseTables({});
    Loc::Initialize(QStringLiteral("zh-CN"));
    EXPECT_TRUE(Loc::Strings()->isEmpty());
    EXPECT_EQ(Loc::T("D_Ready"), "D_Ready");
    // The optional overload maps a present key as the plain overload does, and leaves an absent
    // key absent.
    EXPECT_EQ(Loc::T(std::optional<QString>(QStringLiteral("D_Ready"))), std::optional<QString>("D_Ready"));
    EXPECT_EQ(Loc::T(std::optional<QString>()), std::nullopt);
    // An unknown key is used as its own format string. It has no placeholders, so the two
    // arguments change nothing.
    EXPECT_EQ(Loc::F("D_Connected", {"a", "b"}), "D_Connected");
}

// Lookup is exact, so "d_yes" misses "D_Yes" and falls back to itself.
TEST_F(LocTest, KeysAreCaseSensitive) {
    UseTables({{"Desktop.en.xml", DesktopTable({{"D_Yes", "Yes"}})}});
    Loc::Initialize(QStringLiteral("en"));
    EXPECT_EQ(Loc::T("D_Yes"), "Yes");
    EXPECT_EQ(Loc::T("d_yes"), "d_yes");
}

// A working table is activated first, so the test can check that the refused load leaves it
// untouched.
TEST_F(LocTest, TableWithADocumentTypeDefinitionIsRefused) {
    Loc::Initialize(QStringLiteral("en")); // the shipped tables first
    UseTables({{"Desktop.en.xml", "<?xml version=\"1.0\"?>\n"
                                  "<!DOCTYPE root [<!ENTITY e \"EXPANDED\">]>\n"
                                  "<root><data name=\"D_Yes\"><value>&e;</value></data></root>\n"}});
    // The DOCTYPE with an internal entity makes the load throw InvalidDataError rather than expand
    // &e;.
    EXPECT_THROW(Loc::Initialize(QStringLiteral("zh-CN")), dorvane::core::util::InvalidDataError);
    // Language stays "en", so the failed Initialize installed neither a new language nor a partial
    // table.
    EXPECT_EQ(Loc::Language(), "en") << "the active table stays as it was";
    EXPECT_NE(Loc::T("D_Yes"), "EXPANDED");
}

// {n} picks argument n, and {{ and }} stand for literal braces. A text that names a missing
// argument, or whose braces are malformed, is returned exactly as T would return it.
TEST_F(LocTest, FormatsPlaceholdersAndReturnsMisfitsUnformatted) {
    UseTables({{"Desktop.en.xml", DesktopTable({{"D_Connected", "Connected: {0} ({1})"},
                                                {"D_Braces", "{{{0}}} and }}{{"},
                                                {"D_Bad1", "{0"},
                                                {"D_Bad2", "a } b"},
                                                {"D_Bad3", "{x}"},
                                                {"D_Bad4", "{}"},
                                                {"D_Bad5", "{0,5}"},
                                                {"D_Port", "{0}:{1}"}})}});
    Loc::Initialize(QStringLiteral("en"));
    EXPECT_EQ(Loc::F("D_Connected", {"db", "15.2"}), "Connected: db (15.2)");
    // {1} has no argument, so the whole text comes back untouched rather than half-filled.
    EXPECT_EQ(Loc::F("D_Connected", {"db"}), "Connected: {0} ({1})") << "too few arguments";
    EXPECT_EQ(Loc::F("D_Connected", {"db", "v", "extra"}), "Connected: db (v)") << "extra arguments are fine";
    // Trace: "{{" gives "{", "{0}" gives "x", "}}" gives "}", then " and ", "}}" gives "}" and
    // "{{" gives "{". The result is "{x} and }{".
    EXPECT_EQ(Loc::F("D_Braces", {"x"}), "{x} and }{");
    // The bad texts are refused in turn: an unclosed "{0", a lone "}", a non-numeric index, empty
    // braces, and an alignment suffix ",5".
    for (const char* bad : {"D_Bad1", "D_Bad2", "D_Bad3", "D_Bad4", "D_Bad5"}) {
        EXPECT_EQ(Loc::F(bad, {"x"}), Loc::T(bad)) << bad;
    }
    EXPECT_EQ(Loc::F("D_Port", {"host", 2222}), "host:2222") << "no group separators in integers";
    // A nullopt text argument prints as nothing, and a signed 64-bit value keeps its minus sign,
    // giving ":-5".
    EXPECT_EQ(Loc::F("D_Port", {std::optional<QString>(), std::int64_t{-5}}), ":-5")
        << "an absent text prints empty";
    // A std::string argument is read as UTF-8, and an unsigned value prints in plain digits.
    EXPECT_EQ(Loc::F("D_Port", {std::string("h\xC3\xA9"), 65535u}), QStringLiteral("hé:65535"));
    // The unknown key is used as the format, so its own {0} is filled with "x".
    EXPECT_EQ(Loc::F("D_Unknown {0}", {"x"}), "D_Unknown x") << "an unknown key is its own format";
}

// Doubles follow QLocale's default locale, not the UI language Loc was given, which stays "en"
// here.
TEST_F(LocTest, DoublesUseTheRegionalFormatNotTheLanguage) {
    UseTables({{"Desktop.en.xml", DesktopTable({{"D_N", "{0}"}})}});
    Loc::Initialize(QStringLiteral("en"));
    // The default locale is saved and restored at the end, so later tests are not affected. EXPECT
    // failures do not skip the restore.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Loc::F("D_N", {3.5}), "3,5");
    // Doubles get no grouping either: 1234567.25 under German becomes "1234567,25", with only the
    // decimal comma changed.
    EXPECT_EQ(Loc::F("D_N", {1234567.25}), "1234567,25");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 0.1 prints as "0.1" rather than a long expansion of its binary value.
    EXPECT_EQ(Loc::F("D_N", {0.1}), "0.1") << "shortest round-trip form";
    QLocale::setDefault(before);
}

// Subscribe delivers the current text at once and then once per Initialize. Dispose stops delivery
// and may be called more than once.
TEST_F(LocTest, ObservableSendsNowAndAfterEachInitializeUntilDisposed) {
    UseTables({{"Desktop.en.xml", DesktopTable({{"D_Yes", "Yes"}})},
               {"Desktop.zh-CN.xml", DesktopTable({{"D_Yes", "是"}})}});
    Loc::Initialize(QStringLiteral("en"));
    std::vector<QString> seen;
    auto subscription =
        LocObservable(QStringLiteral("D_Yes")).Subscribe([&](const QString& t) { seen.push_back(t); });
    // One entry before any language change: the immediate delivery made inside Subscribe.
    EXPECT_EQ(seen, std::vector<QString>{"Yes"});
    Loc::Initialize(QStringLiteral("zh-CN"));
    Loc::Initialize(QStringLiteral("en"));
    EXPECT_EQ(seen, (std::vector<QString>{"Yes", "是", "Yes"}));
    subscription->Dispose();
    subscription->Dispose();
    Loc::Initialize(QStringLiteral("zh-CN"));
    // The size stays 3 after the zh-CN switch, so the disposed subscription received nothing.
    EXPECT_EQ(seen.size(), 3u);

    // A default-constructed observer is refused with ArgumentNullError, whose ParamName is
    // "observer".
    try {
        (void)LocObservable(QStringLiteral("D_Yes")).Subscribe({});
        FAIL() << "an empty observer must be refused";
    } catch (const dorvane::core::util::ArgumentNullError& e) {
        EXPECT_EQ(e.ParamName(), "observer");
    }
}

// Tr::bind calls the setter at once and after each language change, until the owner QObject is
// destroyed.
TEST_F(LocTest, TrBindingFollowsTheLanguageWhileItsObjectLives) {
    UseTables({{"Legacy.en.resx", kLegacyEn},
               {"Desktop.en.xml", DesktopTable({{"D_Yes", "Yes"}})},
               {"Desktop.zh-CN.xml", DesktopTable({{"D_Yes", "是"}})}});
    Loc::Initialize(QStringLiteral("en"));
    int calls = 0;
    QString text;
    auto* owner = new QObject();
    // calls counts every delivery: one at bind time and one for zh-CN. None follow the delete.
    Tr::bind(owner, QStringLiteral("D_Yes"), [&](const QString& t) {
        ++calls;
        text = t;
    });
    EXPECT_EQ(text, "Yes");
    Loc::Initialize(QStringLiteral("zh-CN"));
    EXPECT_EQ(text, "是");
    delete owner;
    Loc::Initialize(QStringLiteral("en"));
    EXPECT_EQ(calls, 2) << "no call after the object is gone";

    // A language change whose first handler deletes a bound object: the
    // object's own handler, already copied for this change, must not reach it.
    auto* doomed = new QObject();
    int doomed_calls = 0;
    // Registered before the bind, so it is the first handler for the zh-CN change. It deletes
    // doomed and clears the pointer the test holds.
    const auto killer = Loc::AddChanged([&] {
        delete doomed;
        doomed = nullptr;
    });
    Tr::bind(doomed, QStringLiteral("D_Yes"), [&](const QString&) { ++doomed_calls; });
    Loc::Initialize(QStringLiteral("zh-CN"));
    // Removed so that the handler cannot run after the locals it captures by reference are gone.
    Loc::RemoveChanged(killer);
    EXPECT_EQ(doomed_calls, 1) << "only the first call, made while binding";
}

// Strings hands out a table pointer that each reader keeps for both lookups. The test checks that
// a reader never sees a table mixing en and zh values.
TEST_F(LocTest, ReadersOnOtherThreadsSeeWholeTables) {
    UseTables({{"Desktop.en.xml", DesktopTable({{"D_A", "a-en"}, {"D_B", "b-en"}})},
               {"Desktop.zh-CN.xml", DesktopTable({{"D_A", "a-zh"}, {"D_B", "b-zh"}})}});
    Loc::Initialize(QStringLiteral("en"));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto table = Loc::Strings();
                const QString a = table->value(QStringLiteral("D_A"));
                const QString b = table->value(QStringLiteral("D_B"));
                // English values end in "en" and Chinese ones in "zh". A torn table, such as a-en
                // with b-zh, has different last two characters and is counted.
                if (a.right(2) != b.right(2)) {
                    ++torn;
                }
                (void)Loc::T("D_A");
            }
        });
    }
    // 200 Initialize calls alternate languages, starting with zh-CN because i = 0 is even.
    for (int i = 0; i < 200; ++i) {
        Loc::Initialize(i % 2 ? QStringLiteral("en") : QStringLiteral("zh-CN"));
    }
    // Set only after all switches, so the readers overlap every one of them.
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
}
