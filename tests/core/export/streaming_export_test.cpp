// The export beside the reading, on real SQLite files: the first result set
// of a script lands in the file only when it was read whole, and every other
// ending leaves the earlier file as it was and nothing else in the folder.

#include "core/data/db_session.hpp"
#include "core/export/result_exporter.hpp"
#include "core/export/streaming_export.hpp"
#include "core/util/errors.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::core::exporting::StreamingExport;
using dorvane::tests::ReadFile;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
namespace data = dorvane::core::data;
namespace fs = std::filesystem;
namespace util = dorvane::core::util;

namespace {

constexpr const char* kEarlier = "earlier export";

class StreamingExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = DbKind::Sqlite;
        profile->FilePath = (dir_ / "shop.db").string();
        session_ = data::DbSession::OpenAsync(profile, std::nullopt, {});
        Run("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
            "INSERT INTO t VALUES (1, 'a', NULL), (2, 'b', 'x, \"y\"'), (3, 'c', 'z')");
    }

    StreamingExport::Outcome Run(const std::string& sql, const std::string& file = "out.csv",
                                 int max_rows = 0, std::stop_token token = {}) {
        return StreamingExport::RunScript(*session_, sql, max_rows, 0, std::move(token), dir_ / file);
    }

    // What is in the folder besides the database.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.Path())) {
            if (entry.path().filename() != "shop.db") {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    std::unique_ptr<data::DbSession> session_;
};

// Which result is written, and when the earlier file must stay.
TEST_F(StreamingExportTest, WritesTheFirstResultSetOnlyWhenItWasReadWhole) {
    const std::string header = "\xEF\xBB\xBFid,name\r\n";
    const struct Case {
        const char* name;
        std::string sql;
        int max_rows;
        bool started;
        std::string file; // empty: the earlier file stays
        std::size_t results;
    } cases[] = {
        {"first of two result sets", "SELECT id, name FROM t ORDER BY id; SELECT 1", 0, true,
         header + "1,a\r\n2,b\r\n3,c\r\n", 2},
        {"after a statement without result set",
         "UPDATE t SET name = 'B' WHERE id = 2; SELECT id, name FROM t", 0, true,
         header + "1,a\r\n2,B\r\n3,c\r\n", 2},
        {"cut at the row limit", "SELECT id, name FROM t ORDER BY id", 2, true, header + "1,a\r\n2,B\r\n", 1},
        {"columns but no rows", "SELECT id, name FROM t WHERE id > 9", 0, true, header, 1},
        {"failing in its third row",
         "SELECT id, CASE WHEN id = 3 THEN abs(-9223372036854775807 - 1) ELSE id END AS name FROM t ORDER BY "
         "id",
         0, true, "", 1},
        {"no result set at all", "CREATE TABLE u (x)", 0, false, "", 1},
        {"a statement refused before its rows", "SELECT nope FROM t", 0, false, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir_ / "out.csv", kEarlier);
        const auto outcome = Run(c.sql, "out.csv", c.max_rows);
        EXPECT_EQ(outcome.Results.size(), c.results);
        EXPECT_EQ(outcome.ExportStarted, c.started);
        EXPECT_EQ(outcome.Exported, !c.file.empty());
        EXPECT_EQ(ReadFile(dir_ / "out.csv"), c.file.empty() ? kEarlier : c.file);
        if (outcome.ExportStarted && c.file.empty()) {
            // The rows were not whole: that is the writer's reason.
            EXPECT_THROW(std::rethrow_exception(outcome.ExportError), util::OperationCanceledError);
        }
        EXPECT_EQ(Files(), std::vector<std::string>{"out.csv"});
    }
}

// The executor hands the rows over in batches of 4096: results one below,
// at and one above a batch (and two) come out as an export of the finished
// result does, byte for byte.
TEST_F(StreamingExportTest, RowsAtTheBatchEdgesAreAllWritten) {
    for (const int rows : {4095, 4096, 4097, 8193}) {
        SCOPED_TRACE(rows);
        const std::string sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                                std::to_string(rows) + ") SELECT x, x * 0.5, 'r' || x, NULL FROM c";
        const auto outcome = Run(sql);
        ASSERT_TRUE(outcome.Exported);
        const auto& result = outcome.Results.at(0);
        ASSERT_EQ(result.Rows.size(), static_cast<std::size_t>(rows));
        const fs::path expected = dir_ / "expected.csv";
        dorvane::core::exporting::ResultExporter::Export(
            {result.Columns, result.Rows}, expected, dorvane::core::exporting::ExportFormat::Csv, "exported");
        EXPECT_EQ(ReadFile(dir_ / "out.csv"), ReadFile(expected));
        fs::remove(expected);
    }
}

// A file that cannot be written spoils the export, not the run.
TEST_F(StreamingExportTest, AnUnwritableFileKeepsTheResults) {
    const auto outcome = Run("SELECT id FROM t", "missing/out.csv");
    ASSERT_EQ(outcome.Results.size(), 1u);
    EXPECT_EQ(outcome.Results[0].Rows.size(), 3u);
    EXPECT_TRUE(outcome.ExportStarted);
    EXPECT_FALSE(outcome.Exported);
    EXPECT_THROW(std::rethrow_exception(outcome.ExportError), util::IoError);
    EXPECT_TRUE(Files().empty());
}

// A cancel during the reading propagates and leaves no file behind.
TEST_F(StreamingExportTest, ACancelledRunLeavesTheEarlierFile) {
    WriteFile(dir_ / "out.csv", kEarlier);
    std::stop_source stop;
    std::thread canceller([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    EXPECT_THROW(Run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x, 'row' FROM c",
                     "out.csv", 0, stop.get_token()),
                 util::OperationCanceledError);
    canceller.join();
    EXPECT_EQ(ReadFile(dir_ / "out.csv"), kEarlier);
    EXPECT_EQ(Files(), std::vector<std::string>{"out.csv"});
}

} // namespace
