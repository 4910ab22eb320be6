/*
 * Checks the default JSON contracts for settings, connection profiles, export files, the secret
 * map and query history against golden files and hand-written texts. Each golden test serializes a
 * known value, compares the output byte for byte with the golden text, reads that text back and
 * compares field by field or by re-serializing. The read tests pin the rules: member names match
 * in any letter case for profiles, export files and history, unknown members are skipped, an
 * explicit null clears an optional field, a null root gives no value, and a wrong type anywhere
 * fails the whole text with a JsonError that names its path.
 */
#include "core/json/core_json_context.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using namespace dorvane::core;
using connections::ConnectionExportFile;
using connections::ConnectionProfile;
using connections::ConnectionSecrets;
using connections::DbKind;
using connections::ExportedConnection;
using json::CoreJsonContext;
using util::DateTime;
using util::DateTimeKind;

namespace {

// Returns the shared default context; every test serializes and deserializes through its contract
// members.
const CoreJsonContext& Ctx() {
    return CoreJsonContext::Default();
}

// Golden files are read from the source tree and compared byte for byte, so their line endings and
// indentation are part of what is tested.
std::string Golden(const std::string& name) {
    return dorvane::tests::ReadFile(std::filesystem::path(DORVANE_SOURCE_DIR) / "tests/data/json" / name);
}

// The fraction counts 100-nanosecond ticks below the second: 5000000 is half a second and 1234567
// is 0.1234567 s. Utc kind makes the written time end in Z.
DateTime Utc(int y, int mo, int d, int h, int mi, int s, std::int64_t fraction = 0) {
    return DateTime::FromCivil({y, mo, d, h, mi, s, fraction}, DateTimeKind::Utc);
}

// The profiles of connections.json, one of each shape.
std::shared_ptr<ConnectionProfile> NewMySql() {
    // Only Id and Kind are set, so every other field keeps its constructor value and the golden
    // text records how those defaults are written. The Id is fixed so the output can match the
    // golden text exactly.
    auto p = std::make_shared<ConnectionProfile>();
    p->Id = "0123456789abcdef0123456789abcdef";
    p->Kind = DbKind::MySql;
    return p;
}

std::shared_ptr<ConnectionProfile> FullPostgres() {
    auto p = std::make_shared<ConnectionProfile>();
    p->Id = "fedcba9876543210fedcba9876543210";
    // Every golden file is pure ASCII (see the ASCII test below), yet this name holds non-ASCII
    // text and quotes, so the output only matches if the writer escapes both.
    p->Name = "\xE7\x94\x9F\xE4\xBA\xA7\xE5\xBA\x93 \"main\""; // 生产库 "main"
    p->Group = "Team A";
    p->Kind = DbKind::PostgreSql;
    p->Host = "db.example.org";
    p->Port = 5433;
    p->Database = "sales";
    p->User = "report";
    p->IntegratedSecurity = true;
    p->Options = "SSL Mode=Require;Timeout=5";
    p->SavePassword = false;
    p->Ssh = connections::SshProfile{true, "jump.example.org", 2222, "tunnel", "/home/u/.ssh/id_ed25519"};
    // 5000000 ticks is half a second, so this timestamp is written with a one-digit fraction.
    p->LastUsedUtc = Utc(2024, 3, 5, 6, 7, 8, 5000000);
    return p;
}

// Empty texts everywhere (written, unlike absent ones), no SSH part, a kind
// without a member, whole seconds.
std::shared_ptr<ConnectionProfile> EmptyTextsNoSsh() {
    auto p = std::make_shared<ConnectionProfile>();
    p->Id = "";
    p->Name = "";
    p->Group = "";
    // 9 has no enumerator; it is written and read back as the bare number.
    p->Kind = static_cast<DbKind>(9);
    p->Host = "";
    // A port of -1 round-trips unchanged: the contract checks types, not ranges.
    p->Port = -1;
    p->Database = "";
    p->User = "";
    p->FilePath = "";
    p->Options = "";
    // Without an SSH part the member is left out; reading it back gives the constructor's SSH
    // part, which the list test patches into its expected value.
    p->Ssh.reset();
    // No fraction, so the written time has whole seconds only.
    p->LastUsedUtc = Utc(2024, 1, 2, 3, 4, 5);
    return p;
}

std::shared_ptr<ConnectionProfile> SqliteFile() {
    auto p = std::make_shared<ConnectionProfile>();
    p->Id = "00000000000000000000000000000001";
    // Kind is not set, so the constructor's kind is written; the backslashes in the path must be
    // escaped in the output.
    p->Group = "Files";
    p->FilePath = "C:\\data\\a.db";
    return p;
}

CoreJsonContext::ProfileList AllShapes() {
    // The trailing null is written as null and read back as a null pointer, not dropped.
    return {NewMySql(), FullPostgres(), EmptyTextsNoSsh(), SqliteFile(), nullptr};
}

void ExpectSameProfile(const ConnectionProfile* a, const ConnectionProfile* b) {
    // ASSERT macros in a helper end only this helper, not the calling test; on a null mismatch the
    // field checks below are skipped.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a == nullptr) {
        return;
    }
    EXPECT_EQ(a->Id, b->Id);
    EXPECT_EQ(a->Name, b->Name);
    EXPECT_EQ(a->Group, b->Group);
    EXPECT_EQ(a->Kind, b->Kind);
    EXPECT_EQ(a->Host, b->Host);
    EXPECT_EQ(a->Port, b->Port);
    EXPECT_EQ(a->Database, b->Database);
    EXPECT_EQ(a->User, b->User);
    EXPECT_EQ(a->FilePath, b->FilePath);
    EXPECT_EQ(a->IntegratedSecurity, b->IntegratedSecurity);
    EXPECT_EQ(a->Options, b->Options);
    EXPECT_EQ(a->SavePassword, b->SavePassword);
    EXPECT_EQ(a->Ssh, b->Ssh);
    ASSERT_EQ(a->LastUsedUtc.has_value(), b->LastUsedUtc.has_value());
    if (a->LastUsedUtc) {
        // Times are compared by ticks and kind, both of which must survive writing and reading.
        EXPECT_EQ(a->LastUsedUtc->Ticks, b->LastUsedUtc->Ticks);
        EXPECT_EQ(a->LastUsedUtc->Kind, b->LastUsedUtc->Kind);
    }
}

