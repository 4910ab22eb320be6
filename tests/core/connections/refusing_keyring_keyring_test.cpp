// The connection store over a desktop keyring in each of its states: no
// default collection, locked, unlocked. Every step runs in a session of its
// own (tests/servers/keyring.sh over one HOME, whose data folder the probe
// uses); headless, the keyring's prompt cannot be shown, so a locked or
// missing keyring refuses. A refusal must leave nothing half-saved.
#include "core/json/core_json_context.hpp"
#include "tests/core/secrets/probe_process.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

using dorvane::tests::Lines;
using dorvane::tests::ReadFile;
using dorvane::tests::RunProcess;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
namespace json = dorvane::core::json;

namespace {

const std::string kKeyring = std::string(DORVANE_SOURCE_DIR) + "/tests/servers/keyring.sh";

// Three 1.x connections, two with a password.
constexpr const char* kCache = R"([
  {"MyLoginInfo":{"$type":"Old.LoginInfo_MySQL, old","Server":"h1","Database":"d1","Username":"u","Pwd":"Pw-cache-1"}},
  {"MyLoginInfo":{"$type":"Old.LoginInfo_PostgreSQL, old","Host":"h2","Username":"u","Pwd":"Pw-cache-2"}},
  {"MyLoginInfo":{"$type":"Old.LoginInfo_Redis, old","Server":"h3"}}
])";

class KeyringSessions {
public:
    KeyringSessions() { std::filesystem::create_directories(Home()); }

    std::filesystem::path Home() const { return dir_ / "home"; }
    std::filesystem::path Folder() const { return Home() / ".config" / "Dorvane"; }
    std::filesystem::path Dir() const { return dir_.Path(); }

    dorvane::tests::ProcessResult Probe(bool locked, const std::string& command, const std::string& arg,
                                        const std::string& input = {}) const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DORVANE_KEYRING_HOME=" + Home().string()};
        if (locked) {
            env.emplace_back("DORVANE_KEYRING_LOCKED=1");
        }
        return RunProcess({kKeyring, DORVANE_SECRET_PROBE, command, arg}, env, input);
    }

    // A file's bytes, or a mark for a missing one.
    std::string Snapshot(const std::string& name) const {
        const auto path = Folder() / name;
        return std::filesystem::exists(path) ? ReadFile(path) : std::string("<missing>");
    }

    std::vector<std::string> ProfileNames() const {
        const auto list =
            json::CoreJsonContext::Default().ListConnectionProfile.Deserialize(ReadFile(Folder() / "connections.json"));
        std::vector<std::string> names;
        for (const auto& p : list.value()) {
            names.push_back(p->Name.value_or(""));
        }
        return names;
    }

private:
    TempDir dir_;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(RefusingKeyringTest, NothingIsHalfSavedAndNoConnectionIsLost) {
    struct State {
        const char* Name;
        bool PasswordStoredBefore; // made unlocked first, then locked
    };
    for (const State state : {State{"no default keyring", false}, State{"locked keyring", true}}) {
        SCOPED_TRACE(state.Name);
        KeyringSessions k;
        // A first profile: with a password while unlocked, or without one
        // (which needs no keyring) when there is no keyring at all.
        const auto first = k.Probe(!state.PasswordStoredBefore, "save", "a1",
                                   state.PasswordStoredBefore ? "Pw-first" : "");
        ASSERT_EQ(first.ExitCode, 0) << first.Out;
        const std::string connections_before = k.Snapshot("connections.json");
        const std::string secrets_before = k.Snapshot("secrets.json");
        EXPECT_EQ(secrets_before == "<missing>", !state.PasswordStoredBefore);

        // A new profile with a password: refused, and nothing changed.
        const auto refused = k.Probe(true, "save", "a2", "Pw-second");
        EXPECT_EQ(refused.ExitCode, 1) << refused.Out;
        EXPECT_TRUE(Contains(refused.Out, "keyring")) << refused.Out;
        EXPECT_FALSE(Contains(refused.Out, "Pw-second")) << "a secret in an error text";
        EXPECT_TRUE(Contains(refused.Out, "profiles=1\n")) << "no profile added in memory\n" << refused.Out;
        EXPECT_EQ(k.Snapshot("connections.json"), connections_before);
        EXPECT_EQ(k.Snapshot("secrets.json"), secrets_before);

        // An export with passwords that cannot read the stored one fails
        // loudly and writes nothing.
        if (state.PasswordStoredBefore) {
            const auto out = k.Dir() / "export.json";
            const auto exported = k.Probe(true, "export", out.string());
            EXPECT_EQ(exported.ExitCode, 1) << exported.Out;
            EXPECT_TRUE(Contains(exported.Out, "passwords cannot be read")) << exported.Out;
            EXPECT_FALSE(std::filesystem::exists(out));
        }

        // The first-start import keeps all three connections, without their
        // passwords, and says why.
        WriteFile(k.Dir() / "conn_cache.json", kCache);
        const auto imported = k.Probe(true, "legacy", (k.Dir() / "conn_cache.json").string());
        EXPECT_EQ(imported.ExitCode, 0) << imported.Out;
        const auto lines = Lines(imported.Out);
        ASSERT_EQ(lines.size(), 3u) << imported.Out;
        EXPECT_EQ(lines[1], "imported=3");
        EXPECT_TRUE(lines[2].starts_with("passwords=not stored: ")) << lines[2];
        EXPECT_TRUE(Contains(lines[2], "keyring")) << lines[2];
        EXPECT_EQ(k.ProfileNames(), (std::vector<std::string>{"probe a1", "MySql - h1/d1", "PostgreSql - h2",
                                                              "Redis - h3"}));
        EXPECT_EQ(k.Snapshot("secrets.json"), secrets_before);
    }
}

TEST(RefusingKeyringTest, AnUnlockedKeyringStoresAndExportsThePasswords) {
    KeyringSessions k;
    ASSERT_EQ(k.Probe(false, "save", "a1", "Pw-first").ExitCode, 0);
    WriteFile(k.Dir() / "conn_cache.json", kCache);
    const auto imported = k.Probe(false, "legacy", (k.Dir() / "conn_cache.json").string());
    EXPECT_EQ(Lines(imported.Out),
              (std::vector<std::string>{"Linux Secret Service", "imported=3", "passwords=stored"}));
    const auto out = k.Dir() / "export.json";
    const auto exported = k.Probe(false, "export", out.string());
    ASSERT_EQ(exported.ExitCode, 0) << exported.Out;
    const std::string text = ReadFile(out);
    for (const char* password : {"Pw-first", "Pw-cache-1", "Pw-cache-2"}) {
        EXPECT_TRUE(Contains(text, password)) << password;
    }
}
