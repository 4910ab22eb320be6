// The connection editor's test and the table designer against the private
// PostgreSQL and MariaDB servers: a table made by the designer, then renamed,
// retyped, dropped and added columns, read back through the provider.

#include "core/query/query_executor.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/connection_editor_view_model.hpp"
#include "desktop/viewmodels/table_designer_view_model.hpp"
#include "tests/core/data/live_servers.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/support/sync_wait.hpp"

#include <gtest/gtest.h>

using namespace dorvane::desktop::viewmodels;
using dorvane::core::connections::ConnectionSecrets;
using dorvane::core::connections::DbKind;
using dorvane::core::connections::ProfilePtr;
using dorvane::core::data::DbObjectInfo;
using dorvane::desktop::localization::Loc;
using dorvane::tests::syncWait;

namespace {

// Bundles what a live server needs. The optional schema is set both on the designer that creates
// the table and on the DbObjectInfo used to read it back. PostgreSQL passes "public"; MariaDB
// passes the profile's database.
struct Engine {
    ProfilePtr profile;
    ConnectionSecrets secrets;
    std::optional<std::string> schema;
};

// Builds a connection node whose session factory opens a DbSession from the node's profile with
// the given stop token. The secrets are captured by value, so the node keeps its own copy after
// the Engine goes away.
std::shared_ptr<ConnectionNodeViewModel> Node(const Engine& engine) {
    return std::make_shared<ConnectionNodeViewModel>(
        engine.profile,
        [secrets = engine.secrets](ConnectionNodeViewModel& node, std::stop_token token)
            -> QCoro::Task<ConnectionNodeViewModel::SessionPtr> {
            co_return dorvane::core::data::DbSession::OpenAsync(node.Profile(), secrets, token);
        });
}

// Each call opens a session of its own, independent of any node, and runs one statement.
// ASSERT_FALSE inside this void helper only leaves Exec; the failure is recorded, but the calling
// code keeps running.
void Exec(const Engine& engine, const std::string& sql) {
    auto session = dorvane::core::data::DbSession::OpenAsync(engine.profile, engine.secrets, {});
    const auto result =
        dorvane::core::query::QueryExecutor::ExecuteOneAsync(*session->Connection(), sql, 0, 60, {});
    ASSERT_FALSE(result.Error.has_value()) << *result.Error;
}

// "name type" of every column the provider lists, in order.
QStringList ColumnsThroughTheProvider(const std::shared_ptr<ConnectionNodeViewModel>& node,
                                      const DbObjectInfo& table) {
    // A fresh designer loaded for the existing table, so the list reflects what the server reports
    // rather than the state of the designer that made the changes.
    auto designer = std::make_shared<TableDesignerViewModel>(node, nullptr, table);
    syncWait(designer->LoadAsync(), 30000);
    // gtest evaluates the streamed message only when the check fails, so Error() is dereferenced
    // only when it holds a value.
    EXPECT_FALSE(designer->Error().has_value()) << designer->Error()->toStdString();
    QStringList columns;
    for (const auto& row : designer->Columns()) {
        columns << row->Name() + u' ' + row->Type();
    }
    return columns;
}

// Creates dz_items with the designer, then renames, retypes, drops and adds
// in one apply; returns the columns read back after each step.
std::pair<QStringList, QStringList> DesignAndAlter(const Engine& engine, const QString& text_type) {
    Loc::Initialize(QStringLiteral("en"));
    // Clears a table left by an earlier run so that the designer's create does not collide with
    // it.
    Exec(engine, "DROP TABLE IF EXISTS dz_items");
    auto node = Node(engine);
    DbObjectInfo table;
    table.Schema = engine.schema;
    table.Name = "dz_items";

    // With no table given, the designer designs a new table. It already holds a first row, the
    // "id" column in the expected results. Each AddColumn appends, so the three added rows sit at
    // indices 1, 2 and 3.
    auto creator = std::make_shared<TableDesignerViewModel>(node, nullptr, std::nullopt);
    creator->SetTableName(QStringLiteral("dz_items"));
    if (engine.schema) {
        creator->SetSchema(QString::fromStdString(*engine.schema));
    }
    creator->AddColumn();
    creator->Columns()[1]->SetName(QStringLiteral("name"));
    creator->Columns()[1]->SetType(QStringLiteral("varchar(40)"));
    creator->AddColumn();
    creator->Columns()[2]->SetName(QStringLiteral("note"));
    creator->Columns()[2]->SetType(text_type);
    creator->AddColumn();
    creator->Columns()[3]->SetName(QStringLiteral("qty"));
    creator->Columns()[3]->SetType(QStringLiteral("int"));
    creator->Columns()[3]->SetDefault(QStringLiteral("1"));
    syncWait(creator->ApplyCommand()->executeAsync(), 30000);
    EXPECT_FALSE(creator->Error().has_value()) << creator->Error()->toStdString();
    EXPECT_TRUE(creator->Applied());
    const QStringList created = ColumnsThroughTheProvider(node, table);

    auto editor = std::make_shared<TableDesignerViewModel>(node, nullptr, table);
    syncWait(editor->LoadAsync(), 30000);
    // Guards the indexing below. Returning an empty altered list makes the test's comparison fail
    // visibly instead of reading out of range.
    EXPECT_EQ(editor->Columns().size(), 4);
    if (editor->Columns().size() != 4) {
        return {created, {}};
    }
    editor->Columns()[1]->SetName(QStringLiteral("title"));
    // qty is retyped while it is still at index 3. Removing note at index 2 shifts qty to 2, and
    // the row added next lands at index 3, giving id, title, qty, extra.
    editor->Columns()[3]->SetType(QStringLiteral("bigint"));
    editor->SetSelectedColumn(editor->Columns()[2]);
    editor->RemoveColumn();
    editor->AddColumn();
    editor->Columns()[3]->SetName(QStringLiteral("extra"));
    editor->Columns()[3]->SetType(QStringLiteral("varchar(10)"));
    editor->Columns()[3]->SetDefault(QStringLiteral("'x'"));
    editor->Columns()[3]->SetNullable(false);
    syncWait(editor->ApplyCommand()->executeAsync(), 30000);
    EXPECT_FALSE(editor->Error().has_value()) << editor->Error()->toStdString();
    EXPECT_TRUE(editor->Applied());
    // One ALTER TABLE each for the rename, the retype, the drop and the add, so the script holds
    // exactly 4.
    EXPECT_EQ(editor->Script().count(QStringLiteral("ALTER TABLE")), 4) << editor->Script().toStdString();
    const QStringList altered = ColumnsThroughTheProvider(node, table);
    // Closes the node's session first; the drop then runs through Exec's own session.
    syncWait(node->DisconnectAsync());
    Exec(engine, "DROP TABLE dz_items");
    return {created, altered};
}

} // namespace

