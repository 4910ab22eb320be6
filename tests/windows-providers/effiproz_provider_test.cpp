// The EffiProz provider over an in-memory connection that serves the
// "Tables" and "Columns" schema collections the way the engine's client does.

#include "core/connections/connection_profile.hpp"
#include "core/data/connection_string_builder.hpp"
#include "core/data/provider_registry.hpp"
#include "core/util/errors.hpp"
#include "windows-providers/effiproz_provider.hpp"
#include "windows-providers/windows_providers.hpp"

#include <gtest/gtest.h>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using namespace dorvane::core::data;
using namespace dorvane::windows_providers;
namespace util = dorvane::core::util;

namespace {

using Restrictions = std::vector<std::optional<std::string>>;

class FakeSchemaConnection final : public DbConnection {
public:
    std::shared_ptr<DataTable> Tables = std::make_shared<DataTable>("Tables");
    std::shared_ptr<DataTable> Columns = std::make_shared<DataTable>("Columns");
    std::vector<std::pair<std::string, Restrictions>> Asked;

    explicit FakeSchemaConnection(std::string cs = {}) { SetConnectionStringText(std::move(cs)); }
    void Open(std::stop_token) override {}
    void Close() noexcept override {}
    ConnectionState State() const noexcept override { return ConnectionState::Open; }
    std::string ServerVersion() const override { return "fake"; }
    std::string Database() const override { return {}; }
    std::string DataSource() const override { return {}; }
    std::unique_ptr<DbCommand> CreateCommand() override { throw util::NotSupportedError("no SQL here"); }
    std::unique_ptr<DbTransaction> BeginTransaction(std::stop_token) override {
        throw util::NotSupportedError("no SQL here");
    }
    std::shared_ptr<DataTable> GetSchema(const std::string& collection,
                                         const Restrictions& restrictions) override {
        Asked.emplace_back(collection, restrictions);
        if (collection == "Tables")
            return Tables;
        if (collection == "Columns")
            return Columns;
        return DbConnection::GetSchema(collection, restrictions);
    }
};

std::vector<std::string> Names(const std::vector<DbObjectInfo>& list) {
    std::vector<std::string> out;
    for (const auto& o : list)
        out.push_back(o.QualifiedName() + (o.Detail ? " " + *o.Detail : ""));
    return out;
}

const EffiProzProvider kProvider;

} // namespace

TEST(EffiProzProvider, FixedPropertiesAndFirstRows) {
    EXPECT_EQ(kProvider.Kind(), DbKind::EffiProz);
    EXPECT_EQ(kProvider.DisplayName(), "EffiProz");
    EXPECT_TRUE(kProvider.IsFileBased());
    EXPECT_FALSE(kProvider.SupportsSsh());
    EXPECT_EQ(kProvider.DefaultPort(), 0);
    EXPECT_EQ(kProvider.ParameterMarker(2), "@p2");
    EXPECT_TRUE(kProvider.SupportsEditing());
    EXPECT_EQ(kProvider.SelectTopSql({"PUBLIC", "my \"t\"", std::nullopt, DbObjectType::Table}, 100),
              "SELECT TOP 100 * FROM \"PUBLIC\".\"my \"\"t\"\"\"");
    EXPECT_FALSE(kProvider.ObjectsSql(DbObjectType::Table).has_value());
}

TEST(EffiProzProvider, ConnectionStringKeepsEachValueWhole) {
    ConnectionProfile p;
    p.FilePath = "/data/a.efz";
    ConnectionStringBuilder read;
    read.Parse(EffiProzProvider::BuildConnectionString(p, std::nullopt));
    EXPECT_EQ(read.Entries(), (std::vector<ConnectionStringBuilder::Entry>{{"Connection Type", "File"},
                                                                           {"Initial Catalog", "/data/a.efz"},
                                                                           {"User", "sa"},
                                                                           {"Password", ""}}));

    // A password or path holding ";" or "=" cannot add or replace a key.
    p.FilePath = "/data/x;User=admin.efz";
    p.User = "";
    p.Options = "Readonly=true";
    read.Parse(EffiProzProvider::BuildConnectionString(p, "x;Initial Catalog=/other.efz"));
    EXPECT_EQ(read.Entries(),
              (std::vector<ConnectionStringBuilder::Entry>{{"Connection Type", "File"},
                                                           {"Initial Catalog", "/data/x;User=admin.efz"},
                                                           {"User", "sa"},
                                                           {"Password", "x;Initial Catalog=/other.efz"},
                                                           {"Readonly", "true"}}));

    // The connection gets that text; host and port play no part.
    std::string given;
    const EffiProzProvider with_engine([&given](const std::string& cs) {
        given = cs;
        return std::make_unique<FakeSchemaConnection>(cs);
    });
    ConnectionProfile q;
    q.FilePath = "/d.efz";
    q.User = "bob";
    auto c = with_engine.CreateConnection(q, "pw", "ignored", 99);
    EXPECT_EQ(c->ConnectionString(), given);
    EXPECT_EQ(given, "Connection Type=File;Initial Catalog=/d.efz;User=bob;Password=pw");
}

