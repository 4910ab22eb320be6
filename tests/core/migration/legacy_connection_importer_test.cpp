// The 1.x connection cache mapping and the import entry point.

#include "core/migration/legacy_connection_importer.hpp"
#include "core/util/errors.hpp"
#include "tests/core/migration/item_summary.hpp"
#include "tests/core/migration/nrbf_test_writer.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dorvane::core::migration;
using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::tests::Summary;
namespace util = dorvane::core::util;

namespace {

// Stands in for the secret store: bytes "ok:<text>" open to <text>, "throw"
// fails loudly, anything else does not open.
std::optional<std::string> FakeUnprotect(std::span<const std::uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    // The throw lets a test check how Parse reacts to an unprotect that fails by raising an
    // exception rather than by returning nothing.
    if (text == "throw") {
        throw std::runtime_error("unprotect failed");
    }
    // rfind with position 0 only looks for a match starting at the first byte, so this is a prefix
    // test: "ok:abc" gives "abc", and "xok:abc" gives nothing.
    if (text.rfind("ok:", 0) == 0) {
        return text.substr(3);
    }
    return std::nullopt;
}

// Parses the text and turns each item into its one-line Summary, in the order Parse returns them,
// so that a whole result can be compared with a vector of expected strings. The default unprotect
// is the fake above.
std::vector<std::string> Summaries(std::string_view json,
                                   const LegacyConnectionImporter::Unprotect& unprotect = FakeUnprotect) {
    std::vector<std::string> out;
    for (const auto& item : LegacyConnectionImporter::Parse(json, unprotect)) {
        out.push_back(Summary(item));
    }
    return out;
}

// A cache of one element holding the given connection object.
std::string One(const std::string& login, const std::string& group = "") {
    // Both arguments are raw JSON and are spliced in as they are, so a group name must carry its
    // own quotes. An empty group leaves "GroupName" out entirely, which is not the same as an
    // empty JSON string. For example, One("X", "\"P\"") gives [{"GroupName":"P","MyLoginInfo":X}].
    return R"([{)" + (group.empty() ? std::string() : R"("GroupName":)" + group + ",") + R"("MyLoginInfo":)" +
           login + "}]";
}

// The extra text is spliced in after the Database property, so it must be empty or begin with a
// comma, as in Mysql(",\"Pwd\":\"p\"").
std::string Mysql(const std::string& extra) {
    return R"({"$type":"Old.Model.LoginInfo_MySQL, Old","Server":"h","Database":"d")" + extra + "}";
}

} // namespace

