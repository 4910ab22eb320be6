/*
 * Tests the file-backed secret store. KeyFileSecretStore keeps a JSON map from names to base64
 * values in its data file, each sealed with a 32-byte key from master.key and bound to an
 * associated text that defaults to the build text. A Set reads the file again, changes one entry
 * and rewrites it, leaving entries it cannot open as they were, while a Get of such an entry or of
 * a missing or damaged file reads as absent. Only a Set makes the key file, which stays private to
 * its owner and is reused rather than replaced; FileSecretStoreBase lets a test supply its own
 * protection.
 */
#include "core/json/core_json_context.hpp"
#include "core/secrets/build_text.hpp"
#include "core/secrets/key_file.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "core/secrets/sealed_value.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <thread>

using dorvane::core::secrets::FileSecretStoreBase;
using dorvane::core::secrets::kBuildText;
using dorvane::core::secrets::KeyFile;
using dorvane::core::secrets::KeyFileSecretStore;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
namespace json = dorvane::core::json;
namespace util = dorvane::core::util;

namespace {

// An unchanged inode and modification time show the file was neither rewritten nor replaced.
struct FileId {
    ino_t inode = 0;
    timespec mtime{};
    bool operator==(const FileId& o) const {
        return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileId IdOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {st.st_ino, st.st_mtim};
}

json::CoreJsonContext::SecretMap MapOf(const std::filesystem::path& p) {
    // Reads the store's file as the name-to-value map, in which an entry may hold null.
    return json::CoreJsonContext::Default().DictionaryStringString.Deserialize(ReadFile(p)).value();
}

// Decodes standard padded base64 into a buffer as long as the text, which is always enough, then
// trims it to the decoded length.
std::vector<std::uint8_t> FromBase64(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0)
        << text;
    bytes.resize(length);
    return bytes;
}

class FileSecretStoreTest : public testing::Test {
protected:
    // Data and key live in separate subfolders of one temporary folder, so each test starts with
    // neither, and the key's folder modes can be changed on their own.
    std::filesystem::path File() const { return dir_ / "data" / "secrets.json"; }
    std::filesystem::path Key() const { return dir_ / "keys" / "dorvane-keys" / "master.key"; }
    // Each call builds a new store over the same two paths; passing a different associated_data
    // acts as another build.
    KeyFileSecretStore Store(std::string associated_data = std::string(kBuildText)) const {
        return KeyFileSecretStore(File(), Key(), std::move(associated_data));
    }
    TempDir dir_;
};

} // namespace

TEST_F(FileSecretStoreTest, GetWithoutAFileCreatesNothing) {
    auto store = Store();
    // Get, Remove and an absent Set on an empty store must create neither the data file nor the
    // key.
    EXPECT_FALSE(store.Get("conn/x/password"));
    store.Remove("conn/x/password");
    store.Set("conn/x/password", std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_FALSE(std::filesystem::exists(Key())) << "only a Set may make the key";
    EXPECT_EQ(store.BackendName(), "Local key file");
}

TEST_F(FileSecretStoreTest, SetStoresSealedBase64AndGetOpensIt) {
    // The values cover ASCII, empty, non-ASCII with quotes, and 5000 bytes, so sealing is checked
    // to keep each length.
    const std::string values[] = {"s3cret", "", "密码 with 🔑 and \"quotes\"", std::string(5000, 'x')};
    auto store = Store();
    for (std::size_t i = 0; i < std::size(values); ++i) {
        store.Set("conn/" + std::to_string(i) + "/password", values[i]);
    }
    auto reader = Store(); // a fresh store reads the file
    const auto map = MapOf(File());
    ASSERT_EQ(map.size(), std::size(values));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const std::string key = "conn/" + std::to_string(i) + "/password";
        EXPECT_EQ(store.Get(key), values[i]) << key;
        EXPECT_EQ(reader.Get(key), values[i]) << key;
        // Version byte of the key file, 24-byte nonce, ciphertext and 16-byte tag.
        const auto bytes = FromBase64(map.at(key).value());
        // The length is fixed overhead plus the plain size: for s3cret, 1 + 24 + 6 + 16 = 47
        // bytes, with no padding or length prefix.
        ASSERT_EQ(bytes.size(), 1 + 24 + values[i].size() + 16) << key;
        EXPECT_EQ(bytes[0], 0x02);
    }
    EXPECT_EQ(ReadFile(File()).find("s3cret"), std::string::npos);
    // The same value sealed twice differs (fresh nonce).
    store.Set("a", "same");
    const auto first = MapOf(File()).at("a");
    store.Set("a", "same");
    EXPECT_NE(MapOf(File()).at("a"), first);
}

