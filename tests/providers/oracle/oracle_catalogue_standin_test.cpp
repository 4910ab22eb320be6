// The Oracle and Dameng catalogue and statement texts, run unchanged through
// the generic ODBC client against a stand-in: the private PostgreSQL's
// orastub database, whose views carry the dictionary views' names (ALL_TABLES,
// ALL_VIEWS, ALL_OBJECTS, ALL_TAB_COLUMNS) and SYS_CONTEXT, reached through
// psqlODBC. It proves the plumbing after the vendor keyword map (markers,
// literals, readers, transactions), not Oracle's own types or texts: names
// come back in lower case.

#include "core/data/odbc/odbc_connection.hpp"
#include "core/data/odbc/odbc_connection_string.hpp"
#include "core/editing/edit_target_parser.hpp"
#include "core/editing/result_edit_session.hpp"
#include "core/query/query_executor.hpp"
#include "core/util/errors.hpp"
#include "providers/oracle/dameng_provider.hpp"
#include "providers/oracle/oracle_provider.hpp"
#include "providers/oracle/vendor_odbc_connection.hpp"
#include "tests/support/column_facts.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dorvane::core::data;
using namespace dorvane::core::editing;
using namespace dorvane::core::query;
using dorvane::providers::DamengProvider;
using dorvane::providers::OracleLikeProvider;
using dorvane::providers::OracleProvider;
using dorvane::tests::RequireEnv;

namespace {

using Rows = std::vector<std::string>;

std::unique_ptr<OdbcConnection> OpenStandIn() {
    OdbcConnectionStringWriter w;
    w.Add("DRIVER", "PostgreSQL Unicode");
    w.Add("SERVER", "127.0.0.1");
    w.Add("PORT", RequireEnv("DORVANE_TEST_PG_PORT"));
    w.Add("DATABASE", "orastub");
    w.Add("UID", RequireEnv("DORVANE_TEST_PG_USER"));
    w.Add("PWD", RequireEnv("DORVANE_TEST_PG_PASSWORD"));
    OdbcConnectSettings s;
    s.DriverConnectionString = w.Text();
    s.Dialect = SqlDialect::Oracle;
    s.DataSource = "127.0.0.1";
    auto c = std::make_unique<OdbcConnection>("stand-in", s);
    c->Open({});
    return c;
}

Rows Names(const std::vector<DbObjectInfo>& list) {
    Rows out;
    for (const auto& o : list)
        out.push_back(o.QualifiedName() + (o.Detail ? " " + *o.Detail : ""));
    return out;
}

bool Has(const Rows& rows, const std::string& item) {
    return std::find(rows.begin(), rows.end(), item) != rows.end();
}

Rows Dump(DbConnection& c, const std::string& sql) {
    const QueryResult r = QueryExecutor::ExecuteOneAsync(c, sql, 0, 0, {});
    EXPECT_FALSE(r.Error) << r.Error.value_or("") << "\n" << sql;
    Rows out;
    for (const auto& row : r.Rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += (i ? "|" : "") + (row[i].IsNull() ? std::string("<null>") : row[i].ToString());
        out.push_back(line);
    }
    return out;
}

const OracleProvider kOracle;
const DamengProvider kDameng;

} // namespace

TEST(OracleLikeStandIn, CatalogueTextsListTheCurrentSchema) {
    auto c = OpenStandIn();
    for (const OracleLikeProvider* p : {static_cast<const OracleLikeProvider*>(&kOracle),
                                        static_cast<const OracleLikeProvider*>(&kDameng)}) {
        SCOPED_TRACE(p->DisplayName());
        const Rows tables = Names(p->GetObjectsAsync(*c, DbObjectType::Table, {}));
        EXPECT_TRUE(Has(tables, "app.people"));
        EXPECT_TRUE(Has(tables, "app.it's"));
        EXPECT_TRUE(Has(tables, "app.a@tb"));
        // Only the current schema: nothing of oracompat or the system.
        for (const auto& t : tables)
            EXPECT_EQ(t.rfind("app.", 0), 0u) << t;
        EXPECT_EQ(Names(p->GetObjectsAsync(*c, DbObjectType::View, {})), (Rows{"app.people_v"}));
        EXPECT_EQ(Names(p->GetObjectsAsync(*c, DbObjectType::Routine, {})), (Rows{"app.people_count"}));

        const DbObjectInfo people{"app", "people", std::nullopt, DbObjectType::Table};
        EXPECT_EQ(Names(p->GetColumnsAsync(*c, people, {})),
                  (Rows{"app.people.id INTEGER", "app.people.name CHARACTER VARYING(40)"}));
        // Nullability, the default as stored and key membership come along.
        EXPECT_EQ(dorvane::tests::ColumnFacts(p->GetColumnsAsync(*c, people, {})),
                  (Rows{"id INTEGER|NOT NULL||PK|",
                        "name CHARACTER VARYING(40)|NOT NULL|'n/a'::character varying||"}));
        // No schema: the current one. A quote in the name is doubled in the
        // literal; "@t" in a name binds nothing.
        EXPECT_EQ(
            Names(p->GetColumnsAsync(*c, {std::nullopt, "it's", std::nullopt, DbObjectType::Table}, {})),
            (Rows{"it's.x INTEGER"}));
        EXPECT_EQ(Names(p->GetColumnsAsync(*c, {"app", "a@tb", std::nullopt, DbObjectType::Table}, {})),
                  (Rows{"app.a@tb.y INTEGER"}));
        // FETCH FIRST for Oracle, LIMIT for Dameng.
        EXPECT_EQ(Dump(*c, p->SelectTopSql(people, 2)).size(), 2u);
    }
}

