/*
 * Tests exporting connection profiles, with and without secrets, and importing them into a
 * ConnectionStore. They check that the export file gets mode 0600, and check the format tag and
 * version it carries. On import, they check how ids are handled: free ids are kept, while ids
 * already taken or repeated within the file get new ones. They check which JSON shapes are refused
 * as not an export, and which fail as bad JSON, without changing the store or its file. They also
 * check that an import failing partway keeps what it had already saved.
 */
#include "core/connections/connection_export_file.hpp"
#include "core/connections/connection_store.hpp"
#include "core/json/core_json_context.hpp"
#include "core/util/errors.hpp"
#include "tests/core/connections/store_fixture.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using namespace dorvane::core::connections;
using dorvane::tests::IsNewId;
using dorvane::tests::NewProfile;
using dorvane::tests::ReadFile;
using dorvane::tests::StoreFolder;
using dorvane::tests::WriteFile;
namespace json = dorvane::core::json;
namespace util = dorvane::core::util;

namespace {

// Returns only the permission bits. A failed stat is recorded as a test failure and yields 0.
mode_t ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// Three profiles: with a saved password and an SSH password; with the
// password not saved but a passphrase; without secrets.
void Fill(ConnectionStore& store) {
    auto a = NewProfile("a", "G1");
    a->Kind = DbKind::PostgreSql;
    a->Host = "db.example";
    store.Upsert(a, ConnectionSecrets{"Pw-a-password", "Pw-a-ssh", std::nullopt});
    auto b = NewProfile("b", "G2");
    // With SavePassword off, the export leaves out this profile's password but keeps its
    // passphrase (see the expected secrets below).
    b->SavePassword = false;
    store.Upsert(b, ConnectionSecrets{"Pw-b-password", std::nullopt, "Pw-b-phrase"});
    store.Upsert(NewProfile("c"));
}

} // namespace

TEST(ConnectionExportTest, ExportThenImportDoublesTheProfilesWithNewIds) {
    StoreFolder f;
    auto store = f.Store();
    Fill(store);
    const auto originals = store.Items();
    const auto file = f.dir / "out" / "dorvane-connections.json";
    // An existing 0644 file checks that the export sets 0600 on a file it overwrites, not only on
    // a file it creates.
    WriteFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // The third argument is true here, which puts secrets into the file. The test without
    // passwords passes false.
    store.Export(file, originals, true);
    EXPECT_EQ(ModeOf(file), 0600u) << "the file holds plain passwords";

    const auto exported =
        json::CoreJsonContext::Default().ConnectionExportFile.Deserialize(ReadFile(file)).value();
    EXPECT_EQ(exported.Format, "dorvane-connections");
    EXPECT_EQ(exported.Version, 1);
    ASSERT_EQ(exported.Connections->size(), 3u);
    const auto& entries = *exported.Connections;
    // Expected secrets: a exports all of its own; b loses its password because SavePassword is
    // off; c has none.
    EXPECT_EQ(entries[0].Secrets, (ConnectionSecrets{"Pw-a-password", "Pw-a-ssh", std::nullopt}));
    EXPECT_EQ(entries[1].Secrets, (ConnectionSecrets{std::nullopt, std::nullopt, "Pw-b-phrase"}));
    EXPECT_EQ(entries[2].Secrets, ConnectionSecrets{});
    EXPECT_EQ(entries[0].Profile->Host, "db.example");

    // The ids in the file belong to the originals already in the store, so each of the three
    // copies gets a new id.
    EXPECT_EQ(store.Import(file), 3);
    const auto items = store.Items();
    ASSERT_EQ(items.size(), 6u);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& copy = items[3 + i];
        // This compares shared pointers: the first three items must be the very same objects,
        // followed by the copies in file order.
        EXPECT_EQ(items[i], originals[i]) << "the originals stay as they were";
        EXPECT_EQ(copy->Name, originals[i]->Name);
        EXPECT_EQ(copy->Group, originals[i]->Group);
        EXPECT_EQ(copy->Kind, originals[i]->Kind);
        EXPECT_TRUE(IsNewId(copy->Id));
        ids.insert(*originals[i]->Id);
        ids.insert(*copy->Id);
        EXPECT_EQ(store.GetSecrets(*copy->Id), store.GetSecrets(*originals[i]->Id)) << *copy->Name;
    }
    // Six distinct ids means no copy reused an original's id and no two copies share one.
    EXPECT_EQ(ids.size(), 6u);
    // The imported profiles reached the file as well.
    auto reloaded = f.Store();
    // A second store loading the same file confirms the import was written out, not only held in
    // memory.
    reloaded.Load();
    EXPECT_EQ(reloaded.Items().size(), 6u);
}