// Judging from the expected strings, a dash marks an absent value. The cases also pin down several
// rules. OceanBase maps to MySql. A Charset of only white space adds no options. SQL Server
// ignores a numeric X_Port. Oracle takes Password over Pwd. A Redis Pwd is never read. Firebird
// joins DataSource and DataFile in its name. The $type is matched on the class name alone, after
// the namespace, any "+" prefix and the assembly part are cut away.
TEST(LegacyConnectionImporterTest, EveryClassMapsToItsKindAndFields) {
    const struct {
        const char* login;
        const char* expected;
    } cases[] = {
        {R"({"$type":"Old.LoginInfo_MySQL, Old","Server":"h","Port":3307,"Database":"d","Username":"u",
             "Pwd":"p","Charset":"utf8mb4"})",
         "MySql | 'MySql - h/d' | group 'Default' | 'h':3307 | db 'd' | user 'u' | file - | options "
         "'CharSet=utf8mb4' "
         "| pw 'p'"},
        {R"({"$type":"Old.LoginInfo_OceanBase, Old","Server":"ob","Charset":"  "})",
         "MySql | 'MySql - ob' | group 'Default' | 'ob':3306 | db - | user - | file - | options - | pw -"},
        // Case ignored, namespace and assembly with its version cut off.
        {R"({"$type":"old.tool.logininfo_mysql, OldTool.Core, Version=1.0.0.0","Server":"h"})",
         "MySql | 'MySql - h' | group 'Default' | 'h':3306 | db - | user - | file - | options - | pw -"},
        {R"({"$type":"LoginInfo_PostgreSQL","Host":"pg","Port":"5433","Database":"","Username":"r","Pwd":"s"})",
         "PostgreSql | 'PostgreSql - pg' | group 'Default' | 'pg':5433 | db '' | user 'r' | file - | options "
         "- "
         "| pw 's'"},
        {R"({"$type":"Old.LoginInfo_SQLServer, Old","X_Server":"srv","X_Port":1433,"X_Database":"db",
             "X_UserName":"sa","X_Pwd":"pw","AttchFile":"D:\\a.mdf","IsTrustedConn":true})",
         "SqlServer | 'SqlServer - srv/db' | group 'Default' | 'srv':0 | db 'db' | user 'sa' | file - | "
         "options - "
         "| pw 'pw' | integrated"},
        {R"({"$type":"Old.LoginInfo_SQLServer, Old","X_Server":" ","X_Port":"1433","AttchFile":"D:\\data\\a.mdf",
             "IsTrustedConn":"true"})",
         "SqlServer | 'SqlServer - a.mdf' | group 'Default' | ' ':1433 | db - | user - | file "
         "'D:\\data\\a.mdf' "
         "| options - | pw -"},
        {R"({"$type":"Old.LoginInfo_SQLServer, Old","AttchFile":"  "})",
         "SqlServer | 'SqlServer - ' | group 'Default' | -:0 | db - | user - | file - | options - | pw -"},
        {R"({"$type":"Old.LoginInfo_SQLite, Old","DbFile":"C:\\Data\\local.db","Pwd":"","IsReadOnly":true})",
         "Sqlite | 'Sqlite - local.db' | group 'Default' | -:0 | db - | user - | file 'C:\\Data\\local.db' "
         "| options 'Mode=ReadOnly' | pw ''"},
        {R"({"$type":"Old.LoginInfo_SQLite, Old","DbFile":"/home/u/x.db","IsReadOnly":false,"Host":"ignored"})",
         "Sqlite | 'Sqlite - x.db' | group 'Default' | -:0 | db - | user - | file '/home/u/x.db' | options - "
         "| pw -"},
        {R"({"$type":"Old.LoginInfo_SQLCE, Old","DbName":"C:\\a.sdf","Pwd":"x"})",
         "SqlCe | 'SqlCe - a.sdf' | group 'Default' | -:0 | db - | user - | file 'C:\\a.sdf' | options - | "
         "pw 'x'"},
        {R"({"$type":"Old.LoginInfo_SSCE, Old","DbName":"b.sdf"})",
         "SqlCe | 'SqlCe - b.sdf' | group 'Default' | -:0 | db - | user - | file 'b.sdf' | options - | pw -"},
        {R"({"$type":"Old.LoginInfo_OLEDB, Old","Database":"C:\\a.mdb","Username":"admin","Pwd":"p"})",
         "Access | 'Access - a.mdb' | group 'Default' | -:0 | db - | user 'admin' | file 'C:\\a.mdb' | "
         "options - "
         "| pw 'p'"},
        {R"({"$type":"Old.LoginInfo_Effiproz, Old","InitialCatalog":"C:\\e\\cat","Username":"u","Password":"p"})",
         "EffiProz | 'EffiProz - cat' | group 'Default' | -:0 | db - | user 'u' | file 'C:\\e\\cat' | "
         "options - "
         "| pw 'p'"},
        {R"({"$type":"Old.LoginInfo_Firebird, Old","DataSource":"fb","DataFile":"/db/x.fdb","Username":"SYSDBA",
             "Password":"m"})",
         "Firebird | 'Firebird - fb//db/x.fdb' | group 'Default' | 'fb':3050 | db '/db/x.fdb' | user "
         "'SYSDBA' "
         "| file - | options - | pw 'm'"},
        {R"({"$type":"Old.LoginInfo_Oracle, Old","HostName":"ora","Port":"abc","SID":"XE","Username":"u",
             "Password":"p","Pwd":"not this one"})",
         "Oracle | 'Oracle - ora/XE' | group 'Default' | 'ora':1521 | db 'XE' | user 'u' | file - | options "
         "- "
         "| pw 'p'"},
        {R"({"$type":"Old.LoginInfo_CDM, Old","Server":"dm","Database":"D","Username":"u","Pwd":"p"})",
         "Dameng | 'Dameng - dm/D' | group 'Default' | 'dm':5236 | db 'D' | user 'u' | file - | options - | "
         "pw 'p'"},
        {R"({"$type":" Outer+LoginInfo_Redis ","Server":"r","Pwd":"never read"})",
         "Redis | 'Redis - r' | group 'Default' | 'r':6379 | db - | user - | file - | options - | pw -"},
        {R"({"$type":"Old.LoginInfo_Redis, Old"})",
         "Redis | 'Redis - ' | group 'Default' | -:6379 | db - | user - | file - | options - | pw -"},
        {R"({"$type":"Old.LoginInfo_Excel, Old","Database":"C:\\t.xlsx"})",
         "FileTables | 'FileTables - t.xlsx' | group 'Default' | -:0 | db - | user - | file 'C:\\t.xlsx' "
         "| options - | pw -"},
        {R"({"$type":"Old.LoginInfo_CSV, Old","Database":"/data/"})",
         "FileTables | 'FileTables - ' | group 'Default' | -:0 | db - | user - | file '/data/' | options - | "
         "pw -"},
        // Texts that are not JSON strings are absent.
        {R"({"$type":"Old.LoginInfo_MySQL, Old","Server":5,"Database":"d","Username":null,"Pwd":true})",
         "MySql | 'MySql - /d' | group 'Default' | -:3306 | db 'd' | user - | file - | options - | pw -"},
    };
    // Streaming c.login into the failure message names the case that failed, since the loop shares
    // one test.
    for (const auto& c : cases) {
        EXPECT_EQ(Summaries(One(c.login)), std::vector<std::string>{c.expected}) << c.login;
    }
}

