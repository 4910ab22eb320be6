/*
 * Tests ConnectionStore against a temporary folder through Upsert, Delete, Load, Groups,
 * OpenDefault and the secret reads. Each test checks both the in-memory list and the JSON list
 * file, and also the secrets, through the store or its secret store. Two helpers turn the file and
 * Items into name lists for order comparisons. The rules pinned down are these: repairs of id and
 * group land on the caller's own object, and a failed Upsert or Delete leaves list, file, secrets
 * and caller unchanged. A saved password goes only after the list stops saving it, and unreadable
 * secrets stay unless a new value or "Save password" off replaces them.
 */
#include "core/connections/connection_store.hpp"
#include "core/connections/secret_keys.hpp"
#include "core/json/core_json_context.hpp"
#include "core/util/errors.hpp"
#include "tests/core/connections/store_fixture.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unicode/locid.h>

using namespace dorvane::core::connections;
using dorvane::tests::FileStamp;
using dorvane::tests::IsNewId;
using dorvane::tests::NewProfile;
using dorvane::tests::ReadFile;
using dorvane::tests::StoreFolder;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
namespace json = dorvane::core::json;
namespace util = dorvane::core::util;

namespace {

// Parses the list file with the same JSON context the store uses; value() throws if the file does
// not parse, which fails the calling test; "?" marks a profile without a name.
std::vector<std::string> NamesInFile(const std::filesystem::path& file) {
    std::vector<std::string> names;
    const auto list =
        json::CoreJsonContext::Default().ListConnectionProfile.Deserialize(ReadFile(file)).value();
    for (const auto& p : list) {
        names.push_back(p->Name.value_or("?"));
    }
    return names;
}

std::vector<std::string> Names(const std::vector<ProfilePtr>& items) {
    std::vector<std::string> names;
    for (const auto& p : items) {
        names.push_back(p->Name.value_or("?"));
    }
    return names;
}

} // namespace

TEST(ConnectionStoreTest, MissingArgumentsAreRefused) {
    StoreFolder f;
    try {
        // A temporary store, built only to reach the constructor's null check.
        ConnectionStore(f.File(), nullptr);
        FAIL() << "no error";
    } catch (const util::ArgumentNullError& e) {
        EXPECT_EQ(e.ParamName(), "secrets");
    }
    auto store = f.Store();
    try {
        store.Upsert(nullptr);
        FAIL() << "no error";
    } catch (const util::ArgumentNullError& e) {
        EXPECT_EQ(e.ParamName(), "profile");
    }
    // A refused Upsert adds nothing and does not even create the list file.
    EXPECT_TRUE(store.Items().empty());
    EXPECT_FALSE(std::filesystem::exists(f.File()));
}

TEST(ConnectionStoreTest, UpsertRepairsAppendsAndReplacesInPlace) {
    StoreFolder f;
    auto store = f.Store();
    auto absent = NewProfile("absent id");
    // Three unusable ids follow: absent, empty and whitespace only; the last profile also loses
    // its group.
    absent->Id.reset();
    auto empty = NewProfile("empty id", "");
    empty->Id = "";
    auto blank = NewProfile("blank id", " \t");
    blank->Id = "  ";
    blank->Group.reset();
    for (const auto& p : {absent, empty, blank}) {
        store.Upsert(p);
        // The store keeps the caller's pointer, so the fresh id and the "Default" group show up on
        // the caller's object.
        EXPECT_TRUE(IsNewId(p->Id)) << p->Name.value(); // repaired on the caller's object
        EXPECT_EQ(p->Group, "Default") << p->Name.value();
        // Each new profile is written at the end of the file.
        EXPECT_EQ(NamesInFile(f.File()).back(), p->Name.value()) << "appended last";
    }
    EXPECT_NE(absent->Id, empty->Id);
    const auto items = store.Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], absent); // the very objects, no copies
    EXPECT_EQ(items[2], blank);

    // The clone keeps empty's id, so this Upsert replaces entry 1 in place instead of appending,
    // and Find then returns the new object.
    auto edited = empty->Clone();
    edited->Name = "edited";
    store.Upsert(edited);
    EXPECT_EQ(Names(store.Items()), (std::vector<std::string>{"absent id", "edited", "blank id"}));
    EXPECT_EQ(store.Items()[1], edited);
    EXPECT_EQ(store.Find(*empty->Id), edited);
    EXPECT_EQ(NamesInFile(f.File()), (std::vector<std::string>{"absent id", "edited", "blank id"}));
    auto fixed = NewProfile("fixed id");
    fixed->Id = "abcdefabcdefabcdefabcdefabcdef12";
    store.Upsert(fixed);
    EXPECT_EQ(store.Find("abcdefabcdefabcdefabcdefabcdef12"), fixed);
    // Ids are matched case-sensitively.
    EXPECT_FALSE(store.Find("ABCDEFABCDEFABCDEFABCDEFABCDEF12")) << "ids are compared case-sensitively";
    EXPECT_TRUE(store.Delete("abcdefabcdefabcdefabcdefabcdef12"));

    // A second store on the same file sees three profiles after the delete, and the repaired id
    // was saved to disk.
    auto reloaded = f.Store();
    reloaded.Load();
    ASSERT_EQ(reloaded.Items().size(), 3u);
    EXPECT_EQ(reloaded.Items()[1]->Id, empty->Id);
}