ConnectionExportFile SampleExport(bool with_secrets) {
    ConnectionExportFile f;
    // Both entries start with no secrets; in the false case they stay that way, which the second
    // golden file records.
    ExportedConnection first{FullPostgres(), std::nullopt};
    ExportedConnection second{NewMySql(), std::nullopt};
    if (with_secrets) {
        // p@ss "w" \ 密码; no SSH password; nothing at all for the second.
        first.Secrets = ConnectionSecrets{"p@ss \"w\" \\ \xE5\xAF\x86\xE7\xA0\x81", std::nullopt, "phrase"};
        // Engaged but empty secrets differ from nullopt; the read-back comparison checks the
        // difference survives.
        second.Secrets = ConnectionSecrets{};
    }
    // A fresh file's Connections is already an engaged empty list, so entries can be appended
    // directly.
    f.Connections->push_back(first);
    f.Connections->push_back(second);
    return f;
}

CoreJsonContext::HistoryList SampleHistory() {
    query::QueryHistoryItem a;
    // 1234567 ticks gives a full seven-digit fraction.
    a.ExecutedUtc = Utc(2024, 5, 6, 7, 8, 9, 1234567);
    a.ConnectionName = "\xE6\xB5\x8B\xE8\xAF\x95\xE5\xBA\x93 \xF0\x9F\x98\x80"; // 测试库 😀
    a.Sql = "SELECT '\xE4\xB8\xAD\xE6\x96\x87' AS \"\xE5\x90\x8D\";\r\nSELECT 1";
    a.Succeeded = true;
    // A non-round double: the exact equality on read-back requires it to be written with enough
    // digits to parse back to the same value.
    a.ElapsedMs = 12.3456;
    query::QueryHistoryItem b;
    // 100000 ticks is 0.01 s; every other field of this item keeps its default.
    b.ExecutedUtc = Utc(2024, 5, 6, 7, 8, 9, 100000);
    return {a, b};
}