TEST(ConnectionExportTest, AnExportWithoutPasswordsHoldsNone) {
    StoreFolder f;
    auto store = f.Store();
    Fill(store);
    const auto file = f.dir / "plain.json";
    store.Export(file, store.Items(), false);
    EXPECT_EQ(ModeOf(file), 0600u);
    const std::string text = ReadFile(file);
    // With false, the file has no "Secrets" property at all and none of the "Pw-" values.
    EXPECT_EQ(text.find("Secrets"), std::string::npos);
    EXPECT_EQ(text.find("Pw-"), std::string::npos);

    StoreFolder other;
    auto target = other.Store();
    // A fresh store takes all three profiles, and none of them has secrets.
    EXPECT_EQ(target.Import(file), 3);
    for (const auto& p : target.Items()) {
        EXPECT_EQ(target.GetSecrets(*p->Id), ConnectionSecrets{}) << *p->Name;
    }
    // The ids were free in that store, so they stay.
    EXPECT_EQ(target.Items()[0]->Id, store.Items()[0]->Id);
    // An export of profiles that are not in the store, in the given order.
    auto loose = NewProfile("loose");
    // An export can include a profile the store does not hold. The file keeps the order it was
    // given.
    store.Export(file, {loose, store.Items()[1]}, true);
    const auto back =
        json::CoreJsonContext::Default().ConnectionExportFile.Deserialize(ReadFile(file)).value();
    ASSERT_EQ(back.Connections->size(), 2u);
    EXPECT_EQ((*back.Connections)[0].Profile->Name, "loose");
    EXPECT_EQ((*back.Connections)[0].Secrets, ConnectionSecrets{});
}

TEST(ConnectionExportTest, ImportTable) {
    const std::string profile = R"({"Name":"imported","Group":"I"})";
    struct Case {
        const char* name;
        std::string text;
        // The other codes tell which way the case must fail.
        int expected; // the count, or -1: refused as no export file, -2: a JSON error
    };
    // Taken together, the cases show the following. The Format tag is matched exactly, so another
    // letter case is refused, yet a missing Format or Version 2 is accepted. Property names match
    // in any letter case. Entries without a profile are skipped.
    const Case cases[] = {
        {"tag in other letter case",
         R"({"Format":"Dorvane-Connections","Version":1,"Connections":[)" + profile + "]}", -1},
        {"other tag", R"({"Format":"other","Connections":[{"Profile":)" + profile + "}]}", -1},
        {"null tag", R"({"Format":null,"Connections":[{"Profile":)" + profile + "}]}", -1},
        {"null connections", R"({"Format":"dorvane-connections","Connections":null})", -1},
        {"null root", "null", -1},
        {"version 2",
         R"({"Format":"dorvane-connections","Version":2,"Connections":[{"Profile":)" + profile + "}]}", 1},
        {"no format property", R"({"Connections":[{"Profile":)" + profile + "}]}", 1},
        {"no connections property", R"({"Format":"dorvane-connections","Version":1})", 0},
        {"entries without a profile",
         R"({"Connections":[null,{},{"Profile":null},{"Secrets":{"Password":"x"}},)"
         R"({"Profile":)" +
             profile + "}]}",
         1},
        {"lower-case names",
         R"({"format":"dorvane-connections","connections":[{"profile":)" + profile + "}]}", 1},
        {"not JSON", "dorvane-connections", -2},
        {"array root", "[]", -2},
        {"bad value in a later entry",
         R"({"Connections":[{"Profile":)" + profile + R"(},{"Profile":{"Port":"1"}}]})", -2},
    };
    for (const auto& c : cases) {
        StoreFolder f;
        auto store = f.Store();
        // One existing profile makes "nothing may change" checkable against the file's exact text.
        store.Upsert(NewProfile("existing"));
        const std::string before = ReadFile(f.File());
        WriteFile(f.dir / "in.json", c.text);
        if (c.expected == -1) {
            try {
                store.Import(f.dir / "in.json");
                ADD_FAILURE() << c.name << ": accepted";
            } catch (const util::InvalidDataError& e) {
                // The message must match exactly.
                EXPECT_STREQ(e.what(), "Not a Dorvane connection export file.") << c.name;
            }
        } else if (c.expected == -2) {
            // "bad value in a later entry" expects JsonError after a valid first entry. The store
            // still stays unchanged, so the whole file is read before anything is imported.
            EXPECT_THROW(store.Import(f.dir / "in.json"), util::JsonError) << c.name;
        } else {
            EXPECT_EQ(store.Import(f.dir / "in.json"), c.expected) << c.name;
            EXPECT_EQ(store.Items().size(), 1u + static_cast<std::size_t>(c.expected)) << c.name;
            if (c.expected == 1) {
                EXPECT_EQ(store.Items().back()->Name, "imported") << c.name;
                EXPECT_EQ(store.Items().back()->Group, "I") << c.name;
            }
            // Accepted cases skip the no-change checks below.
            continue;
        }
        EXPECT_EQ(store.Items().size(), 1u) << c.name << ": nothing may change";
        EXPECT_EQ(ReadFile(f.File()), before) << c.name;
    }
    StoreFolder f;
    auto store = f.Store();
    // A missing file raises IoError, not InvalidDataError.
    EXPECT_THROW(store.Import(f.dir / "missing.json"), util::IoError);
}

