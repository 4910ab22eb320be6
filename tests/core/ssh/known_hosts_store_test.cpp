#include "core/ssh/known_hosts_store.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace util = dorvane::core::util;
using dorvane::core::ssh::HostKeyPrompt;
using dorvane::core::ssh::HostKeyStatus;
using dorvane::core::ssh::KnownHostEntry;
using dorvane::core::ssh::KnownHostsStore;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;

namespace {

util::DateTime Utc(int y, int mo, int d, int h, int mi, int s, std::int64_t fraction = 0) {
    return util::DateTime::FromCivil({y, mo, d, h, mi, s, fraction}, util::DateTimeKind::Utc);
}

KnownHostsStore::Clock FixedClock(util::DateTime t) {
    return [t] { return t; };
}

// Lines joined as the store writes them.
std::string Crlf(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* line : lines) {
        if (!out.empty()) {
            out += "\r\n";
        }
        out += line;
    }
    return out;
}

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A prompt that records what it was asked and answers as told.
struct Prompter {
    bool answer = false;
    std::vector<HostKeyPrompt> asked;
    KnownHostsStore::PromptCallback Callback() {
        return [this](const HostKeyPrompt& p) {
            asked.push_back(p);
            return answer;
        };
    }
};

constexpr const char* kEd = "AAAAC3NzaC1lZDI1NTE5AAAAIOv5kUMmdeq7zdV3KrMo1fDxkqNDyY8Z5H6N1Gh9k4Xq";

} // namespace

TEST(KnownHostsStoreTest, NormalizeFingerprint) {
    const struct {
        std::optional<std::string> in;
        std::string out;
    } cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {" \t ", ""},
        {"SHA256:abc", "SHA256:abc"},
        {"sha256:abc==", "SHA256:abc"},
        {"  abc=  ", "SHA256:abc"},
        {"ShA256:x+/y=", "SHA256:x+/y"},
        {"SHA256:", "SHA256:"},
        {"SHA256", "SHA256:SHA256"},            // too short to be the prefix
        {"MD5:ab:cd", "SHA256:MD5:ab:cd"},      // other hashes are not recognised
        {"SHA256:SHA256:x", "SHA256:SHA256:x"}, // one prefix only
        {"ab=c=", "SHA256:ab=c"},               // only trailing padding goes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KnownHostsStore::NormalizeFingerprint(c.in), c.out) << c.in.value_or("(null)");
    }
    EXPECT_EQ(KnownHostsStore::Key(std::nullopt), "");
    EXPECT_EQ(KnownHostsStore::Key("  DbHost.Example \t"), "dbhost.example");
}

TEST(KnownHostsStoreTest, CheckComparesHostPortTypeAndExactFingerprint) {
    TempDir dir;
    const fs::path file = dir / "known_hosts.json";
    // Written by hand: the host is not in its compared form, types differ in case.
    WriteFile(file, R"([
      {"Host": "DbHost", "Port": 22, "KeyType": "SSH-ED25519", "Fingerprint": "SHA256:abcDEF", "AddedUtc": "2025-01-01T00:00:00Z"},
      {"Host": "other", "Port": 2200, "KeyType": "ssh-rsa", "Fingerprint": "SHA256:rsa1", "AddedUtc": "2025-01-01T00:00:00Z"}
    ])");
    KnownHostsStore store(file);
    store.Load();

    const struct {
        const char* host;
        int port;
        const char* type;
        const char* fingerprint;
        HostKeyStatus status;
        std::optional<std::string> existing;
    } cases[] = {
        {" dbhost ", 22, "ssh-ed25519", "abcDEF", HostKeyStatus::Trusted, "SHA256:abcDEF"},
        {"DBHOST", 22, "ssh-ed25519", "sha256:abcDEF==", HostKeyStatus::Trusted, "SHA256:abcDEF"},
        {"dbhost", 2222, "ssh-ed25519", "abcDEF", HostKeyStatus::Unknown, std::nullopt},
        {"dbhost", 22, "ssh-ed25519", "abcdef", HostKeyStatus::Changed,
         "SHA256:abcDEF"}, // base64 is case-sensitive
        {"dbhost", 22, "ssh-ed25519", "xyz", HostKeyStatus::Changed, "SHA256:abcDEF"},
        {"dbhost", 22, "ssh-rsa", "abcDEF", HostKeyStatus::Changed, "SSH-ED25519 SHA256:abcDEF"},
        {"other", 2200, "ecdsa-sha2-nistp256", "e", HostKeyStatus::Changed, "ssh-rsa SHA256:rsa1"},
        {"nowhere", 22, "ssh-ed25519", "abcDEF", HostKeyStatus::Unknown, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string> existing = "stale";
        EXPECT_EQ(store.Check(c.host, c.port, c.type, c.fingerprint, existing), c.status)
            << c.host << ":" << c.port << " " << c.type << " " << c.fingerprint;
        EXPECT_EQ(existing, c.existing) << c.host << ":" << c.port << " " << c.type;
    }
    EXPECT_TRUE(store.Find(" DBHOST", 22, "ssh-ed25519").has_value());
    EXPECT_EQ(store.RecordedKeyType("dbhost ", 22), "SSH-ED25519");
    EXPECT_EQ(store.RecordedKeyType("dbhost", 23), std::nullopt);
}

