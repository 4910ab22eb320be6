/*
 * Exercises ConnectionStore under concurrency. The first test runs every store operation that
 * reaches the secret store against a fake that is linked to the store; per its assertion message,
 * the fake's timeout count records calls made while the store's lock was held. The second test
 * races Upserts from several threads. It then requires that no save threw and that the file parses
 * with every profile in it.
 */
#include "core/connections/connection_store.hpp"
#include "core/json/core_json_context.hpp"
#include "tests/core/connections/store_fixture.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace dorvane::core::connections;
using dorvane::tests::FakeSecretStore;
using dorvane::tests::NewProfile;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
namespace json = dorvane::core::json;

TEST(ConnectionStoreLockTest, NoSecretStoreCallIsMadeUnderTheStoreLock) {
    TempDir dir;
    auto secrets = std::make_shared<FakeSecretStore>();
    ConnectionStore store(dir / "connections.json", secrets);
    // Links the fake to this store so each secret-store call can check the store's lock.
    secrets->watched = &store;

    auto p = NewProfile("p");
    // The following calls cover upsert with all three secrets, an edit turning "Save password"
    // off, a read, export with secrets, import, and deletes of a present and a missing id.
    store.Upsert(p, ConnectionSecrets{"pw", "ssh", "phrase"});
    auto q = p->Clone();
    q->SavePassword = false;
    store.Upsert(q, ConnectionSecrets{"pw", std::nullopt, std::nullopt});
    store.GetSecrets(*p->Id);
    store.Export(dir / "export.json", store.Items(), true);
    store.Import(dir / "export.json");
    store.Delete(*p->Id);
    store.Delete("no such id");
    // The counters are read only after JoinAll returns.
    secrets->JoinAll();

    // A lower bound, not an exact count: it only proves the sequence reached the secret store at
    // all.
    EXPECT_GE(secrets->calls.load(), 20);
    EXPECT_EQ(secrets->timeouts.load(), 0)
        << "calls into the secret store made while the store's lock was held";
}

// Four threads with 25 distinct names each give 100 profiles; any exception in a thread counts as
// a failure rather than ending the test.
TEST(ConnectionStoreLockTest, RacingUpsertsLeaveAWholeFileWithEveryProfile) {
    TempDir dir;
    auto secrets = std::make_shared<FakeSecretStore>();
    ConnectionStore store(dir / "connections.json", secrets);
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                try {
                    store.Upsert(NewProfile("t" + std::to_string(t) + "-" + std::to_string(i)));
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0) << "saves raced on the temporary file";
    const auto saved = json::CoreJsonContext::Default().ListConnectionProfile.Deserialize(
        ReadFile(dir / "connections.json"));
    ASSERT_TRUE(saved);
    // All 100 must be in the final file; a save that wrote an older snapshot of the list would
    // drop some.
    EXPECT_EQ(saved->size(), static_cast<std::size_t>(kThreads * kEach))
        << "the last save holds every profile";
}