// Each case saves old secrets first, then applies an edit. Giving no record keeps all old values,
// even with "Save password" off. A given record replaces every field, and an empty string counts
// as absent. With "Save password" off, the password is dropped while the SSH values are kept.
TEST(ConnectionStoreTest, SecretsFollowTheSavePasswordRule) {
    using O = std::optional<std::string>;
    struct Case {
        const char* name;
        bool save_password;
        std::optional<ConnectionSecrets> given;
        ConnectionSecrets expected;
    };
    const ConnectionSecrets old{"old-pw", "old-ssh", "old-phrase"};
    const Case cases[] = {
        {"no secrets given", true, std::nullopt, old},
        {"no secrets given, password not saved", false, std::nullopt, old},
        {"new values", true, ConnectionSecrets{"new-pw", "new-ssh", "new-phrase"},
         ConnectionSecrets{"new-pw", "new-ssh", "new-phrase"}},
        {"empty password", true, ConnectionSecrets{"", "new-ssh", O{}},
         ConnectionSecrets{O{}, "new-ssh", O{}}},
        {"password not saved", false, ConnectionSecrets{"new-pw", "new-ssh", "new-phrase"},
         ConnectionSecrets{O{}, "new-ssh", "new-phrase"}},
        {"empty record", true, ConnectionSecrets{}, ConnectionSecrets{}},
        {"empty SSH texts", true, ConnectionSecrets{"pw", "", ""}, ConnectionSecrets{"pw", O{}, O{}}},
    };
    for (const auto& c : cases) {
        StoreFolder f;
        auto store = f.Store();
        auto p = NewProfile("p");
        store.Upsert(p, old);
        ASSERT_EQ(store.GetSecrets(*p->Id), old);
        auto changed = p->Clone();
        changed->SavePassword = c.save_password;
        store.Upsert(changed, c.given);
        EXPECT_EQ(store.GetSecrets(*p->Id), c.expected) << c.name;
        const auto secrets_file = json::CoreJsonContext::Default()
                                      .DictionaryStringString.Deserialize(ReadFile(f.dir / "secrets.json"))
                                      .value();
        // The secrets file in the folder holds the password key only when a password is expected.
        EXPECT_EQ(secrets_file.contains(SecretKeys::Password(p->Id)), c.expected.Password.has_value())
            << c.name;
    }
}

TEST(ConnectionStoreTest, DeleteRemovesTheProfileAndAlwaysItsSecrets) {
    StoreFolder f;
    auto store = f.Store();
    auto a = NewProfile("a");
    auto b = NewProfile("b");
    store.Upsert(a, ConnectionSecrets{"pw-a", "ssh-a", std::nullopt});
    store.Upsert(b, ConnectionSecrets{"pw-b", std::nullopt, "phrase-b"});

    EXPECT_TRUE(store.Delete(*a->Id));
    EXPECT_EQ(Names(store.Items()), std::vector<std::string>{"b"});
    EXPECT_EQ(NamesInFile(f.File()), std::vector<std::string>{"b"});
    // Every secret of the deleted profile reads as absent.
    EXPECT_EQ(store.GetSecrets(*a->Id), ConnectionSecrets{});
    EXPECT_EQ(store.GetSecrets(*b->Id), (ConnectionSecrets{"pw-b", std::nullopt, "phrase-b"}));

    // No profile with that id: the list file stays as it is, the keys still go.
    const std::string orphan = "0000000000000000000000000000dead";
    f.secrets->Set(SecretKeys::Password(orphan), "left behind");
    f.secrets->Set(SecretKeys::SshPassphrase(orphan), "left behind");
    const auto stamp = FileStamp(f.File());
    // An unknown id returns false and leaves the list file's stamp as it was, yet its secret keys
    // are still removed.
    EXPECT_FALSE(store.Delete(orphan));
    EXPECT_EQ(FileStamp(f.File()), stamp);
    EXPECT_EQ(store.GetSecrets(orphan), ConnectionSecrets{});
    EXPECT_FALSE(f.secrets->Get(SecretKeys::Password(orphan)));
}