TEST(KnownHostsStoreTest, TrustKeepsOneKeyPerHostAndPort) {
    TempDir dir;
    KnownHostsStore store(dir / "known_hosts.json", FixedClock(Utc(2025, 3, 1, 8, 15, 30)));
    store.Trust("DbHost", 22, "ssh-rsa", "rsa=");
    store.Trust("dbhost", 2222, "ssh-rsa", "keep");
    store.Trust(" DBHOST ", 22, "ssh-ed25519", "SHA256:ed");

    const auto entries = store.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Port, 2222);
    EXPECT_EQ(entries[1].Host, "dbhost");
    EXPECT_EQ(entries[1].Port, 22);
    EXPECT_EQ(entries[1].KeyType, "ssh-ed25519");
    EXPECT_EQ(entries[1].Fingerprint, "SHA256:ed");
    EXPECT_EQ(entries[1].AddedUtc, Utc(2025, 3, 1, 8, 15, 30));
}

TEST(KnownHostsStoreTest, SavedFileHasTheExactLayout) {
    TempDir dir;
    const fs::path file = dir / "data" / "known_hosts.json";
    util::DateTime now = Utc(2025, 3, 1, 8, 15, 30, 1234567);
    KnownHostsStore store(file, [&now] { return now; });
    store.Save();
    EXPECT_EQ(ReadFile(file), "[]");

    store.Trust(" DbHost ", 22, "ssh-ed25519", "sha256:AbC+/=");
    now = Utc(2025, 3, 1, 8, 15, 30);
    store.Trust("10.0.0.5", 2222, "ssh-rsa", "SHA256:q1");
    store.Save();
    EXPECT_EQ(ReadFile(file), Crlf({
                                  "[",
                                  "  {",
                                  "    \"Host\": \"dbhost\",",
                                  "    \"Port\": 22,",
                                  "    \"KeyType\": \"ssh-ed25519\",",
                                  "    \"Fingerprint\": \"SHA256:AbC+/\",",
                                  "    \"AddedUtc\": \"2025-03-01T08:15:30.1234567Z\"",
                                  "  },",
                                  "  {",
                                  "    \"Host\": \"10.0.0.5\",",
                                  "    \"Port\": 2222,",
                                  "    \"KeyType\": \"ssh-rsa\",",
                                  "    \"Fingerprint\": \"SHA256:q1\",",
                                  "    \"AddedUtc\": \"2025-03-01T08:15:30Z\"",
                                  "  }",
                                  "]",
                              }));
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_FALSE(fs::exists(dir / "data" / "known_hosts.json.tmp"));

    // What was written reads back the same.
    KnownHostsStore again(file);
    again.Load();
    const auto entries = again.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].AddedUtc, Utc(2025, 3, 1, 8, 15, 30, 1234567));
    EXPECT_EQ(entries[0].AddedUtc.Kind, util::DateTimeKind::Utc);
    EXPECT_EQ(entries[1].Fingerprint, "SHA256:q1");
}