TEST(EditorAndDesignerLiveTest, PostgreSqlTableMadeAndAlteredByTheDesigner) {
    const Engine engine{dorvane::tests::live::PostgresProfile(), dorvane::tests::live::PostgresSecrets(),
                        "public"};
    const auto [created, altered] = DesignAndAlter(engine, QStringLiteral("text"));
    // PostgreSQL reports varchar as "character varying", without the length given at creation.
    EXPECT_EQ(created, (QStringList{"id integer", "name character varying", "note text", "qty integer"}));
    EXPECT_EQ(altered, (QStringList{"id integer", "title character varying", "qty bigint",
                                    "extra character varying"}));
}

TEST(EditorAndDesignerLiveTest, MariaDbTableMadeAndAlteredByTheDesigner) {
    const auto profile = dorvane::tests::live::MariaDbProfile();
    // On MariaDB the schema is the profile's database, so the table is found there.
    const Engine engine{profile, dorvane::tests::live::MariaDbSecrets(), profile->Database};
    const auto [created, altered] = DesignAndAlter(engine, QStringLiteral("TEXT"));
    // MariaDB reports display widths the designer never set: int becomes int(11), and bigint
    // becomes bigint(20) after the retype.
    EXPECT_EQ(created, (QStringList{"id int(11)", "name varchar(40)", "note text", "qty int(11)"}));
    EXPECT_EQ(altered,
              (QStringList{"id int(11)", "title varchar(40)", "qty bigint(20)", "extra varchar(10)"}));
}

TEST(EditorAndDesignerLiveTest, ConnectionTestAgainstPostgreSql) {
    Loc::Initialize(QStringLiteral("en"));
    auto ui = std::make_shared<dorvane::tests::FakeUiServices>();
    const auto profile = dorvane::tests::live::PostgresProfile();
    auto secrets = dorvane::tests::live::PostgresSecrets();
    auto editor =
        std::make_shared<ConnectionEditorViewModel>(ui, profile, secrets, std::vector<std::string>{});
    syncWait(editor->TestCommand()->executeAsync(), 30000);
    const auto ok = editor->TestMessage().value_or(QString());
    // Expects a server whose version begins with 15, and the success text built from it.
    EXPECT_TRUE(ok.startsWith(QStringLiteral("Connection succeeded. Server version: 15")))
        << ok.toStdString();
    // Awaiting the command leaves the editor out of its testing state.
    EXPECT_FALSE(editor->IsTesting());

    // The same editor is reused, so only the password changes from the first test. The second
    // attempt reaches the same server and must fail on authentication, with the server's own text
    // kept after the "Connection failed: " prefix.
    editor->SetPassword(QStringLiteral("wrong"));
    syncWait(editor->TestCommand()->executeAsync(), 30000);
    const auto failed = editor->TestMessage().value_or(QString());
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Connection failed: "))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("password authentication failed"))) << failed.toStdString();
}