TEST_F(FileSecretStoreTest, KeysDifferingInCaseAreTwoEntries) {
    auto store = Store();
    store.Set("conn/ABC/password", "upper");
    store.Set("conn/abc/password", "lower");
    EXPECT_EQ(store.Get("conn/ABC/password"), "upper");
    EXPECT_EQ(store.Get("conn/abc/password"), "lower");
    // Lookups match names exactly, so a third spelling finds nothing and removing one spelling
    // leaves the other.
    EXPECT_FALSE(store.Get("conn/Abc/password"));
    store.Remove("conn/ABC/password");
    EXPECT_EQ(Store().Get("conn/abc/password"), "lower");
    EXPECT_EQ(MapOf(File()).size(), 1u);
}

TEST_F(FileSecretStoreTest, RemovingAMissingKeyLeavesTheFileUntouched) {
    auto store = Store();
    store.Set("kept", "v");
    const FileId before = IdOf(File());
    const std::string bytes = ReadFile(File());
    store.Remove("missing");
    store.Set("missing", std::nullopt);
    // The same inode and time stamp show that removing an absent name did not write the file at
    // all.
    EXPECT_EQ(IdOf(File()), before);
    EXPECT_EQ(ReadFile(File()), bytes);

    // An absent value removes a present key, and that rewrites the file.
    store.Set("kept", std::nullopt);
    EXPECT_TRUE(MapOf(File()).empty());
    EXPECT_FALSE(IdOf(File()) == before);
}