// The file holds two profiles with the same id; one Delete removes both and still returns true.
TEST(ConnectionStoreTest, DeleteRemovesEveryProfileWithTheId) {
    StoreFolder f;
    const std::string id = "0123456789abcdef0123456789abcdef";
    WriteFile(f.File(), R"([{"Id":")" + id + R"(","Name":"one"},{"Id":"other","Name":"two"},{"Id":")" + id +
                            R"(","Name":"three"}])");
    auto store = f.Store();
    store.Load();
    EXPECT_TRUE(store.Delete(id));
    EXPECT_EQ(Names(store.Items()), std::vector<std::string>{"two"});
    EXPECT_EQ(NamesInFile(f.File()), std::vector<std::string>{"two"});
}

// Load drops null entries. It turns a blank or null group into "Default", gives a null id a new
// id, and fills a null SSH part with defaults. The file itself is left byte for byte.
TEST(ConnectionStoreTest, LoadRepairsInMemoryAndWritesNothing) {
    StoreFolder f;
    const std::string text = R"([
        null,
        {"Id": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Name": "blank group", "Group": "  "},
        {"Id": null, "Name": "no id", "Group": null},
        {"Id": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "Name": "no ssh", "Group": "G", "Ssh": null},
        {"Id": "cccccccccccccccccccccccccccccccc", "Name": "kept", "Group": "H",
         "Ssh": {"Enabled": true, "Host": "jump", "Port": 2222}}
    ])";
    WriteFile(f.File(), text);
    auto store = f.Store();
    store.Load();
    const auto items = store.Items();
    ASSERT_EQ(Names(items), (std::vector<std::string>{"blank group", "no id", "no ssh", "kept"}));
    EXPECT_EQ(items[0]->Group, "Default");
    EXPECT_EQ(items[1]->Group, "Default");
    EXPECT_TRUE(IsNewId(items[1]->Id)) << "an id-less profile would share its secret keys with every other";
    EXPECT_EQ(items[2]->Group, "G");
    ASSERT_TRUE(items[2]->Ssh);
    EXPECT_EQ(items[2]->Ssh->Port, 22);
    EXPECT_FALSE(items[2]->Ssh->Enabled);
    // The kept SSH part is read exactly as written: enabled, host "jump", port 2222, with the two
    // further fields absent.
    EXPECT_EQ(items[3]->Ssh, (SshProfile{true, "jump", 2222, std::nullopt, std::nullopt}));
    for (const auto& p : items) {
        ASSERT_TRUE(p->Ssh);
    }
    EXPECT_EQ(ReadFile(f.File()), text);
    // Load replaces the list, it does not add to it.
    store.Load();
    // The second Load yields 4 items, not 8.
    EXPECT_EQ(store.Items().size(), 4u);
}