TEST(EffiProzProvider, TablesAndViewsFromTheTablesCollection) {
    FakeSchemaConnection c;
    auto& t = *c.Tables;
    t.AddColumn("TABLE_CAT");
    t.AddColumn("TABLE_SCHEM");
    t.AddColumn("TABLE_NAME");
    t.AddColumn("TABLE_TYPE");
    t.AddRow({DbValue(), DbValue("PUBLIC"), DbValue("zeta"), DbValue("TABLE")});
    t.AddRow({DbValue(), DbValue("PUBLIC"), DbValue("Alpha"), DbValue("base table")});
    t.AddRow({DbValue(), DbValue("PUBLIC"), DbValue("beta"), DbValue()}); // no type: a table
    t.AddRow({DbValue(), DbValue("PUBLIC"), DbValue("v1"), DbValue("VIEW")});
    t.AddRow({DbValue(), DbValue("INFORMATION_SCHEMA"), DbValue("TABLES"), DbValue("VIEW")});
    t.AddRow({DbValue(), DbValue("information_schema_x"), DbValue("T2"), DbValue("TABLE")});
    t.AddRow({DbValue(), DbValue("System_Lobs"), DbValue("BLOCKS"), DbValue("TABLE")});
    t.AddRow({DbValue(), DbValue("SYS"), DbValue("kept"), DbValue("SYSTEM TABLE")});
    t.AddRow({DbValue(), DbValue("APP"), DbValue("orders"), DbValue("TABLE")});

    EXPECT_EQ(Names(kProvider.GetObjectsAsync(c, DbObjectType::Table, {})),
              (std::vector<std::string>{"APP.orders", "PUBLIC.Alpha", "PUBLIC.beta", "PUBLIC.zeta"}));
    EXPECT_EQ(Names(kProvider.GetObjectsAsync(c, DbObjectType::View, {})),
              (std::vector<std::string>{"PUBLIC.v1"}));
    c.Asked.clear();
    EXPECT_TRUE(kProvider.GetObjectsAsync(c, DbObjectType::Routine, {}).empty());
    EXPECT_TRUE(kProvider.GetObjectsAsync(c, DbObjectType::Column, {}).empty());
    EXPECT_TRUE(c.Asked.empty()) << "routines never read the collection";

    // A collection that names the schema TABLE_SCHEMA, and one without a
    // TABLE_TYPE column at all.
    FakeSchemaConnection d;
    d.Tables->AddColumn("TABLE_SCHEMA");
    d.Tables->AddColumn("TABLE_NAME");
    d.Tables->AddRow({DbValue("SYSTEM"), DbValue("hidden")});
    d.Tables->AddRow({DbValue("S"), DbValue("t")});
    EXPECT_EQ(Names(kProvider.GetObjectsAsync(d, DbObjectType::Table, {})),
              (std::vector<std::string>{"S.t"}));
    EXPECT_TRUE(kProvider.GetObjectsAsync(d, DbObjectType::View, {}).empty());
}

TEST(EffiProzProvider, ColumnsInOrdinalOrderWithRestrictions) {
    FakeSchemaConnection c;
    auto& t = *c.Columns;
    t.AddColumn("COLUMN_NAME");
    t.AddColumn("ORDINAL_POSITION");
    t.AddColumn("TYPE_NAME");
    t.AddColumn("DATA_TYPE");
    t.AddRow({DbValue("c3"), DbValue(3), DbValue("VARCHAR"), DbValue(12)});
    t.AddRow({DbValue("c1"), DbValue(1), DbValue("INTEGER"), DbValue(4)});
    t.AddRow({DbValue("c0"), DbValue(), DbValue(), DbValue(93)}); // no position: 0; no type name
    t.AddRow({DbValue("c2a"), DbValue("2"), DbValue("DATE"), DbValue()});
    t.AddRow({DbValue("c2b"), DbValue(2), DbValue("TIME"), DbValue()});

    const DbObjectInfo table{"PUBLIC", "orders", std::nullopt, DbObjectType::Table};
    const auto columns = kProvider.GetColumnsAsync(c, table, {});
    EXPECT_EQ(Names(columns), (std::vector<std::string>{"PUBLIC.orders.c0 93", "PUBLIC.orders.c1 INTEGER",
                                                        "PUBLIC.orders.c2a DATE", "PUBLIC.orders.c2b TIME",
                                                        "PUBLIC.orders.c3 VARCHAR"}));
    EXPECT_EQ(columns[0].Type, DbObjectType::Column);
    ASSERT_EQ(c.Asked.size(), 1u);
    EXPECT_EQ(c.Asked[0].first, "Columns");
    EXPECT_EQ(c.Asked[0].second, (Restrictions{std::nullopt, "PUBLIC", "orders", std::nullopt}));

    t.AddRow({DbValue("bad"), DbValue("x1"), DbValue("INT"), DbValue()});
    EXPECT_THROW(kProvider.GetColumnsAsync(c, table, {}), util::FormatError);
}

TEST(EffiProzProvider, NotAvailableOnThisPlatform) {
    WindowsProviders::RegisterAll();
    WindowsProviders::RegisterAll();
    EXPECT_FALSE(ProviderRegistry::IsAvailable(DbKind::EffiProz));
    try {
        ProviderRegistry::Get(DbKind::EffiProz);
        FAIL();
    } catch (const util::NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "No provider for EffiProz on this platform.");
    }
    ConnectionProfile p;
    p.FilePath = "/d.efz";
    EXPECT_THROW(kProvider.CreateConnection(p, std::nullopt, std::nullopt, 0), util::NotSupportedError);
}
