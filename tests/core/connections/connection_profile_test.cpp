/*
 * Checks the defaults, display text and deep copy of ConnectionProfile, along with the helpers
 * around it: DbKind text and name lookup, SecretKeys key building and the empty export-file
 * shapes. Each test builds objects directly and asserts on their public fields. That pins down the
 * contract the store tests lean on, such as a fresh 32-character lowercase hex id for every new
 * profile and an SSH part with port 22 that is present from the start.
 */
#include "core/connections/connection_export_file.hpp"
#include "core/connections/connection_profile.hpp"
#include "core/connections/secret_keys.hpp"

#include <gtest/gtest.h>

using namespace dorvane::core::connections;

TEST(ConnectionProfileTest, NewProfileHasTheDefaults) {
    ConnectionProfile a;
    ConnectionProfile b;
    // The ids are optional, so they are asserted present before being dereferenced; two instances
    // show an id is generated per object, not shared.
    ASSERT_TRUE(a.Id && b.Id);
    EXPECT_NE(*a.Id, *b.Id);
    for (const auto& id : {*a.Id, *b.Id}) {
        EXPECT_EQ(id.size(), 32u);
        // npos from find_first_not_of means every character is a lowercase hex digit; an uppercase
        // digit would fail here.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
    EXPECT_EQ(a.Group, "Default");
    EXPECT_TRUE(a.SavePassword);
    EXPECT_EQ(a.Kind, DbKind::Sqlite);
    EXPECT_EQ(a.Port, 0);
    EXPECT_FALSE(a.IntegratedSecurity);
    EXPECT_FALSE(a.LastUsedUtc);
    // The SSH part exists on a new profile, which the Clone and Load tests below also expect after
    // their repairs.
    ASSERT_TRUE(a.Ssh);
    EXPECT_FALSE(a.Ssh->Enabled);
    EXPECT_EQ(a.Ssh->Port, 22);
    EXPECT_FALSE(a.Name || a.Host || a.Database || a.User || a.FilePath || a.Options);
}

TEST(ConnectionProfileTest, DisplayNameRules) {
    using O = std::optional<std::string>;
    struct Case {
        DbKind kind;
        O name;
        O file;
        O host;
        std::string expected;
    };
    // A name with any non-whitespace character wins and is returned untrimmed; otherwise the text
    // is the kind's text, a space, then the file path if present (even empty) or else the host.
    // With neither, a trailing space is left, as in "Redis ". Kind 9 has no name, so its number is
    // printed.
    const Case cases[] = {
        {DbKind::Sqlite, std::nullopt, "/d/a.db", std::nullopt, "Sqlite /d/a.db"},
        {DbKind::Sqlite, "", "/d/a.db", "h", "Sqlite /d/a.db"},
        {DbKind::Sqlite, " \t", "/d/a.db", std::nullopt, "Sqlite /d/a.db"},
        {DbKind::Sqlite, "x", "/d/a.db", std::nullopt, "x"},
        {DbKind::MySql, "  padded  ", std::nullopt, "h", "  padded  "},
        {DbKind::Sqlite, std::nullopt, "", "host", "Sqlite "}, // an empty file path wins over the host
        {DbKind::PostgreSql, std::nullopt, std::nullopt, "db.example", "PostgreSql db.example"},
        {DbKind::Redis, std::nullopt, std::nullopt, std::nullopt, "Redis "},
        {static_cast<DbKind>(9), std::nullopt, std::nullopt, "h", "9 h"},
        {DbKind::SqlServer, std::nullopt, std::nullopt, "srv", "SqlServer srv"},
    };
    for (const auto& c : cases) {
        ConnectionProfile p;
        p.Kind = c.kind;
        p.Name = c.name;
        p.FilePath = c.file;
        p.Host = c.host;
        EXPECT_EQ(p.DisplayName(), c.expected);
        // ToString must give the same text as DisplayName for every case.
        EXPECT_EQ(p.ToString(), c.expected);
    }
}

TEST(ConnectionProfileTest, CloneCopiesEveryFieldAndOwnsItsSshPart) {
    ConnectionProfile src;
    src.Name = "n";
    src.Group = "G";
    src.Kind = DbKind::PostgreSql;
    src.Host = "h";
    src.Port = 5433;
    src.Database = "d";
    src.User = "u";
    src.FilePath = "f";
    src.IntegratedSecurity = true;
    src.Options = "a=b";
    src.SavePassword = false;
    src.LastUsedUtc = dorvane::core::util::DateTime::UtcNow();
    src.Ssh->Enabled = true;
    src.Ssh->Host = "jump";
    src.Ssh->Port = 2222;

    // Every field is set to a non-default value first, so a field that Clone left at its default
    // would show as a mismatch.
    const auto copy = src.Clone();
    EXPECT_EQ(copy->Id, src.Id);
    EXPECT_EQ(copy->Name, src.Name);
    EXPECT_EQ(copy->Group, src.Group);
    EXPECT_EQ(copy->Kind, src.Kind);
    EXPECT_EQ(copy->Host, src.Host);
    EXPECT_EQ(copy->Port, src.Port);
    EXPECT_EQ(copy->Database, src.Database);
    EXPECT_EQ(copy->User, src.User);
    EXPECT_EQ(copy->FilePath, src.FilePath);
    EXPECT_EQ(copy->IntegratedSecurity, src.IntegratedSecurity);
    EXPECT_EQ(copy->Options, src.Options);
    EXPECT_EQ(copy->SavePassword, src.SavePassword);
    EXPECT_EQ(copy->LastUsedUtc, src.LastUsedUtc);
    // The SSH parts compare equal, yet the next two lines prove the copy holds its own rather than
    // src's.
    EXPECT_EQ(copy->Ssh, src.Ssh);
    copy->Ssh->Host = "other";
    EXPECT_EQ(src.Ssh->Host, "jump");

    ConnectionProfile bare;
    // A profile whose SSH part was cleared still clones into one with default SSH settings, while
    // the source stays without one.
    bare.Ssh.reset();
    const auto bare_copy = bare.Clone();
    ASSERT_TRUE(bare_copy->Ssh);
    EXPECT_EQ(bare_copy->Ssh->Port, 22);
    EXPECT_FALSE(bare_copy->Ssh->Enabled);
    EXPECT_FALSE(bare.Ssh);
}

TEST(ConnectionProfileTest, KindTextAndSecretKeys) {
    EXPECT_EQ(ToText(DbKind::PostgreSql), "PostgreSql");
    EXPECT_EQ(ToText(DbKind::EffiProz), "EffiProz");
    // Values outside the enum, negative ones included, fall back to their number as text.
    EXPECT_EQ(ToText(static_cast<DbKind>(9)), "9");
    EXPECT_EQ(ToText(static_cast<DbKind>(-3)), "-3");
    EXPECT_EQ(DbKindFromName("SqlServer"), DbKind::SqlServer);
    // Name lookup is exact by default; passing true as the second argument makes it ignore case.
    EXPECT_FALSE(DbKindFromName("sqlserver").has_value());
    EXPECT_EQ(DbKindFromName("sqlserver", true), DbKind::SqlServer);

    // Keys follow "conn/<id>/<suffix>" in the order password, SSH password, SSH passphrase.
    const auto all = SecretKeys::All("abc");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "conn/abc/password");
    EXPECT_EQ(all[1], "conn/abc/ssh-password");
    EXPECT_EQ(all[2], "conn/abc/ssh-passphrase");
    // A missing id gives an empty segment instead of an error, so every id-less profile would map
    // to the same keys.
    EXPECT_EQ(SecretKeys::Password(std::optional<std::string>{}), "conn//password");

    // A default export file carries its format tag, version 1 and an empty but present list; an
    // entry starts with neither profile nor secrets.
    const ConnectionExportFile file;
    EXPECT_EQ(file.Format, "dorvane-connections");
    EXPECT_EQ(file.Version, 1);
    ASSERT_TRUE(file.Connections);
    EXPECT_TRUE(file.Connections->empty());
    const ExportedConnection entry;
    EXPECT_FALSE(entry.Profile);
    EXPECT_FALSE(entry.Secrets);
}
