// The file-table engine as the rest of the program meets it: registered,
// opened by a session, listed by its provider and queried by the executor.
#include "core/data/db_session.hpp"
#include "core/util/errors.hpp"
#include "core/data/provider_registry.hpp"
#include "core/query/query_executor.hpp"
#include "providers/extra_providers.hpp"
#include "providers/file_tables/file_tables_connection.hpp"
#include "tests/providers/file_tables/file_tables_test_support.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::core::data::DbObjectInfo;
using dorvane::core::data::DbObjectType;
using dorvane::core::data::DbSession;
using dorvane::core::data::ProviderRegistry;
using dorvane::core::query::QueryExecutor;
using dorvane::tests::TempDir;
using dorvane::tests::WriteFile;
using dorvane::tests::WriteWorkbook;
using Strings = std::vector<std::string>;

namespace {

// A file-table profile on the given path. Host and options carry values the engine has no use for,
// so each test runs with them present; the connection string checked below stays the in-memory one
// regardless.
std::shared_ptr<ConnectionProfile> Profile(const std::filesystem::path& source) {
    auto profile = std::make_shared<ConnectionProfile>();
    profile->Kind = DbKind::FileTables;
    profile->FilePath = source.string();
    profile->Host = "ignored.example";
    profile->Options = "Mode=ReadOnly;Cache=Shared"; // ignored as well
    return profile;
}

// Registering makes the file-table kind available with the traits of a file engine: file based,
// with no SSH, no editing and port 0.
TEST(FileTablesSessionTest, RegisteredAsAFileEngineWithoutEditing) {
    dorvane::providers::ExtraProviders::RegisterAll();
    ASSERT_TRUE(ProviderRegistry::IsAvailable(DbKind::FileTables));
    const auto provider = ProviderRegistry::Get(DbKind::FileTables);
    EXPECT_EQ(provider->DisplayName(), "CSV / Excel files");
    EXPECT_TRUE(provider->IsFileBased());
    EXPECT_FALSE(provider->SupportsSsh());
    EXPECT_FALSE(provider->SupportsEditing());
    EXPECT_EQ(provider->DefaultPort(), 0);
    // Quotes inside the name are doubled and the whole name is quoted, so my "t" becomes "my
    // ""t""", followed by LIMIT and the row count.
    EXPECT_EQ(provider->SelectTopSql(DbObjectInfo{std::nullopt, "my \"t\"", std::nullopt, DbObjectType::Table}, 5),
              "SELECT * FROM \"my \"\"t\"\"\" LIMIT 5");
    // The password, host and port given here do not show up in the connection: only the profile's
    // file path does, and nothing is loaded until the connection is opened.
    const auto connection = provider->CreateConnection(*Profile("/x/y.csv"), "secret", "host", 1);
    const auto* tables = dynamic_cast<const dorvane::providers::FileTablesConnection*>(connection.get());
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(tables->SourcePath(), "/x/y.csv");
    EXPECT_FALSE(tables->Loaded());
    // The tables live in an in-memory SQLite database, whatever the profile carries.
    EXPECT_EQ(connection->ConnectionString(), "Data Source=:memory:");
}

TEST(FileTablesSessionTest, ASessionOnAFolderListsAndQueriesItsTables) {
    dorvane::providers::ExtraProviders::RegisterAll();
    TempDir dir;
    // The second row's empty score becomes null, and the column types checked below (INTEGER,
    // TEXT, REAL) come from the values.
    WriteFile(dir / "people.csv", "id,name,score\n1,Ann,2.5\n2,Bo,\n");
    // A sheet becomes a table named by the file stem and the sheet name, here book_Sheet.
    WriteWorkbook(dir / "book.xlsx", {{"Sheet", {{"k", "v"}, {"a", "1"}}}});
    const auto session = DbSession::OpenAsync(Profile(dir.Path()), std::nullopt, {});
    const auto& provider = *session->Provider();
    const auto connection = session->Connection();

    Strings tables;
    for (const auto& t : provider.GetObjectsAsync(*connection, DbObjectType::Table, {})) {
        tables.push_back(t.QualifiedName());
    }
    // Both files of the folder appear as tables, in this order.
    EXPECT_EQ(tables, (Strings{"book_Sheet", "people"}));
    EXPECT_TRUE(provider.GetObjectsAsync(*connection, DbObjectType::Routine, {}).empty());
    Strings columns;
    for (const auto& c : provider.GetColumnsAsync(*connection, {std::nullopt, "people", std::nullopt,
                                                                DbObjectType::Table}, {})) {
        columns.push_back(c.Name + " " + c.Detail.value_or("?"));
    }
    // Detail carries the column's type; "?" would show that it is missing.
    EXPECT_EQ(columns, (Strings{"id INTEGER", "name TEXT", "score REAL"}));

    // Two statements give two results, one per statement and in order; the second adds 1 to the
    // sheet's text "1" and gets 2.
    const auto results = QueryExecutor::ExecuteAsync(
        *session, "select name, score from people order by id; select v + 1 from book_Sheet", 100, 30, {});
    ASSERT_EQ(results.size(), 2u);
    ASSERT_FALSE(results[0].Error) << *results[0].Error;
    ASSERT_EQ(results[0].Rows.size(), 2u);
    EXPECT_EQ(results[0].Rows[0][0].ToString(), "Ann");
    EXPECT_EQ(results[0].Rows[0][1].ToString(), "2.5");
    EXPECT_TRUE(results[0].Rows[1][1].IsNull());
    EXPECT_EQ(results[1].Rows.at(0)[0].ToString(), "2");
}

// A load error is not put off until the first query: OpenAsync throws the reader's
// InvalidDataError, and its message names the file.
TEST(FileTablesSessionTest, AFailedLoadFailsTheOpen) {
    dorvane::providers::ExtraProviders::RegisterAll();
    TempDir dir;
    WriteFile(dir / "fake.xlsx", "not a zip");
    try {
        DbSession::OpenAsync(Profile(dir / "fake.xlsx"), std::nullopt, {});
        // Reached only when the open returns normally.
        ADD_FAILURE() << "the open did not fail";
    } catch (const dorvane::core::util::InvalidDataError& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "fake.xlsx").string()), std::string::npos) << e.what();
    }
}

} // namespace