TEST(OracleLikeStandIn, ColonMarkersBindAndEditsSaveInOneTransaction) {
    auto c = OpenStandIn();
    // ":p0" and "@t" inside a literal stay text; the marker outside binds.
    auto cmd = c->CreateCommand();
    cmd->SetCommandText("SELECT ':p0 @t' || :p0 || :p10");
    cmd->AddParameter(":p0", DbValue("v"));
    cmd->AddParameter(":p10", DbValue("w"));
    EXPECT_EQ(cmd->ExecuteScalar({}).ToString(), ":p0 @tvw");

    QueryExecutor::ExecuteOneAsync(*c, "DROP TABLE IF EXISTS app.standin_edit", 0, 0, {});
    ASSERT_FALSE(QueryExecutor::ExecuteOneAsync(
                     *c, "CREATE TABLE app.standin_edit (id integer PRIMARY KEY, name varchar(20))", 0, 0, {})
                     .Error);
    QueryExecutor::ExecuteOneAsync(*c, "INSERT INTO app.standin_edit VALUES (1, 'ann'), (2, 'bob')", 0, 0,
                                   {});

    // Quoted lower-case names: the save keeps them as they are.
    const std::string sql = "SELECT * FROM \"standin_edit\" ORDER BY 1";
    auto result = std::make_shared<QueryResult>(QueryExecutor::ExecuteOneAsync(*c, sql, 0, 0, {}));
    EditTarget target;
    ASSERT_TRUE(EditTargetParser::TryParse(sql, target));
    ResultEditSession edit(result, target);
    edit.SetCellText(result->Rows[0], 1, "it's");
    edit.DeleteRow(result->Rows[1]);
    auto added = edit.AddRow();
    edit.SetCell(added, 0, DbValue(3));
    edit.SetCellText(added, 1, "cy");
    const auto commands = edit.BuildCommands(kOracle);
    ASSERT_EQ(commands.size(), 3u);
    for (const auto& e : commands)
        EXPECT_NE(e.Sql.find(":p0"), std::string::npos) << e.Sql;

    // As the save runs them: one transaction, parameters named "@p<i>".
    auto transaction = c->BeginTransaction({});
    for (const auto& e : commands) {
        auto run = c->CreateCommand();
        run->SetTransaction(transaction.get());
        run->SetCommandText(e.Sql);
        for (std::size_t i = 0; i < e.Parameters.size(); ++i)
            run->AddParameter("@p" + std::to_string(i), e.Parameters[i]);
        EXPECT_EQ(run->ExecuteNonQuery({}), 1) << e.Sql;
    }
    transaction->Commit({});
    EXPECT_EQ(Dump(*c, sql), (Rows{"1|it's", "3|cy"}));
}

TEST(OracleLikeStandIn, ADriverNamedInTheOptionsThatIsNotInstalledGivesTheVendorMessage) {
    // The driver manager is asked (and fails) here, unlike when no vendor
    // driver is registered at all.
    dorvane::core::connections::ConnectionProfile profile;
    profile.User = "scott";
    profile.Database = "svc";
    profile.Options = "Driver=Oracle 99 Nowhere";
    auto named = kOracle.CreateConnection(profile, "pw", "127.0.0.1", 0);
    try {
        named->Open({});
        FAIL();
    } catch (const dorvane::core::util::NotSupportedError& e) {
        EXPECT_STREQ(e.what(), dorvane::providers::kOracleDriverMissing);
    }
}