// A MySQL port is taken from a JSON integer or from trimmed text with an optional plus sign. It
// must be positive and fit in 32 bits; anything else falls back to 3306. For example, " 3307 "
// gives 3307, while "-5", 3307.0 and 2147483648 all give 3306. 2147483647 is the largest value
// kept.
TEST(LegacyConnectionImporterTest, PortRules) {
    const struct {
        const char* value; // the JSON value, or "" for a missing property
        std::int32_t port;
    } mysql[] = {
        {"3307", 3307},
        {R"(" 3307 ")", 3307},
        {R"("+3307")", 3307},
        {R"("\t3308\n")", 3308},
        {"0", 3306},
        {"-1", 3306},
        {R"("-5")", 3306},
        {R"("abc")", 3306},
        {"", 3306},
        {"null", 3306},
        {"true", 3306},
        {"3307.0", 3306},
        {"1e3", 3306},
        {"2147483648", 3306},
        {R"("2147483648")", 3306},
        {R"("33 07")", 3306},
        {R"("")", 3306},
        {R"("0x10")", 3306},
        {R"("2147483647")", 2147483647},
    };
    for (const auto& c : mysql) {
        // An empty value leaves the property out, which tests the missing case, as distinct from a
        // JSON null.
        const std::string extra = *c.value == '\0' ? "" : std::string(R"(,"Port":)") + c.value;
        const auto items = LegacyConnectionImporter::Parse(One(Mysql(extra)), FakeUnprotect);
        // ASSERT stops this test before items[0] is read from an empty result.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].Profile->Port, c.port) << "MySQL Port " << c.value;
    }

    // SQL Server takes its port only from text, and then as it is.
    const struct {
        const char* value;
        std::int32_t port;
    } sqlserver[] = {
        {"1433", 0}, {R"("1433")", 1433}, {R"(" -5 ")", -5}, {R"("0")", 0},
        {"", 0},     {R"("abc")", 0},     {"null", 0},
    };
    // For SQL Server, a JSON number such as 1433 gives 0. Text is trimmed but otherwise kept as it
    // is, so " -5 " gives -5, which a MySQL port would have refused.
    for (const auto& c : sqlserver) {
        const std::string extra = *c.value == '\0' ? "" : std::string(R"(,"X_Port":)") + c.value;
        const auto items = LegacyConnectionImporter::Parse(
            One(R"({"$type":"Old.LoginInfo_SQLServer, Old","X_Server":"s")" + extra + "}"), FakeUnprotect);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].Profile->Port, c.port) << "X_Port " << c.value;
    }
}