TEST_F(FileSecretStoreTest, EntriesThatDoNotOpenReadAsAbsentAndSurviveASet) {
    // What another user's or another build's file looks like: sealed with
    // another key, with the keyring's version byte, damaged, not base64, null.
    KeyFileSecretStore other(dir_ / "other" / "secrets.json", dir_ / "other" / "master.key");
    other.Set("conn/o/password", "theirs");
    // Laid out like a sealed entry, with a version byte, 24-byte nonce, 4 bytes and a 16-byte tag,
    // but with version 0x01 where the key file writes 0x02.
    std::vector<std::uint8_t> keyring_style(1 + 24 + 4 + 16, 0x11);
    keyring_style[0] = 0x01;
    std::string keyring_b64(sodium_base64_encoded_len(keyring_style.size(), sodium_base64_VARIANT_ORIGINAL),
                            '\0');
    sodium_bin2base64(keyring_b64.data(), keyring_b64.size(), keyring_style.data(), keyring_style.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_encoded_len counts the closing NUL, which is dropped so the text is plain
    // base64.
    keyring_b64.pop_back();
    json::CoreJsonContext::SecretMap foreign = {
        {"other-key", MapOf(dir_ / "other" / "secrets.json").at("conn/o/password")},
        {"keyring", keyring_b64},
        {"short", "AQID"},
        {"not-base64", "!!not base64!!"},
        {"unpadded", keyring_b64.substr(0, keyring_b64.size() - 1)},
        {"null", std::nullopt},
    };
    // The foreign map replaces the file, so the store below meets only entries it cannot open.
    WriteFile(File(), json::CoreJsonContext::Default().DictionaryStringString.Serialize(foreign));

    auto store = Store();
    for (const auto& [key, value] : foreign) {
        EXPECT_FALSE(store.Get(key)) << key;
    }
    store.Set("conn/new/password", "mine");
    auto written = MapOf(File());
    EXPECT_EQ(written.erase("conn/new/password"), 1u);
    // The written map minus the new entry must equal the foreign one, the null entry and the
    // unpadded text included.
    EXPECT_EQ(written, foreign) << "foreign entries must stay as they were";
    EXPECT_EQ(Store().Get("conn/new/password"), "mine");
    // A Set of the same key replaces the foreign entry.
    store.Set("keyring", "now mine");
    EXPECT_EQ(Store().Get("keyring"), "now mine");
}

TEST_F(FileSecretStoreTest, AnotherBuildTextOpensNothing) {
    Store().Set("conn/a/password", "pw");
    // A different associated text fails the open as a different key would, though the key file is
    // the same.
    auto other_build = Store("Another/build/text/000000001");
    EXPECT_FALSE(other_build.Get("conn/a/password"));
    other_build.Set("conn/b/password", "pw2");
    // Each build still opens its own values, and the other's entry survived.
    auto ours = Store();
    EXPECT_EQ(ours.Get("conn/a/password"), "pw");
    EXPECT_FALSE(ours.Get("conn/b/password"));
    EXPECT_EQ(Store("Another/build/text/000000001").Get("conn/b/password"), "pw2");
}

TEST_F(FileSecretStoreTest, DamagedFileStartsEmptyAndTheFirstSetReplacesIt) {
    // None of these is a JSON object of strings: empty, plain text, an array, a number value,
    // trailing text, or a comment.
    const std::string damaged[] = {"",           "not json",       "[]",
                                   R"({"k":1})", R"({"k":"v"} x)", "{\"k\":\"v\" // c\n}"};
    for (const auto& bytes : damaged) {
        WriteFile(File(), bytes);
        auto store = Store();
        EXPECT_FALSE(store.Get("k")) << bytes;
        EXPECT_EQ(ReadFile(File()), bytes) << "a read never writes";
        store.Set("new", "v");
        const auto map = MapOf(File());
        EXPECT_EQ(map.size(), 1u) << bytes;
        EXPECT_TRUE(map.contains("new")) << bytes;
    }
    // null reads as no map at all, and Get still finds nothing.
    WriteFile(File(), "null");
    auto store = Store();
    EXPECT_FALSE(store.Get("k"));
}

TEST_F(FileSecretStoreTest, AFolderInPlaceOfTheFileIsAnErrorUntilAFileIsThere) {
    auto writer = Store();
    writer.Set("conn/a/password", "pw");
    const std::string good = ReadFile(File());
    std::filesystem::remove(File());
    // A folder at the file's path makes reading fail, which the store reports as IoError rather
    // than as an empty file.
    std::filesystem::create_directory(File());

    auto store = Store();
    EXPECT_THROW(store.Get("conn/a/password"), util::IoError);
    EXPECT_THROW(store.Set("conn/b/password", "x"), util::IoError);
    EXPECT_THROW(store.Remove("conn/a/password"), util::IoError);
    // The failed read left the store unloaded: once a file is there, its
    // entries are seen and a write keeps them.
    std::filesystem::remove(File());
    WriteFile(File(), good);
    EXPECT_EQ(store.Get("conn/a/password"), "pw");
    store.Set("conn/b/password", "x");
    EXPECT_EQ(Store().Get("conn/a/password"), "pw");
}

// Two stores over one file (two instances of the program): every change
// reads the file again first, so neither loses what the other saved.
TEST_F(FileSecretStoreTest, TwoStoresOverOneFileKeepEachOthersEntries) {
    auto a = Store();
    auto b = Store();
    EXPECT_FALSE(a.Get("x")); // both loaded the (missing) file
    EXPECT_FALSE(b.Get("x"));
    a.Set("from-a", "1");
    b.Set("from-b", "2");
    EXPECT_EQ(b.Get("from-a"), "1"); // b read the file again when it saved
    a.Remove("from-b");              // a removes what only b had set
    auto fresh = Store();
    EXPECT_EQ(fresh.Get("from-a"), "1");
    EXPECT_FALSE(fresh.Get("from-b"));
}

TEST_F(FileSecretStoreTest, AFailedProtectionChangesNothing) {
    // Protection copies the bytes unchanged until fail is set, to show that a throwing
    // ProtectBytes aborts a Set before the map or the file changes.
    struct FailingStore final : FileSecretStoreBase {
        using FileSecretStoreBase::FileSecretStoreBase;
        bool fail = false;
        std::string BackendName() const override { return "test"; }
        std::vector<std::uint8_t> ProtectBytes(std::span<const std::uint8_t> plain) override {
            if (fail) {
                throw util::InvalidOperationError("cannot protect");
            }
            return {plain.begin(), plain.end()};
        }
        std::vector<std::uint8_t> UnprotectBytes(std::span<const std::uint8_t> bytes) override {
            return {bytes.begin(), bytes.end()};
        }
    };
    FailingStore store(File());
    store.Set("k", "old");
    const std::string bytes = ReadFile(File());
    store.fail = true;
    EXPECT_THROW(store.Set("k", "new"), util::InvalidOperationError);
    EXPECT_THROW(store.Set("k2", "new"), util::InvalidOperationError);
    // The entries held in memory also stay as they were before the failed Sets.
    EXPECT_EQ(store.Get("k"), "old");
    EXPECT_FALSE(store.Get("k2"));
    EXPECT_EQ(ReadFile(File()), bytes);
    // Unprotected bytes that are not UTF-8 come back with replacement characters.
    store.fail = false;
    store.Set("bin", std::string("a\xFF"
                                 "b"));
    EXPECT_EQ(store.Get("bin"), "a\xEF\xBF\xBD"
                                "b");
}

TEST_F(FileSecretStoreTest, KeyFileIsPrivateReusedAndNeverReplaced) {
    Store().Set("k", "v");
    struct stat st {};
    ASSERT_EQ(::stat(Key().c_str(), &st), 0);
    // The key gets owner read and write only, its folder owner-only access, and the key is 32 raw
    // bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(Key().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string key = ReadFile(Key());
    EXPECT_EQ(Store().Get("k"), "v");
    Store().Set("k2", "v2");
    EXPECT_EQ(ReadFile(Key()), key);
    // Only master.key may be in the folder, so any temporary file used to write the key is gone.
    for (const auto& entry : std::filesystem::directory_iterator(Key().parent_path())) {
        EXPECT_EQ(entry.path().filename(), "master.key") << "no temporary file stays behind";
    }

    // A damaged key file is an error for Set and absent for Get, and it stays as it is.
    struct Damage {
        const char* name;
        void (*make)(const std::filesystem::path&);
    };
    const Damage damages[] = {
        {"short", [](const std::filesystem::path& p) { WriteFile(p, std::string(31, 'k')); }},
        {"long", [](const std::filesystem::path& p) { WriteFile(p, std::string(33, 'k')); }},
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
        {"symbolic link",
         [](const std::filesystem::path& p) {
             WriteFile(p.parent_path() / "elsewhere", std::string(32, 'k'));
             std::filesystem::create_symlink(p.parent_path() / "elsewhere", p);
         }},
    };
    for (const auto& d : damages) {
        // remove_all clears a file, link or folder left by the previous damage before the next is
        // made.
        std::filesystem::remove_all(Key());
        d.make(Key());
        // symlink_status sees the link itself, so the later check proves a link was neither
        // followed nor replaced.
        const auto status = std::filesystem::symlink_status(Key());
        auto store = Store();
        EXPECT_FALSE(store.Get("k")) << d.name;
        EXPECT_THROW(store.Set("k3", "v3"), util::Error) << d.name;
        EXPECT_EQ(std::filesystem::symlink_status(Key()).type(), status.type()) << d.name;
        if (status.type() == std::filesystem::file_type::regular) {
            // A damaged regular file must keep its wrong size, so the store did not write a new
            // key over it.
            EXPECT_NE(ReadFile(Key()).size(), 32u) << d.name;
        }
    }
}

// As OpenSSH does with private keys: a key file that other users may read
// or write, that belongs to someone else, or that lies in a folder other
// users may write, is refused with a message saying so; nothing is sealed
// with it and it stays as it is.
TEST_F(FileSecretStoreTest, AKeyFileOpenToOtherUsersIsRefused) {
    Store().Set("k", "v");
    const std::filesystem::path folder = Key().parent_path();
    const struct {
        const char* name;
        mode_t file;
        mode_t folder;
        const char* says;
    } cases[] = {
        {"file 0666 in a 0777 folder", 0666, 0777, "other users"},
        {"file 0644", 0644, 0700, "other users"},
        {"file 0620", 0620, 0700, "other users"},
        {"folder 0777", 0600, 0777, "other users"},
        {"folder 0770", 0600, 0770, "other users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Modes are set on the key made by the first Set, and each case runs against a fresh
        // store.
        ASSERT_EQ(::chmod(Key().c_str(), c.file), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        auto store = Store();
        EXPECT_FALSE(store.Get("k"));
        try {
            store.Set("k2", "v2");
            ADD_FAILURE() << "a new value was sealed with the key";
        } catch (const util::Error& e) {
            // The message must name other users, whichever of the file or the folder is too open.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_FALSE(MapOf(File()).contains("k2"));
        struct stat st {};
        ASSERT_EQ(::stat(Key().c_str(), &st), 0);
        // The store refuses without setting the mode back.
        EXPECT_EQ(st.st_mode & 0777, c.file) << "left as it is";
    }
    ASSERT_EQ(::chmod(Key().c_str(), 0600), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(Store().Get("k"), "v");

    // No key yet, in a folder others may write: none is made there.
    std::filesystem::remove(Key());
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_THROW(Store().Set("k3", "v3"), util::Error);
    EXPECT_FALSE(std::filesystem::exists(Key()));
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

    // Another user's key file (only root can make one here).
    Store().Set("k4", "v4");
    // chown to another owner works only as root, so other users skip this check.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(Key().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(Store().Get("k4"));
        EXPECT_THROW(Store().Set("k5", "v5"), util::Error);
    }
}

TEST_F(FileSecretStoreTest, RacingFirstUsesEndWithOneKey) {
    constexpr int kThreads = 8;
    std::vector<std::string> keys(kThreads);
    std::vector<std::thread> threads;
    // Eight threads ask for the key at once with none on disk; each must get the bytes that end up
    // in the file, so only one creation takes effect.
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const auto key = KeyFile::ReadOrCreate(Key());
            keys[static_cast<std::size_t>(i)].assign(key.Bytes.begin(), key.Bytes.end());
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const std::string on_disk = ReadFile(Key());
    for (const auto& k : keys) {
        EXPECT_EQ(k, on_disk);
    }
}

TEST(KeyFileTest, DefaultPathFollowsXdgDataHome) {
    // XDG_DATA_HOME is saved and put back at the end, since the environment is shared by every
    // test in the process.
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = saved_xdg ? std::optional<std::string>(saved_xdg) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/some/data", 1);
    // An absolute XDG_DATA_HOME is used as it stands, with dorvane-keys/master.key added.
    EXPECT_EQ(KeyFile::DefaultPath(), "/some/data/dorvane-keys/master.key");
    // The fallback under HOME is checked only when HOME is set and not empty.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        ::setenv("XDG_DATA_HOME", "relative/data", 1); // not absolute: ignored
        EXPECT_EQ(KeyFile::DefaultPath(),
                  std::filesystem::path(home) / ".local/share/dorvane-keys/master.key");
    }
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}