TEST(ConnectionExportTest, ImportNeverReplacesAProfile) {
    StoreFolder f;
    auto store = f.Store();
    auto existing = NewProfile("existing");
    // This fixed id is repeated in the file to force a collision.
    existing->Id = "11111111111111111111111111111111";
    store.Upsert(existing, ConnectionSecrets{"Pw-existing", std::nullopt, std::nullopt});
    WriteFile(f.dir / "in.json", R"({"Format":"dorvane-connections","Connections":[
        {"Profile":{"Id":"11111111111111111111111111111111","Name":"same id as existing"},
         "Secrets":{"Password":"Pw-imported-1"}},
        {"Profile":{"Id":"22222222222222222222222222222222","Name":"free id"}},
        {"Profile":{"Id":"22222222222222222222222222222222","Name":"same id as the one before"}},
        {"Profile":{"Name":"not saved","SavePassword":false},
         "Secrets":{"Password":"Pw-dropped","SshPassword":"Pw-ssh-kept"}}]})");
    // Four of the five entries count. Judging by the checks below, the entry that is only Secrets
    // is the one left out.
    EXPECT_EQ(store.Import(f.dir / "in.json"), 4);
    const auto items = store.Items();
    ASSERT_EQ(items.size(), 5u);
    // The existing profile stays the same object, with its name and password untouched.
    EXPECT_EQ(items[0], existing);
    EXPECT_EQ(items[0]->Name, "existing");
    EXPECT_EQ(store.GetSecrets(*existing->Id).Password, "Pw-existing");
    // The colliding entry gets a fresh id, and its password goes with it to that id.
    EXPECT_NE(items[1]->Id, existing->Id);
    EXPECT_TRUE(IsNewId(items[1]->Id));
    EXPECT_EQ(store.GetSecrets(*items[1]->Id).Password, "Pw-imported-1");
    // A free id is kept as written.
    EXPECT_EQ(items[2]->Id, "22222222222222222222222222222222");
    EXPECT_EQ(items[3]->Name, "same id as the one before");
    // An id already used earlier in the same file also gets a new one.
    EXPECT_NE(items[3]->Id, items[2]->Id);
    // SavePassword off drops Password on import but keeps SshPassword.
    EXPECT_EQ(store.GetSecrets(*items[4]->Id),
              (ConnectionSecrets{std::nullopt, "Pw-ssh-kept", std::nullopt}));
}

TEST(ConnectionExportTest, AFailureMidwayKeepsWhatWasImportedBefore) {
    auto secrets = std::make_shared<dorvane::tests::FakeSecretStore>();
    StoreFolder f;
    ConnectionStore store(f.File(), secrets);
    WriteFile(f.dir / "in.json", R"({"Connections":[
        {"Profile":{"Name":"first"},"Secrets":{"Password":"p1"}},
        {"Profile":{"Name":"second"},"Secrets":{"Password":"p2"}},
        {"Profile":{"Name":"third"},"Secrets":{"Password":"p3"}}]})");
    // This makes a later secret write fail during the import. The checks below show which profile
    // survives on disk.
    secrets->fail_on_set = 2;
    EXPECT_THROW(store.Import(f.dir / "in.json"), util::IoError);
    auto reloaded = ConnectionStore(f.File(), secrets);
    reloaded.Load();
    // After reloading, only "first" and its password remain. The failing entry was not saved, and
    // the third was never reached.
    ASSERT_EQ(reloaded.Items().size(), 1u);
    EXPECT_EQ(reloaded.Items()[0]->Name, "first");
    EXPECT_EQ(reloaded.GetSecrets(*reloaded.Items()[0]->Id).Password, "p1");
    // The in-memory store also stops before "third".
    EXPECT_NE(store.Items().back()->Name, "third");
}
