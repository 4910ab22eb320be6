// Opening a session reads its secrets on the thread pool: a keyring that
// prompts or hangs (here a secret store that takes 400 ms per read) leaves
// the UI thread free, and the read happens off it.

#include "core/logging/app_log.hpp"
#include "core/secrets/i_secret_store.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/main_window_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/support/test_support.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace dorvane::desktop;
using namespace dorvane::desktop::viewmodels;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
namespace core = dorvane::core;

namespace {

class SlowSecretStore final : public core::secrets::ISecretStore {
public:
    std::optional<std::string> Get(const std::string&) override {
        {
            std::lock_guard lock(mutex_);
            threads_.push_back(QThread::currentThread());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return std::nullopt;
    }
    void Set(const std::string&, const std::optional<std::string>&) override {}
    void Remove(const std::string&) override {}
    std::string BackendName() const override { return "slow"; }

    std::vector<QThread*> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::vector<QThread*> threads_;
};

} // namespace

TEST(MainWindowSecretsThreadTest, ASlowSecretStoreDoesNotHoldTheUiThread) {
    localization::Loc::Initialize(QStringLiteral("en"));
    TempDir dir;
    dorvane::tests::WriteFile(dir / "a.db", "");
    auto secrets = std::make_shared<SlowSecretStore>();
    auto store = std::make_shared<core::connections::ConnectionStore>(dir / "connections.json", secrets);
    auto profile = std::make_shared<core::connections::ConnectionProfile>();
    profile->Kind = core::connections::DbKind::Sqlite;
    profile->FilePath = (dir / "a.db").string();
    profile->Name = "a";
    store->Upsert(profile);
    auto host = std::make_shared<AppHost>(core::settings::AppSettings{}, dir / "settings.json", store,
                                          std::make_shared<core::query::QueryHistoryStore>(dir / "h.json"),
                                          core::logging::AppLog::Factory()->CreateLogger("test"), "slow");
    auto vm = std::make_shared<MainWindowViewModel>(host, std::make_shared<dorvane::tests::FakeUiServices>());
    auto node = std::dynamic_pointer_cast<ConnectionNodeViewModel>(vm->Roots()[0]->Children()[0]);

    // Ticks of the UI thread's event loop while the session opens.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    const auto started = std::chrono::steady_clock::now();
    auto session = syncWait(vm->OpenSessionAsync(*node, std::stop_token()));
    const auto took = std::chrono::steady_clock::now() - started;
    timer.stop();

    ASSERT_TRUE(session);
    const auto threads = secrets->Threads();
    ASSERT_EQ(threads.size(), 3u) << "password, SSH password, passphrase";
    for (QThread* thread : threads) {
        EXPECT_NE(thread, QCoreApplication::instance()->thread()) << "a secret read on the UI thread";
    }
    ASSERT_GE(took, std::chrono::milliseconds(1200));
    // 1.2 s of reads at one tick per 20 ms: far more than a handful, had the
    // reads held the loop.
    EXPECT_GT(ticks, 20);
}
