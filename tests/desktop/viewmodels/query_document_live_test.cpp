// The query document on the private PostgreSQL server: Cancel reaches the
// server, and closing the document during a statement cancels and waits.

#include "tests/core/data/live_servers.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/query_document_support.hpp"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstring>

using namespace dorvane::desktop::viewmodels;
using dorvane::tests::syncWait;
using dorvane::tests::TempDir;
using dorvane::tests::waitUntil;

namespace {

// Far longer than the waits below: only a server-side cancel ends it in time.
constexpr const char* kSleep = "SELECT pg_sleep(120)";

class QueryDocumentPostgresTest : public testing::Test {
protected:
    QueryDocumentPostgresTest()
        : rig_(dorvane::tests::live::PostgresProfile(), dorvane::tests::live::PostgresSecrets(), dir_ / "data") {}

    QueryDocumentViewModel& Doc() { return *rig_.document; }

    TempDir dir_;
    dorvane::tests::DocumentRig rig_;
};

TEST_F(QueryDocumentPostgresTest, CancelStopsTheStatementOnTheServerAndTheSessionGoesOn) {
    auto run = Doc().ExecuteAsync(QString::fromUtf8(kSleep));
    ASSERT_TRUE(Doc().IsRunning());
    // The session opens and the statement reaches the server.
    waitUntil([] { return false; }, 1000);
    Doc().CancelCommand()->execute();
    syncWait(std::move(run), 30000);

    EXPECT_EQ(Doc().Messages(), QStringLiteral("Query cancelled."));
    EXPECT_FALSE(Doc().IsRunning());
    EXPECT_FALSE(rig_.host->History->Items().front().Succeeded);

    syncWait(Doc().ExecuteAsync(QStringLiteral("SELECT 1 AS one")), 30000);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^1 rows in \\d+ ms$")).match(Doc().Messages()).hasMatch())
        << Doc().Messages().toStdString();
    EXPECT_EQ(rig_.opened->size(), 1u);
    syncWait(Doc().DisposeAsync(), 30000);
}

TEST_F(QueryDocumentPostgresTest, ClosingDuringAStatementCancelsItBeforeTheSessionCloses) {
    syncWait(Doc().ExecuteAsync(QStringLiteral("SELECT 1")), 30000);
    ASSERT_EQ(rig_.opened->size(), 1u);
    const auto session = rig_.opened->front();
    bool open_when_run_ended = false;
    QObject::connect(&Doc(), &QueryDocumentViewModel::propertyChanged, &Doc(), [&](const char* name) {
        if (std::strcmp(name, "IsRunning") == 0 && !Doc().IsRunning()) {
            open_when_run_ended = session->Connection() != nullptr;
        }
    });
    auto run = Doc().ExecuteAsync(QString::fromUtf8(kSleep));
    waitUntil([] { return false; }, 500);
    syncWait(Doc().DisposeAsync(), 30000);

    EXPECT_TRUE(open_when_run_ended);
    EXPECT_EQ(session->Connection(), nullptr);
    EXPECT_EQ(Doc().Messages(), QStringLiteral("Query cancelled."));
    syncWait(std::move(run));
}

} // namespace