// Passes only if Deserialize throws util::JsonError. A normal return records a failure, and any
// other exception escapes and fails the test. An empty where checks only the type; otherwise the
// message must contain the path, such as "$[0].Port".
template <class T>
void ExpectJsonError(const json::JsonContract<T>& contract, const std::string& text,
                     const std::string& where = {}) {
    try {
        contract.Deserialize(text);
        ADD_FAILURE() << "no error for " << text;
    } catch (const util::JsonError& e) {
        if (!where.empty()) {
            EXPECT_THAT(e.what(), testing::HasSubstr(where)) << text;
        }
    }
}

} // namespace

TEST(CoreJsonContextTest, DefaultSettingsGolden) {
    const std::string golden = Golden("settings_default.json");
    // Default settings serialize to exactly the golden text, and that text reads back to the
    // defaults.
    EXPECT_EQ(Ctx().AppSettings.Serialize(settings::AppSettings{}), golden);
    EXPECT_EQ(Ctx().AppSettings.Deserialize(golden), settings::AppSettings{});

    settings::AppSettings changed;
    changed.Theme = "Dark";
    changed.Language = "zh-CN";
    // A negative row count and a fractional width are saved and read back unchanged, so settings
    // carry no range checks.
    changed.MaxRows = -5;
    changed.WindowWidth = 1023.75;
    changed.LastExportFolder = "/home/u/exports";
    changed.LegacyImportDone = true;
    changed.EditorFontSize = 0.1;
    const std::string text = Ctx().AppSettings.Serialize(changed);
    // This substring pins member order, the two-space indent and the CRLF between members.
    EXPECT_THAT(text, testing::HasSubstr("\"Language\": \"zh-CN\",\r\n  \"MaxRows\": -5,"));
    EXPECT_EQ(Ctx().AppSettings.Deserialize(text), changed);
}

TEST(CoreJsonContextTest, ConnectionListGoldenWithEveryShape) {
    const std::string golden = Golden("connections.json");
    EXPECT_EQ(Ctx().ListConnectionProfile.Serialize(AllShapes()), golden);

    const auto read = Ctx().ListConnectionProfile.Deserialize(golden);
    ASSERT_TRUE(read);
    auto expected = AllShapes();
    // A profile without "Ssh" in the file starts from the constructor's SSH part.
    expected[2]->Ssh = connections::SshProfile{};
    ASSERT_EQ(read->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSameProfile((*read)[i].get(), expected[i].get());
    }
    // Null entries are kept for the store to drop.
    EXPECT_EQ(read->back(), nullptr);
}

TEST(CoreJsonContextTest, ExportFileGoldenWithAndWithoutSecrets) {
    for (const bool with_secrets : {true, false}) {
        SCOPED_TRACE(with_secrets);
        const std::string golden =
            Golden(with_secrets ? "export_with_secrets.json" : "export_without_secrets.json");
        // Secrets are part of the exported text only in the first pass; each pass has its own
        // golden file.
        EXPECT_EQ(Ctx().ConnectionExportFile.Serialize(SampleExport(with_secrets)), golden);

        const auto read = Ctx().ConnectionExportFile.Deserialize(golden);
        ASSERT_TRUE(read && read->Connections);
        const auto expected = SampleExport(with_secrets);
        // Format and Version are taken from the file here; the defaults test shows an empty object
        // gives the same values.
        EXPECT_EQ(read->Format, "dorvane-connections");
        EXPECT_EQ(read->Version, 1);
        ASSERT_EQ(read->Connections->size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            ExpectSameProfile((*read->Connections)[i].Profile.get(),
                              (*expected.Connections)[i].Profile.get());
            EXPECT_EQ((*read->Connections)[i].Secrets, (*expected.Connections)[i].Secrets);
        }
        // Re-serializing what was read gives the golden text again, so a read keeps everything the
        // writer emits.
        EXPECT_EQ(Ctx().ConnectionExportFile.Serialize(*read), golden);
    }
}