// Only a value that begins exactly with lower-case "dpapi:" is treated as protected. Its rest is
// base64-decoded and handed to the unprotect function. Bad base64, missing padding, an empty
// payload, a value that does not open and an unprotect that throws all give no password. Any other
// string passes through unchanged, and a non-string gives no password.
TEST(LegacyConnectionImporterTest, PasswordForms) {
    const struct {
        const char* value;
        std::optional<std::string> password;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("")", ""},
        {R"("dpapi:b2s6c2VjcmV0")", "secret"},
        {R"("dpapi:b2s6\r\nc2Vj")", "sec"}, // white space inside base64 is allowed
        {R"("dpapi:bm8=")", std::nullopt},  // does not open (another user's data)
        {R"("dpapi:dGhyb3c=")", std::nullopt},
        {R"("dpapi:!!")", std::nullopt},      // not base64
        {R"("dpapi:b2s6YWI")", std::nullopt}, // padding missing
        {R"("dpapi:")", std::nullopt},
        {R"("DPAPI:b2s6c2VjcmV0")", "DPAPI:b2s6c2VjcmV0"}, // the prefix is case-sensitive
        {R"(" dpapi:b2s6c2VjcmV0")", " dpapi:b2s6c2VjcmV0"},
        {"42", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto items =
            LegacyConnectionImporter::Parse(One(Mysql(std::string(R"(,"Pwd":)") + c.value)), FakeUnprotect);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].Secrets.Password, c.password) << c.value;
    }

    // Without a way to open protected values, they are left out.
    const auto items = LegacyConnectionImporter::Parse(One(Mysql(R"(,"Pwd":"dpapi:b2s6c2VjcmV0")")), {});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Secrets.Password, std::nullopt);
}

// Group text is kept verbatim, surrounding spaces included. An empty name, a name of only white
// space, or a non-string all give "Default".
TEST(LegacyConnectionImporterTest, GroupsAndSshPart) {
    const struct {
        const char* group;
        const char* expected;
    } groups[] = {{R"("Prod")", "Prod"},   {R"(" G ")", " G "}, {R"("")", "Default"},
                  {R"(" \t")", "Default"}, {"5", "Default"},    {"null", "Default"}};
    for (const auto& g : groups) {
        const auto items = LegacyConnectionImporter::Parse(One(Mysql(""), g.group), FakeUnprotect);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].Profile->Group, g.expected) << g.group;
    }

    // EXPECT is used rather than ASSERT because ASSERT returns void and cannot appear in a lambda
    // that returns a value. If there is no item, items.at(0) throws and fails the test.
    const auto ssh = [](const std::string& tunnel) {
        const auto items =
            LegacyConnectionImporter::Parse(One(Mysql(R"(,"SshTunnel":)" + tunnel)), FakeUnprotect);
        EXPECT_EQ(items.size(), 1u);
        return items.at(0);
    };
    // SshPort given as text still parses ("2222" gives 2222), and the passphrase is stored
    // protected and opened through the fake. Both secrets go to ConnectionSecrets, not to the
    // profile.
    const auto full =
        ssh(R"({"Enabled":true,"SshHost":"b","SshPort":"2222","SshUser":"ops","PrivateKeyPath":"/k",
                              "SshPassword":"sp","PrivateKeyPassphrase":"dpapi:b2s6cHA="})");
    ASSERT_TRUE(full.Profile->Ssh);
    EXPECT_EQ(*full.Profile->Ssh, (dorvane::core::connections::SshProfile{true, "b", 2222, "ops", "/k"}));
    EXPECT_EQ(full.Secrets.SshPassword, "sp");
    EXPECT_EQ(full.Secrets.SshPassphrase, "pp");

    // A string "true" for Enabled, port 0 and a numeric host are each ignored. The result is the
    // default SshProfile with no secrets, so nothing is taken from wrongly typed properties.
    const auto odd = ssh(R"({"Enabled":"true","SshPort":0,"SshHost":7})");
    EXPECT_EQ(*odd.Profile->Ssh, dorvane::core::connections::SshProfile{});
    EXPECT_EQ(odd.Secrets, ConnectionSecrets{});

    // A tunnel that is no object leaves the default part.
    const auto none = ssh(R"("bastion")");
    EXPECT_EQ(*none.Profile->Ssh, dorvane::core::connections::SshProfile{});
}