TEST(KnownHostsStoreTest, LoadTakesEntriesAsTheyAreAndWritesNulls) {
    TempDir dir;
    const fs::path file = dir / "known_hosts.json";
    WriteFile(file, "\xEF\xBB\xBF"
                    R"([
      null,
      {"host": "  Mixed.Case ", "PORT": 2022, "keytype": null, "Comment": {"any": [1, 2]}, "fingerprint": "SHA256:x"},
      {"Host": "", "Port": 22, "KeyType": "ssh-rsa", "Fingerprint": "SHA256:dropped"},
      {"Port": 22, "KeyType": "ssh-rsa", "Fingerprint": "SHA256:no-host"},
      {"Host": "bare"}
    ])");
    KnownHostsStore store(file);
    store.Load();
    ASSERT_EQ(store.Entries().size(), 2u);
    store.Save();
    EXPECT_EQ(ReadFile(file), Crlf({
                                  "[",
                                  "  {",
                                  "    \"Host\": \"  Mixed.Case \",",
                                  "    \"Port\": 2022,",
                                  "    \"KeyType\": null,",
                                  "    \"Fingerprint\": \"SHA256:x\",",
                                  "    \"AddedUtc\": \"0001-01-01T00:00:00\"",
                                  "  },",
                                  "  {",
                                  "    \"Host\": \"bare\",",
                                  "    \"Port\": 0,",
                                  "    \"KeyType\": null,",
                                  "    \"Fingerprint\": null,",
                                  "    \"AddedUtc\": \"0001-01-01T00:00:00\"",
                                  "  }",
                                  "]",
                              }));
}