TEST(CoreJsonContextTest, HistoryGoldenWithFractionChineseAndEmoji) {
    const std::string golden = Golden("history.json");
    EXPECT_EQ(Ctx().ListQueryHistoryItem.Serialize(SampleHistory()), golden);
    const auto read = Ctx().ListQueryHistoryItem.Deserialize(golden);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, SampleHistory());
    // The Z suffix in the file brings back the Utc kind.
    EXPECT_EQ((*read)[0].ExecutedUtc.Kind, DateTimeKind::Utc);
    EXPECT_EQ(Ctx().ListQueryHistoryItem.Serialize(*read), golden);
}

TEST(CoreJsonContextTest, GoldenFilesAreAsciiWithCrLfAndNoBomOrFinalNewline) {
    // Every golden file must be non-empty, pure ASCII, end its lines with CRLF, and have no byte
    // order mark and no final newline.
    for (const char* name : {"settings_default.json", "connections.json", "export_with_secrets.json",
                             "export_without_secrets.json", "history.json"}) {
        const std::string text = Golden(name);
        ASSERT_FALSE(text.empty()) << name;
        // The first byte of a UTF-8 byte order mark would fail here.
        EXPECT_NE(text.front(), '\xEF') << name;
        EXPECT_NE(text.back(), '\n') << name;
        for (std::size_t i = 0; i < text.size(); ++i) {
            ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80u) << name;
            if (text[i] == '\n') {
                // An LF at the very start or after anything but CR fails.
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << name << " at " << i;
            }
        }
    }
}

// Kind is read from a number or from an enumerator name in any letter case; the member name itself
// also matches in any case ("kind").
TEST(CoreJsonContextTest, KindIsReadByNameInAnyCaseOrByNumber) {
    struct Case {
        const char* json;
        DbKind expected;
    };
    // Numbers with no enumerator, negative ones included, are kept as cast values rather than
    // rejected.
    const Case cases[] = {
        {R"([{"Kind":2}])", DbKind::PostgreSql},
        {R"([{"Kind":"PostgreSql"}])", DbKind::PostgreSql},
        {R"([{"Kind":"postgresql"}])", DbKind::PostgreSql},
        {R"([{"kind":"POSTGRESQL"}])", DbKind::PostgreSql},
        {R"([{"Kind":12}])", DbKind::EffiProz},
        {R"([{"Kind":9}])", static_cast<DbKind>(9)},
        {R"([{"Kind":-7}])", static_cast<DbKind>(-7)},
    };
    for (const auto& c : cases) {
        const auto list = Ctx().ListConnectionProfile.Deserialize(c.json);
        ASSERT_TRUE(list && list->size() == 1 && list->front()) << c.json;
        EXPECT_EQ(list->front()->Kind, c.expected) << c.json;
    }
    // A value without a member goes back out as its number.
    const auto nine = Ctx().ListConnectionProfile.Deserialize(R"([{"Kind":9}])");
    // The unnamed value goes out as the number 9, followed by a comma because more members come
    // after it.
    EXPECT_THAT(Ctx().ListConnectionProfile.Serialize(*nine), testing::HasSubstr("\"Kind\": 9,"));
}