// The root may be a plain array or an object that wraps the array in "$values". Both shapes must
// give the same single item.
TEST(LegacyConnectionImporterTest, DocumentShapesAndSkippedElements) {
    const std::string element = R"({"GroupName":"G","MyLoginInfo":)" + Mysql("") + "}";
    const auto expected = Summaries("[" + element + "]");
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(Summaries(R"({"$type":"System.Collections.Generic.List`1","$values":[)" + element + "]}"),
              expected);

    // Roots that are neither an array nor an object holding a "$values" array give an empty
    // result, not an error. The "$Values" case shows that the property name is case-sensitive.
    for (const char* nothing :
         {R"("a string")", "5", "null", "{}", R"({"$values":{"x":1}})", R"({"$Values":[]})"}) {
        EXPECT_TRUE(Summaries(nothing).empty()) << nothing;
    }

    // Everything but the last element is skipped.
    const std::string skipped = R"([1, "x", null, [], {}, {"MyLoginInfo": null}, {"MyLoginInfo": "x"},
        {"MyLoginInfo": {}}, {"MyLoginInfo": {"$type": 5}}, {"MyLoginInfo": {"$type": "Old.LoginInfo_Access, Old"}},
        {"myLoginInfo": )" + Mysql("") +
                                "}, " + element + "]";
    // The skipped elements cover several cases: non-objects, a null or string login, a login
    // without a $type, a non-string $type, a class with no mapping (LoginInfo_Access itself,
    // although OLEDB maps to Access), and a lower-case "myLoginInfo" key. The valid element after
    // them still imports.
    EXPECT_EQ(Summaries(skipped), expected);

    // Hand-edited caches: comments and trailing commas.
    EXPECT_EQ(Summaries("// saved by 1.4\n[ /* one */ " + element.substr(0, element.size() - 1) + ",},]"),
              expected);
    // Syntax errors, unlike unusable shapes, raise JsonError. Empty text is one such error rather
    // than an empty cache.
    EXPECT_THROW(Summaries("[{]"), util::JsonError);
    EXPECT_THROW(Summaries(""), util::JsonError);
}

// Two identical elements, parsed twice, must give four distinct 32-character ids. This shows that
// ids are freshly generated for each item, not derived from the content. SavePassword is set on
// every item.
TEST(LegacyConnectionImporterTest, EveryItemIsANewProfile) {
    const std::string element = R"({"MyLoginInfo":)" + Mysql("") + "}";
    const std::string text = "[" + element + "," + element + "]";
    std::set<std::string> ids;
    for (int round = 0; round < 2; ++round) {
        for (const auto& item : LegacyConnectionImporter::Parse(text, FakeUnprotect)) {
            ASSERT_TRUE(item.Profile->Id);
            EXPECT_EQ(item.Profile->Id->size(), 32u);
            EXPECT_TRUE(item.Profile->SavePassword);
            ids.insert(*item.Profile->Id);
        }
    }
    EXPECT_EQ(ids.size(), 4u);
}

namespace {

// Records the Summary of each upserted item. fail_at is the count of items already recorded at
// which the sink throws; -1 can never equal a size, so by default the sink never fails.
struct Recorder {
    std::vector<std::string> summaries;
    int fail_at = -1;
    LegacyConnectionImporter::Upsert Sink() {
        // The sink captures this, so the Recorder must outlive every call to it. Because the count
        // is checked before the push, fail_at = 1 lets the first item through and throws on the
        // second.
        return [this](std::shared_ptr<ConnectionProfile> p, ConnectionSecrets s) {
            if (static_cast<int>(summaries.size()) == fail_at) {
                throw util::IoError("disk full");
            }
            summaries.push_back(Summary({std::move(p), std::move(s)}));
        };
    }
};

// A binary cache of one SQLite connection, as a 1.x version wrote it.
std::string BinaryCache() {
    using M = dorvane::tests::NrbfWriter;
    // An object array with id 1 and one slot referencing object 3 forms the root list. Library 2
    // is named so that the class records can belong to it.
    M w;
    w.Header().Library(2, "OldTool, Version=1.4.0.0").ObjectArray(1, 1).Ref(3);
    // The members carry the backing-field names, and the importer must map them to GroupName and
    // MyLoginInfo.
    w.Class(3, "OldTool.CacheItem",
            {M::Str("<GroupName>k__BackingField"), M::Obj("<MyLoginInfo>k__BackingField")});
    // String record 4 becomes the group "Bin". Ref 5 points to the login, which is defined next.
    w.String(4, "Bin").Ref(5);
    // The IsReadOnly member name has a "LoginInfo+" prefix. The expected "Mode=ReadOnly" shows
    // that the prefixed name is still recognized.
    w.Class(
        5, "OldTool.LoginInfo_SQLite",
        {M::Str("<DbFile>k__BackingField"), M::Prim("LoginInfo+<IsReadOnly>k__BackingField", M::kBoolean)});
    // U8(1) is the boolean value true for IsReadOnly.
    w.String(6, "C:\\x\\a.db").U8(1).End();
    return w.Text();
}

} // namespace

TEST(LegacyConnectionImporterTest, ImportIntoReadsTheFileByItsName) {
    dorvane::tests::TempDir dir;
    Recorder r;
    // A missing file is not an error: the call returns 0 and never calls the sink.
    EXPECT_EQ(LegacyConnectionImporter::ImportInto(r.Sink(), dir / "conn_cache.json", FakeUnprotect), 0);
    EXPECT_TRUE(r.summaries.empty());

    // JSON, with a byte-order mark.
    dorvane::tests::WriteFile(dir / "conn_cache.json",
                              "\xEF\xBB\xBF[" + One(Mysql(R"(,"Pwd":"dpapi:b2s6c2VjcmV0")")).substr(1));
    // The byte-order mark replaces nothing but is put in front of the "[". The protected password
    // arrives opened, equal to the result of parsing the plain-text form.
    EXPECT_EQ(LegacyConnectionImporter::ImportInto(r.Sink(), dir / "conn_cache.json", FakeUnprotect), 1);
    EXPECT_EQ(r.summaries, Summaries(One(Mysql(R"(,"Pwd":"secret")"))));

    // ".bin" in any case is a binary cache; the same bytes under another name are JSON.
    const std::string sqlite = "Sqlite | 'Sqlite - a.db' | group 'Bin' | -:0 | db - | user - | "
                               "file 'C:\\x\\a.db' | options 'Mode=ReadOnly' | pw -";
    dorvane::tests::WriteFile(dir / "conn_cache.BIN", BinaryCache());
    Recorder b;
    // The ".BIN" upper-case extension still selects the binary decoder, and the count returned
    // matches the items upserted.
    EXPECT_EQ(LegacyConnectionImporter::ImportInto(b.Sink(), dir / "conn_cache.BIN", FakeUnprotect), 1);
    EXPECT_EQ(b.summaries, std::vector<std::string>{sqlite});
    dorvane::tests::WriteFile(dir / "conn_cache.dat", BinaryCache());
    // The same binary bytes under ".dat" go to the JSON parser and fail there with JsonError.
    EXPECT_THROW(LegacyConnectionImporter::ImportInto(b.Sink(), dir / "conn_cache.dat", FakeUnprotect),
                 util::JsonError);
    // A damaged binary cache imports nothing.
    dorvane::tests::WriteFile(dir / "cut.bin", BinaryCache().substr(0, 40));
    EXPECT_THROW(LegacyConnectionImporter::ImportInto(b.Sink(), dir / "cut.bin", FakeUnprotect),
                 util::InvalidDataError);
    // Still one summary, from the ".BIN" import; neither failed import reached the sink.
    EXPECT_EQ(b.summaries.size(), 1u);

    // A null sink is refused with ArgumentNullError even though the file exists and holds an item.
    EXPECT_THROW(LegacyConnectionImporter::ImportInto(nullptr, dir / "conn_cache.json", FakeUnprotect),
                 util::ArgumentNullError);
}

// fail_at = 1 lets item A through, throws on B, and C is never handed over. The IoError from the
// sink reaches the caller unchanged.
TEST(LegacyConnectionImporterTest, ImportIntoStopsAtTheFirstFailedUpsert) {
    dorvane::tests::TempDir dir;
    const std::string cache = R"([{"GroupName":"A","MyLoginInfo":)" + Mysql("") +
                              R"(},{"GroupName":"B","MyLoginInfo":)" + Mysql("") +
                              R"(},{"GroupName":"C","MyLoginInfo":)" + Mysql("") + "}]";
    dorvane::tests::WriteFile(dir / "c.json", cache);
    Recorder r;
    r.fail_at = 1;
    EXPECT_THROW(LegacyConnectionImporter::ImportInto(r.Sink(), dir / "c.json", FakeUnprotect),
                 util::IoError);
    ASSERT_EQ(r.summaries.size(), 1u);
    EXPECT_NE(r.summaries[0].find("group 'A'"), std::string::npos);

    // A cache that is not JSON hands nothing over.
    dorvane::tests::WriteFile(dir / "bad.json", cache.substr(0, cache.size() - 1));
    Recorder none;
    EXPECT_THROW(LegacyConnectionImporter::ImportInto(none.Sink(), dir / "bad.json", FakeUnprotect),
                 util::JsonError);
    // Not even A is recorded. This shows the whole document is parsed before the first upsert, so
    // a syntax error late in the file imports nothing.
    EXPECT_TRUE(none.summaries.empty());
}