TEST(KnownHostsStoreTest, MissingOrNullFileIsEmptyAndBadFilesFailClosed) {
    TempDir dir;
    const fs::path file = dir / "known_hosts.json";
    {
        KnownHostsStore store(file);
        store.Load();
        EXPECT_TRUE(store.Entries().empty());
        EXPECT_FALSE(fs::exists(file));
        WriteFile(file, "null");
        store.Load();
        EXPECT_TRUE(store.Entries().empty());
    }
    const char* bad[] = {
        "[{\"Host\": \"h\", \"Port\": 22,",                 // cut short
        "{\"Host\": \"h\"}",                                // not a list
        "[\"h\"]",                                          // not an object
        "[{\"Host\": \"h\", \"Port\": null}]",              // a number cannot be null
        "[{\"Host\": \"h\", \"Port\": \"22\"}]",            // nor a text
        "[{\"Host\": \"h\", \"AddedUtc\": \"yesterday\"}]", // not a date
        "[{\"Host\": 5}]",
        "[] // comments are not part of the format",
    };
    for (const char* text : bad) {
        // A good entry first: nothing of a broken file may be trusted.
        KnownHostsStore store(file);
        WriteFile(
            file,
            "[{\"Host\": \"h\", \"Port\": 22, \"KeyType\": \"ssh-rsa\", \"Fingerprint\": \"SHA256:k\"}]");
        store.Load();
        ASSERT_EQ(store.Entries().size(), 1u);
        WriteFile(file, text);
        try {
            store.Load();
            ADD_FAILURE() << "loaded: " << text;
        } catch (const util::JsonError& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
        EXPECT_TRUE(store.Entries().empty()) << text;
    }
    // A folder where the file should be is a file-system error, not an empty list.
    fs::remove(file);
    fs::create_directory(file);
    KnownHostsStore store(file);
    EXPECT_THROW(store.Load(), util::IoError);
}

TEST(KnownHostsStoreTest, VerifyAsksOnlyForUntrustedKeysAndSavesOnlyAYes) {
    TempDir dir;
    const fs::path file = dir / "known_hosts.json";
    KnownHostsStore store(file, FixedClock(Utc(2025, 3, 1, 0, 0, 0)));

    // No one to ask: refused, nothing written.
    EXPECT_FALSE(store.Verify("DbHost", 22, "ssh-ed25519", kEd, nullptr));
    EXPECT_FALSE(fs::exists(file));

    // "No" leaves no trace, so the next connect asks again.
    Prompter no;
    EXPECT_FALSE(store.Verify("DbHost", 22, "ssh-ed25519", kEd, no.Callback()));
    EXPECT_FALSE(store.Verify("DbHost", 22, "ssh-ed25519", kEd, no.Callback()));
    ASSERT_EQ(no.asked.size(), 2u);
    EXPECT_EQ(no.asked[0].Host, "DbHost");
    EXPECT_EQ(no.asked[0].Port, 22);
    EXPECT_EQ(no.asked[0].KeyType, "ssh-ed25519");
    EXPECT_EQ(no.asked[0].Fingerprint, std::string("SHA256:") + kEd);
    EXPECT_EQ(no.asked[0].Status, HostKeyStatus::Unknown);
    EXPECT_EQ(no.asked[0].Existing, std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(store.Entries().empty());

    // "Yes" is saved at once; the same key is then trusted without a question.
    Prompter yes{true, {}};
    EXPECT_TRUE(store.Verify("DbHost", 22, "ssh-ed25519", kEd, yes.Callback()));
    EXPECT_TRUE(
        store.Verify(" dbhost", 22, "ssh-ed25519", std::string("SHA256:") + kEd + "=", yes.Callback()));
    EXPECT_EQ(yes.asked.size(), 1u);
    KnownHostsStore reread(file);
    reread.Load();
    ASSERT_EQ(reread.Entries().size(), 1u);
    EXPECT_EQ(reread.Entries()[0].Host, "dbhost");

    // A key of another type is a changed key; declining keeps the file byte for byte.
    const std::string before = ReadFile(file);
    EXPECT_FALSE(store.Verify("dbhost", 22, "ssh-rsa", "rsakey", no.Callback()));
    ASSERT_EQ(no.asked.size(), 3u);
    EXPECT_EQ(no.asked[2].Status, HostKeyStatus::Changed);
    EXPECT_EQ(no.asked[2].Existing, std::string("ssh-ed25519 SHA256:") + kEd);
    EXPECT_EQ(ReadFile(file), before);

    // Accepting it leaves only the new key for that host and port.
    EXPECT_TRUE(store.Verify("dbhost", 22, "ssh-rsa", "rsakey", yes.Callback()));
    reread.Load();
    ASSERT_EQ(reread.Entries().size(), 1u);
    EXPECT_EQ(reread.Entries()[0].KeyType, "ssh-rsa");
    EXPECT_EQ(reread.Entries()[0].Fingerprint, "SHA256:rsakey");
}

TEST(KnownHostsStoreTest, VerifyPassesOnPromptAndSaveFailures) {
    TempDir dir;
    const fs::path file = dir / "known_hosts.json";
    KnownHostsStore store(file);
    auto failing = [](const HostKeyPrompt&) -> bool { throw util::InvalidOperationError("no window"); };
    EXPECT_THROW(store.Verify("h", 22, "ssh-ed25519", "k", failing), util::InvalidOperationError);
    EXPECT_TRUE(store.Entries().empty());

    // The file cannot be written (a folder in its place): the yes fails, the
    // key stays trusted in memory only, and the folder is not touched.
    fs::create_directory(file);
    auto yes = [](const HostKeyPrompt&) { return true; };
    EXPECT_THROW(store.Verify("h", 22, "ssh-ed25519", "k", yes), util::Error);
    EXPECT_TRUE(fs::is_directory(file));
    std::optional<std::string> existing;
    EXPECT_EQ(store.Check("h", 22, "ssh-ed25519", "k", existing), HostKeyStatus::Trusted);
}

TEST(KnownHostsStoreTest, PromptRunsOutsideTheLock) {
    TempDir dir;
    KnownHostsStore store(dir / "known_hosts.json");
    store.Trust("known", 22, "ssh-ed25519", "k");
    // While one connect waits for the user, another can check its key.
    bool other_checked = false;
    auto prompt = [&](const HostKeyPrompt&) {
        std::thread other([&] {
            std::optional<std::string> existing;
            other_checked = store.Check("known", 22, "ssh-ed25519", "k", existing) == HostKeyStatus::Trusted;
        });
        other.join();
        return false;
    };
    EXPECT_FALSE(store.Verify("new", 22, "ssh-ed25519", "n", prompt));
    EXPECT_TRUE(other_checked);
}

TEST(KnownHostsStoreTest, ConcurrentAcceptsAllReachTheFile) {
    // Connects that open together answer and save together; whatever the
    // order of their writes, the file ends with every accepted key.
    TempDir dir;
    constexpr int kThreads = 6;
    for (int round = 0; round < 25; ++round) {
        const fs::path file = dir / ("known_hosts_" + std::to_string(round) + ".json");
        KnownHostsStore store(file);
        auto yes = [](const HostKeyPrompt&) { return true; };
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&store, &yes, i] {
                store.Verify("host" + std::to_string(i), 22, "ssh-ed25519", "k" + std::to_string(i), yes);
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        KnownHostsStore reread(file);
        reread.Load();
        ASSERT_EQ(reread.Entries().size(), static_cast<std::size_t>(kThreads)) << "round " << round << ":\n"
                                                                               << ReadFile(file);
        EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    }
}

TEST(KnownHostsStoreTest, OpenDefaultReadsTheDataFolder) {
    TempDir dir;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    WriteFile(dir / "Dorvane" / "known_hosts.json", R"([{"Host": "h", "Port": 22}])");
    const auto store = KnownHostsStore::OpenDefault();
    EXPECT_EQ(store->Path(), dir / "Dorvane" / "known_hosts.json");
    EXPECT_EQ(store->Entries().size(), 1u);
    if (restore) {
        ::setenv("XDG_CONFIG_HOME", restore->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}