TEST(CoreJsonContextTest, AWrongTypeAnywhereFailsTheWholeFile) {
    // Profile list, with the place the message must name.
    const std::pair<const char*, const char*> profiles[] = {
        {R"([{"Port":"5432"}])", "$[0].Port"},
        {R"([{},{"port":"5432"}])", "$[1].port"},
        {R"([{"Port":5432.0}])", "$[0].Port"},
        {R"([{"Port":2147483648}])", "$[0].Port"},
        {R"([{"Port":null}])", "$[0].Port"},
        {R"([{"SavePassword":null}])", "$[0].SavePassword"},
        {R"([{"IntegratedSecurity":"false"}])", "$[0].IntegratedSecurity"},
        {R"([{"Kind":null}])", "$[0].Kind"},
        {R"([{"Kind":"Postgres"}])", "$[0].Kind"},
        {R"([{"Kind":"2"}])", "$[0].Kind"},
        {R"([{"Kind":2.0}])", "$[0].Kind"},
        {R"([{"Name":5}])", "$[0].Name"},
        {R"([{"Ssh":"none"}])", "$[0].Ssh"},
        {R"([{"Ssh":{"Port":"22"}}])", "$[0].Ssh.Port"},
        {R"([{"Ssh":{"Enabled":null}}])", "$[0].Ssh.Enabled"},
        {R"([{"LastUsedUtc":5}])", "$[0].LastUsedUtc"},
        {R"([{"LastUsedUtc":"yesterday"}])", "$[0].LastUsedUtc"},
        {R"([5])", "$[0]"},
        {R"({})", "$"},
        {R"("[]")", "$"},
    };
    for (const auto& [text, where] : profiles) {
        ExpectJsonError(Ctx().ListConnectionProfile, text, where);
    }
    // Comments and trailing commas are rejected here, though the lenient reader in the corpus
    // tests accepts them; only the error type is checked.
    ExpectJsonError(Ctx().ListConnectionProfile, "[{\"Id\":\"a\"} // note\n]");
    ExpectJsonError(Ctx().ListConnectionProfile, "[{\"Id\":\"a\"},]");

    ExpectJsonError(Ctx().AppSettings, R"({"MaxRows":"5"})", "$.MaxRows");
    ExpectJsonError(Ctx().AppSettings, R"({"WindowWidth":null})", "$.WindowWidth");
    // 1e400 overflows a double and is an error, not infinity.
    ExpectJsonError(Ctx().AppSettings, R"({"WindowWidth":1e400})", "$.WindowWidth");
    ExpectJsonError(Ctx().AppSettings, R"({"Theme":1})", "$.Theme");
    // A root of the wrong container type fails at "$".
    ExpectJsonError(Ctx().AppSettings, R"([])", "$");
    ExpectJsonError(Ctx().DictionaryStringString, R"({"k":5})", "$.k");
    ExpectJsonError(Ctx().DictionaryStringString, R"({"k":{}})", "$.k");
    ExpectJsonError(Ctx().DictionaryStringString, R"([])", "$");
    ExpectJsonError(Ctx().ConnectionExportFile, R"({"Version":"1"})", "$.Version");
    ExpectJsonError(Ctx().ConnectionExportFile, R"({"Connections":{}})", "$.Connections");
    // Paths nest through objects and arrays down to the failing member.
    ExpectJsonError(Ctx().ConnectionExportFile, R"({"Connections":[{"Profile":{"Port":"1"}}]})",
                    "$.Connections[0].Profile.Port");
    ExpectJsonError(Ctx().ConnectionExportFile, R"({"Connections":[{"Secrets":{"Password":1}}]})",
                    "$.Connections[0].Secrets.Password");
    ExpectJsonError(Ctx().ListQueryHistoryItem, R"([{"ExecutedUtc":null}])", "$[0].ExecutedUtc");
    ExpectJsonError(Ctx().ListQueryHistoryItem, R"([{"ElapsedMs":"1"}])", "$[0].ElapsedMs");
    ExpectJsonError(Ctx().ListQueryHistoryItem, R"([{"Succeeded":null}])", "$[0].Succeeded");
}