// Each case first loads a one-profile file, then swaps in the case's bytes. A count of -1 expects
// JsonError, and the earlier item must be gone too. Missing file, null root and a byte-order mark
// load fine; a wrong root type, a string port and a comment are all refused.
TEST(ConnectionStoreTest, LoadTable) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // nullopt: no file
        int count;                        // -1: JsonError
    };
    const Case cases[] = {
        {"no file", std::nullopt, 0},
        {"null root", "null", 0},
        {"empty list", "[]", 0},
        {"byte-order mark", "\xEF\xBB\xBF[{\"Name\":\"x\"}]", 1},
        {"not JSON", "connections", -1},
        {"empty file", "", -1},
        {"object root", R"({"Name":"x"})", -1},
        {"port as a string", R"([{"Name":"x","Port":"5432"}])", -1},
        {"comment", "[] // none", -1},
    };
    for (const auto& c : cases) {
        StoreFolder f;
        auto store = f.Store();
        WriteFile(f.File(), R"([{"Name":"before"}])");
        store.Load();
        ASSERT_EQ(store.Items().size(), 1u);
        std::filesystem::remove(f.File());
        if (c.bytes) {
            WriteFile(f.File(), *c.bytes);
        }
        if (c.count < 0) {
            EXPECT_THROW(store.Load(), util::JsonError) << c.name;
            EXPECT_TRUE(store.Items().empty()) << c.name << ": the list is left empty";
            // A failed Load never rewrites the file it could not read.
            EXPECT_EQ(ReadFile(f.File()), *c.bytes) << c.name;
        } else {
            store.Load();
            EXPECT_EQ(store.Items().size(), static_cast<std::size_t>(c.count)) << c.name;
        }
    }
    StoreFolder f;
    // A folder in the file's place is an IoError, not a JsonError.
    std::filesystem::create_directory(f.File());
    auto store = f.Store();
    EXPECT_THROW(store.Load(), util::IoError);
}

