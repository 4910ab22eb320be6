#pragma once
// The headless query document tests' fixture: a document on a real SQLite
// file holding table t (id, name, note) with three rows, and the helpers
// its tests share.

#include "core/connections/connection_profile.hpp"
#include "core/data/db_session.hpp"
#include "core/query/query_executor.hpp"
#include "core/query/query_history_item.hpp"
#include "tests/desktop/support/sync_wait.hpp"
#include "tests/desktop/viewmodels/query_document_support.hpp"

#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dorvane::tests {

// Never ends on its own; only an interrupt stops it.
inline constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

class QueryDocumentTest : public testing::Test {
protected:
    using QueryDocumentViewModel = desktop::viewmodels::QueryDocumentViewModel;

    QueryDocumentTest() {
        profile_->Kind = core::connections::DbKind::Sqlite;
        profile_->Name = "shop";
        profile_->FilePath = file_.string();
        Sql("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
            "INSERT INTO t VALUES (1, 'a', NULL), (2, 'b', 'x'), (3, 'c', 'y')");
        rig_ = std::make_unique<DocumentRig>(profile_, std::nullopt, dir_ / "data");
    }

    // Runs a script on a connection of its own, as another program would.
    std::vector<core::query::QueryResult> Sql(const std::string& script) {
        auto session = core::data::DbSession::OpenAsync(profile_, std::nullopt, {});
        return core::query::QueryExecutor::ExecuteAsync(*session, script, 0, 0, {});
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        const auto results = Sql("SELECT name FROM t ORDER BY id");
        for (const auto& row : results[0].Rows) {
            names.push_back(row[0].IsNull() ? "<null>" : row[0].Get<std::string>());
        }
        return names;
    }

    QueryDocumentViewModel& Doc() { return *rig_->document; }
    void Run(const QString& sql) { syncWait(Doc().ExecuteAsync(sql), 20000); }
    QStringList Lines() { return Doc().Messages().split(QStringLiteral("\r\n")); }
    std::vector<core::query::QueryHistoryItem> History() { return rig_->host->History->Items(); }

    TempDir dir_;
    std::filesystem::path file_ = dir_ / "shop.db";
    std::shared_ptr<core::connections::ConnectionProfile> profile_ =
        std::make_shared<core::connections::ConnectionProfile>();
    std::unique_ptr<DocumentRig> rig_;
};

// How often a signal without arguments fires from now on.
template <class Signal>
std::shared_ptr<int> Count(desktop::viewmodels::QueryDocumentViewModel& doc, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(&doc, signal, &doc, [count] { ++*count; });
    return count;
}

// "<n> rows in <ms> ms" and its siblings, with the time left open.
inline QRegularExpression Line(const QString& pattern) {
    return QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$"));
}

} // namespace dorvane::tests