TEST(CoreJsonContextTest, NullRootReadsAsNoValueForEveryContract) {
    // A null root, surrounding whitespace allowed, gives an empty result instead of an error for
    // every contract.
    EXPECT_FALSE(Ctx().AppSettings.Deserialize("null"));
    EXPECT_FALSE(Ctx().ListConnectionProfile.Deserialize(" null "));
    EXPECT_FALSE(Ctx().DictionaryStringString.Deserialize("null"));
    EXPECT_FALSE(Ctx().ConnectionExportFile.Deserialize("null"));
    EXPECT_FALSE(Ctx().ListQueryHistoryItem.Deserialize("null"));
}

TEST(CoreJsonContextTest, ProfileReadStartsFromTheConstructorAndNullMeansAbsent) {
    // Three profiles: an empty object, explicit nulls, and members spelled in other cases mixed
    // with unknown ones.
    const auto list = Ctx().ListConnectionProfile.Deserialize(
        R"([{}, {"Id":null,"Group":null,"Ssh":null,"Name":null,"LastUsedUtc":null,"Options":null},
            {"savepassword":false,"PORT":5,"ssh":{"port":2200},"DisplayName":"Not me",
             "Password":"ignored","Extra":{"deep":[1,{"x":null}],"n":1e400}}])");
    ASSERT_TRUE(list && list->size() == 3);

    // An empty object keeps every constructor default: a 32-character Id, group "Default", an SSH
    // part with port 22 and SavePassword true.
    const ConnectionProfile& fresh = *(*list)[0];
    ASSERT_TRUE(fresh.Id);
    EXPECT_EQ(fresh.Id->size(), 32u);
    EXPECT_EQ(fresh.Group, "Default");
    ASSERT_TRUE(fresh.Ssh);
    EXPECT_EQ(fresh.Ssh->Port, 22);
    EXPECT_TRUE(fresh.SavePassword);

    const ConnectionProfile& nulls = *(*list)[1];
    // An explicit null clears optional texts and parts instead of keeping the constructor value.
    EXPECT_FALSE(nulls.Id);
    EXPECT_FALSE(nulls.Group);
    EXPECT_FALSE(nulls.Ssh);
    EXPECT_FALSE(nulls.LastUsedUtc);
    // Absent texts and parts are not written at all.
    const std::string written = Ctx().ListConnectionProfile.Serialize({(*list)[1]});
    // Absent members are omitted entirely, so the text holds neither the names nor the word null.
    EXPECT_THAT(written, testing::Not(testing::HasSubstr("\"Id\"")));
    EXPECT_THAT(written, testing::Not(testing::HasSubstr("null")));
    EXPECT_THAT(written, testing::Not(testing::HasSubstr("Ssh")));

    const ConnectionProfile& spelled = *(*list)[2];
    // Names match in any case, and unknown members such as Password and Extra are skipped whole,
    // including the 1e400 inside Extra that would be an error in a known numeric field.
    EXPECT_FALSE(spelled.SavePassword);
    EXPECT_EQ(spelled.Port, 5);
    ASSERT_TRUE(spelled.Ssh);
    EXPECT_EQ(spelled.Ssh->Port, 2200);
    // DisplayName is computed, whatever the file said.
    EXPECT_EQ(spelled.DisplayName(), "Sqlite ");
    EXPECT_THAT(Ctx().ListConnectionProfile.Serialize({(*list)[2]}),
                testing::HasSubstr("\"DisplayName\": \"Sqlite \""));
}