// OpenDefault must read connections.json from a fixed subfolder of XDG_CONFIG_HOME. The variable
// is saved and restored so that other tests see the environment unchanged.
TEST(ConnectionStoreTest, OpenDefaultLoadsTheDataFolderFile) {
    TempDir dir;
    const char* saved_env = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved = saved_env ? std::optional<std::string>(saved_env) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    WriteFile(dir / "Dorvane" / "connections.json", R"([{"Name":"saved"}])");
    auto secrets = std::make_shared<dorvane::tests::FakeSecretStore>();
    const auto store = ConnectionStore::OpenDefault(secrets);
    EXPECT_EQ(store->Path(), dir / "Dorvane" / "connections.json");
    EXPECT_EQ(Names(store->Items()), std::vector<std::string>{"saved"});
    WriteFile(dir / "Dorvane" / "connections.json", "[");
    // A damaged default file makes OpenDefault throw instead of opening an empty store.
    EXPECT_THROW(ConnectionStore::OpenDefault(secrets), util::JsonError);
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// Groups drops case-insensitive duplicates and keeps the first spelling seen: "A" before "a",
// "prod" before "PROD". A blank group counts as "Default". The result is sorted by the given
// locale's collation, so "ä" sorts next to "a" in en_US but after "z" in sv_SE.
TEST(ConnectionStoreTest, GroupsDropCaseDuplicatesAndSortByCulture) {
    using V = std::vector<std::string>;
    struct Case {
        const char* locale;
        V groups;
        V expected;
    };
    const Case cases[] = {
        {"en_US", {"b", "A", "a", "", "Default"}, {"A", "b", "Default"}},
        // ICU's POSIX locale puts every capital first ("Default" before "b"):
        // collated as root instead.
        {"en_US_POSIX", {"b", "A", "a", "", "Default"}, {"A", "b", "Default"}},
        {"en_US", {"prod", "Prod", "PROD", "test"}, {"prod", "test"}},
        {"en_US", {"  ", "default", "DEFAULT"}, {"Default"}},
        {"en_US", {"z", "ä", "a"}, {"a", "ä", "z"}},
        {"sv_SE", {"z", "ä", "a"}, {"a", "z", "ä"}},
        // Ordinal ignore-case maps letters one by one: "ß" is not "SS".
        {"en_US", {"straße", "STRASSE", "strasse"}, {"STRASSE", "straße"}},
    };
    for (const auto& c : cases) {
        StoreFolder f;
        auto store = f.Store();
        for (const auto& g : c.groups) {
            auto p = NewProfile("p", g);
            store.Upsert(p);
            // The stored object is the caller's, so this writes the raw, possibly blank group back
            // into the store after Upsert repaired it.
            p->Group = g; // the store repairs a blank group; Groups must cope with one all the same
        }
        EXPECT_EQ(store.Groups(c.locale), c.expected) << c.locale;
    }
}

// With LC_ALL and LANG set to C, the child must first confirm that ICU's default locale is
// en_US_POSIX (exit 2 otherwise). It then checks that Groups with no locale argument gives the
// root order (exit 0).
TEST(ConnectionStoreTest, GroupsUnderTheCLocale) {
    // ICU takes its default locale from the environment once per process, so
    // the check runs in a freshly started copy of this binary.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The "threadsafe" style re-executes the test binary for the child, so ICU reads the changed
    // environment freshly; the old style is put back at the end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("LC_ALL", "C", 1);
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "C", 1);
    EXPECT_EXIT(
        {
            if (std::string(icu::Locale::getDefault().getName()) != "en_US_POSIX") {
                std::_Exit(2); // the premise of the test
            }
            StoreFolder f;
            auto store = f.Store();
            for (const char* g : {"b", "A", "a", "", "Default"}) {
                store.Upsert(NewProfile("p", g));
            }
            std::_Exit(store.Groups() == std::vector<std::string>{"A", "b", "Default"} ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// An Upsert that fails changes nothing: the list in memory and in the file,
// the secrets, and the caller's object. Failures: the secret store refuses
// the second of the values (the first one is then not kept either), or the
// list cannot be written (its file's place is taken by a folder).
TEST(ConnectionStoreTest, AFailedUpsertChangesNothing) {
    // Each case saves one profile with two secrets, then makes an Upsert fail. The failure comes
    // either from a failing fake secret store or from a folder standing where the list file should
    // be.
    enum class Fail { Secrets, List };
    struct Case {
        const char* Name;
        Fail Failure;
        bool Existing; // an edit of a saved profile, else a new one
    };
    const Case cases[] = {
        {"new, secrets refused", Fail::Secrets, false},
        {"edit, secrets refused", Fail::Secrets, true},
        {"new, list not written", Fail::List, false},
        {"edit, list not written", Fail::List, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StoreFolder f;
        auto fake = std::make_shared<dorvane::tests::FakeSecretStore>();
        // Only the secrets-failure cases use the failing fake; the list-failure cases keep the
        // folder's own secret store so its file can be inspected afterwards.
        std::shared_ptr<dorvane::core::secrets::ISecretStore> secrets = f.secrets;
        if (c.Failure == Fail::Secrets) {
            secrets = fake;
        }
        ConnectionStore store(f.File(), secrets);
        auto saved = NewProfile("saved");
        store.Upsert(saved, ConnectionSecrets{"Pw-old", "Ssh-old", std::nullopt});
        const std::string file_before = ReadFile(f.File());

        // An edit is a plain copy of the saved profile with the same id; a new profile gets a
        // blank group, so an undone group repair shows as "  " again.
        auto profile = c.Existing ? std::make_shared<ConnectionProfile>(*saved) : NewProfile("new", "  ");
        if (!c.Existing && c.Failure == Fail::Secrets) {
            profile->Id.reset(); // repaired by Upsert, and put back when it fails
        }
        profile->Name = "changed";
        const auto id_before = profile->Id;
        if (c.Failure == Fail::Secrets) {
            fake->fail_on_set = 3; // the first two were the saved profile's
        } else {
            std::filesystem::remove(f.File());
            std::filesystem::create_directory(f.File());
        }
        // This call fails, so everything checked after it must match the state from before it.
        EXPECT_ANY_THROW(store.Upsert(profile, ConnectionSecrets{"Pw-new", "Ssh-new", std::nullopt}));

        EXPECT_EQ(Names(store.Items()), std::vector<std::string>{"saved"});
        EXPECT_EQ(store.Items()[0], saved) << "the saved object is kept";
        // Id and group must be back as before; a new profile's id repair and group repair must be
        // undone.
        EXPECT_EQ(profile->Id, id_before);
        EXPECT_EQ(profile->Group, c.Existing ? saved->Group : std::optional<std::string>("  "));
        // The saved profile's secrets are still the old ones.
        const auto kept = store.GetSecrets(*saved->Id);
        EXPECT_EQ(kept.Password, "Pw-old");
        EXPECT_EQ(kept.SshPassword, "Ssh-old");
        if (c.Failure == Fail::List) {
            // The file is restored first; then, for a new profile, no secret key under its id may
            // remain in the secrets file.
            std::filesystem::remove(f.File());
            WriteFile(f.File(), file_before);
            // Nothing left behind under a new profile's id either.
            EXPECT_EQ(c.Existing ? std::string::npos : ReadFile(f.dir / "secrets.json").find("conn/" + profile->Id.value_or("-")),
                      std::string::npos);
        } else {
            EXPECT_EQ(ReadFile(f.File()), file_before);
        }
        // A retry that can succeed adds one profile, not two.
        fake->fail_on_set = 0;
        // Retrying the same object appends once for a new profile and replaces for an edit, so the
        // failed attempt left no half-added entry.
        store.Upsert(profile, ConnectionSecrets{"Pw-new", std::nullopt, std::nullopt});
        EXPECT_EQ(store.Items().size(), c.Existing ? 1u : 2u);
    }
}

namespace {

// Secrets in memory; at every password removal it notes whether the list
// on disk still holds that profile with "Save password" on, the state a
// crash right after the removal would leave.
class OrderWatchingSecrets final : public dorvane::core::secrets::ISecretStore {
public:
    // Holds the list file's path so each password removal can reread it.
    explicit OrderWatchingSecrets(std::filesystem::path list) : list_(std::move(list)) {}
    std::optional<std::string> Get(const std::string& key) override {
        const auto it = map_.find(key);
        return it == map_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // An absent value means removal, which goes through Remove so the order check runs.
    void Set(const std::string& key, const std::optional<std::string>& value) override {
        if (!value) {
            Remove(key);
            return;
        }
        map_[key] = *value;
    }
    void Remove(const std::string& key) override {
        // Only a real removal of a main password key counts; the SSH password key also ends in
        // "/password" and is excluded.
        if (map_.erase(key) != 0 && key.ends_with("/password") && !key.ends_with("/ssh-password")) {
            // Cuts the 5-character "conn/" prefix and the 9-character "/password" suffix:
            // "conn/abc/password" gives "abc".
            const std::string id = key.substr(5, key.size() - 5 - 9);
            const auto list =
                json::CoreJsonContext::Default().ListConnectionProfile.Deserialize(ReadFile(list_));
            // A list file that does not parse counts as holding no profiles.
            for (const auto& p : list.value_or(std::vector<ProfilePtr>{})) {
                if (p && p->Id == id && p->SavePassword) {
                    left_without_password.push_back(p->Name.value_or(""));
                }
            }
        }
    }
    std::string BackendName() const override { return "watching"; }

    // Names of profiles that were still saved with "Save password" on at the moment their password
    // was removed.
    std::vector<std::string> left_without_password;

private:
    std::filesystem::path list_;
    std::map<std::string, std::string> map_;
};

} // namespace

// The list and the secrets are two files. A saved password is removed only
// once the list no longer says it is saved: a crash between the two writes
// leaves at most a password nobody uses, never a profile that saves its
// password without one (which would then log in with none).
TEST(ConnectionStoreTest, ASavedPasswordGoesOnlyAfterTheListStopsSavingIt) {
    StoreFolder f;
    auto secrets = std::make_shared<OrderWatchingSecrets>(f.File());
    ConnectionStore store(f.File(), secrets);
    auto deleted = NewProfile("deleted");
    auto unsaved = NewProfile("no longer saved");
    // Both profiles get a password, so both removals below pass through the watcher.
    for (const auto& p : {deleted, unsaved}) {
        store.Upsert(p, ConnectionSecrets{"pw", "ssh pw", std::nullopt});
    }
    // Both the delete and the edit that turns "Save password" off must remove the password only
    // after the list is written.
    EXPECT_TRUE(store.Delete(*deleted->Id));
    auto edit = unsaved->Clone();
    edit->SavePassword = false;
    store.Upsert(edit, ConnectionSecrets{"pw", "ssh pw", std::nullopt});

    // An empty list means each removal came after the list no longer saved that password.
    EXPECT_EQ(secrets->left_without_password, std::vector<std::string>{});
    EXPECT_EQ(store.GetSecrets(*deleted->Id), ConnectionSecrets{});
    EXPECT_EQ(store.GetSecrets(*unsaved->Id), (ConnectionSecrets{std::nullopt, "ssh pw", std::nullopt}));
    EXPECT_EQ(NamesInFile(f.File()), std::vector<std::string>{"no longer saved"});

    // A delete whose list cannot be written keeps the password of the profile
    // that the file still holds.
    std::filesystem::remove(f.File());
    std::filesystem::create_directory(f.File());
    // A delete whose list cannot be written throws and keeps the SSH password of the profile that
    // the file still holds.
    EXPECT_ANY_THROW(store.Delete(*unsaved->Id));
    EXPECT_EQ(store.GetSecrets(*unsaved->Id).SshPassword, "ssh pw");
}

// Stored secrets that cannot be opened now (a locked keyring, a damaged
// value): read strictly they are named, not passed off as none, and a save
// that keeps them leaves them as stored, also when its list cannot be
// written. Only a new value or "Save password" turned off changes them.
TEST(ConnectionStoreTest, SecretsThatCannotBeReadAreKeptUnlessReplaced) {
    using O = std::optional<std::string>;
    const ConnectionSecrets old{"Pw-old", "Ssh-old", "Phrase-old"};
    // All three fields marked, the value used for "every secret unread" and "keep every stored
    // secret".
    const SecretFields all{true, true, true};
    {
        StoreFolder f;
        auto fake = std::make_shared<dorvane::tests::FakeSecretStore>();
        ConnectionStore store(f.File(), fake);
        auto p = NewProfile("p");
        store.Upsert(p, old);
        // Only the SSH password key is damaged; the other two must still read back.
        fake->damaged = {SecretKeys::SshPassword(p->Id)};
        auto read = store.ReadSecrets(*p->Id);
        EXPECT_EQ(read.Secrets, (ConnectionSecrets{"Pw-old", O{}, "Phrase-old"}));
        EXPECT_EQ(read.Unread(), (SecretFields{false, true, false}));
        EXPECT_FALSE(read.SshPassword->Locked);
        // A damaged value is reported as not locked, with its reason.
        EXPECT_EQ(read.SshPassword->Why, "A stored secret is damaged.");

        fake->damaged.clear();
        // With the whole secret store locked, all three fields are unread and locked.
        fake->locked = true;
        fake->strict_reads = 0;
        read = store.ReadSecrets(*p->Id);
        EXPECT_EQ(read.Secrets, ConnectionSecrets{});
        EXPECT_EQ(read.Unread(), all);
        EXPECT_TRUE(read.Password->Locked && read.SshPassword->Locked && read.SshPassphrase->Locked);
        // Exactly one strict read for a ReadSecrets call, not one per field.
        EXPECT_EQ(fake->strict_reads, 1) << "one unlock prompt, not one per secret";
    }
    struct Case {
        const char* Name;
        bool SavePassword;
        ConnectionSecrets Given;
        // Fields to leave as stored even though the given record has no value for them.
        SecretFields Keep;
        bool ListFails;
        ConnectionSecrets Expected; // read back once unlocked
    };
    // A typed value replaces only its own field, and "Save password" off removes a kept password.
    // A field left unmarked with no value is removed. When the list cannot be written, the kept
    // values stay, but a replaced unreadable value cannot be put back.
    const Case cases[] = {
        {"nothing typed: all kept", true, {}, all, false, old},
        {"a typed password replaces only it",
         true,
         {"Pw-new", O{}, O{}},
         {false, true, true},
         false,
         {"Pw-new", "Ssh-old", "Phrase-old"}},
        {"Save password off removes the kept password",
         false,
         {},
         all,
         false,
         {O{}, "Ssh-old", "Phrase-old"}},
        {"not kept: an empty SSH password removes it",
         true,
         {},
         {true, false, true},
         false,
         {"Pw-old", O{}, "Phrase-old"}},
        {"list not written: the kept ones stay", true, {}, all, true, old},
        {"list not written: an unreadable value it replaced cannot be put back, the kept stay",
         true,
         {"Pw-new", O{}, O{}},
         {false, true, true},
         true,
         {"Pw-new", "Ssh-old", "Phrase-old"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StoreFolder f;
        auto fake = std::make_shared<dorvane::tests::FakeSecretStore>();
        ConnectionStore store(f.File(), fake);
        auto p = NewProfile("p");
        store.Upsert(p, old);
        // The store is locked after the first save, so the edit's Upsert cannot read the old
        // values; it is unlocked again only to check the result.
        fake->locked = true;
        auto edit = p->Clone();
        edit->Name = "edited";
        edit->SavePassword = c.SavePassword;
        if (c.ListFails) {
            std::filesystem::remove(f.File());
            std::filesystem::create_directory(f.File());
            EXPECT_ANY_THROW(store.Upsert(edit, c.Given, c.Keep));
        } else {
            store.Upsert(edit, c.Given, c.Keep);
            EXPECT_EQ(NamesInFile(f.File()), std::vector<std::string>{"edited"});
        }
        fake->locked = false;
        EXPECT_EQ(store.GetSecrets(*p->Id), c.Expected);
    }
}