TEST(CoreJsonContextTest, ExportFileDefaultsAndNulls) {
    // An empty object gives the default Format and Version and a present, empty Connections list.
    const auto empty = Ctx().ConnectionExportFile.Deserialize("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Format, "dorvane-connections");
    EXPECT_EQ(empty->Version, 1);
    ASSERT_TRUE(empty->Connections);
    EXPECT_TRUE(empty->Connections->empty());

    const auto nulls =
        Ctx().ConnectionExportFile.Deserialize(R"({"Format":null,"Connections":null,"version":2})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->Format);
    EXPECT_FALSE(nulls->Connections);
    EXPECT_EQ(nulls->Version, 2);
    EXPECT_EQ(Ctx().ConnectionExportFile.Serialize(*nulls), "{\r\n  \"Version\": 2\r\n}");

    const auto entries = Ctx().ConnectionExportFile.Deserialize(
        R"({"Connections":[null,{"Profile":null},{"profile":{"Kind":"Redis"},"Secrets":null},{"Secrets":{}}]})");
    ASSERT_TRUE(entries && entries->Connections);
    const auto& c = *entries->Connections;
    ASSERT_EQ(c.size(), 4u);
    EXPECT_FALSE(c[0].Profile);
    EXPECT_FALSE(c[1].Profile);
    ASSERT_TRUE(c[2].Profile);
    EXPECT_EQ(c[2].Profile->Kind, DbKind::Redis);
    EXPECT_FALSE(c[2].Secrets);
    EXPECT_EQ(c[3].Secrets, ConnectionSecrets{});

    // A fresh file carries the tag and version.
    EXPECT_EQ(
        Ctx().ConnectionExportFile.Serialize(ConnectionExportFile{}),
        "{\r\n  \"Format\": \"dorvane-connections\",\r\n  \"Version\": 1,\r\n  \"Connections\": []\r\n}");
}

TEST(CoreJsonContextTest, SecretMapKeepsNullEntriesAndExactKeys) {
    // The duplicate "b" resolves to its last value, 3; keys compare exactly, so "a" and "A" are
    // separate; a null value is kept as an absent entry.
    const auto map = Ctx().DictionaryStringString.Deserialize(R"({"b":"2","a":null,"A":"x","b":"3"})");
    ASSERT_TRUE(map);
    ASSERT_EQ(map->size(), 3u);
    EXPECT_EQ(map->at("A"), "x");
    EXPECT_FALSE(map->at("a"));
    EXPECT_EQ(map->at("b"), "3");
    // Output is ordered by key bytes, uppercase before lowercase, not by input order, and the null
    // entry is written back as null.
    EXPECT_EQ(Ctx().DictionaryStringString.Serialize(*map),
              "{\r\n  \"A\": \"x\",\r\n  \"a\": null,\r\n  \"b\": \"3\"\r\n}");
    // An empty map is written on one line.
    EXPECT_EQ(Ctx().DictionaryStringString.Serialize({}), "{}");
}

TEST(CoreJsonContextTest, HistoryReadRules) {
    // The null entry is dropped, the empty object gives a default item, lowercase names match, the
    // integer 3 is accepted for a double, and the unknown "Other" array is ignored.
    const auto list = Ctx().ListQueryHistoryItem.Deserialize(
        R"([null, {}, {"sql":"x","executedutc":"2024-01-02T03:04:05Z","elapsedms":3,"Other":[]}])");
    ASSERT_TRUE(list);
    // The null entry carries no run and is left out; the rest is kept.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], query::QueryHistoryItem{});
    EXPECT_EQ((*list)[1].Sql, "x");
    EXPECT_EQ((*list)[1].ExecutedUtc, Utc(2024, 1, 2, 3, 4, 5));
    EXPECT_EQ((*list)[1].ElapsedMs, 3.0);
    // An empty list is written on one line.
    EXPECT_EQ(Ctx().ListQueryHistoryItem.Serialize({}), "[]");
}

TEST(CoreJsonContextTest, NonFiniteNumbersCannotBeSaved) {
    settings::AppSettings s;
    // NaN has no JSON form; Serialize throws ArgumentError, not the JsonError used for reading.
    s.WindowWidth = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(Ctx().AppSettings.Serialize(s), util::ArgumentError);
}
