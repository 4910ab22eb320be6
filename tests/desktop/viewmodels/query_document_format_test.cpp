// Format SQL follows the engine's string rules: on MySQL and MariaDB a
// backslash escapes the quote after it, elsewhere it is an ordinary letter.
// No server is needed: formatting opens no session.

#include "tests/desktop/support/qt_printers.hpp"
#include "tests/desktop/viewmodels/query_document_support.hpp"

#include <gtest/gtest.h>

using dorvane::core::connections::ConnectionProfile;
using dorvane::core::connections::DbKind;
using dorvane::tests::TempDir;

TEST(QueryDocumentFormatTest, TheBackslashRuleFollowsTheConnectionsEngine) {
    struct Case {
        DbKind kind;
        const char* sql;
        const char* formatted;
    };
    const Case cases[] = {
        // One literal holding an escaped quote: its blanks stay.
        {DbKind::MySql, R"(select 'don\'t  select me' ,  a from t)",
         "SELECT 'don\\'t  select me' ,\r\n    a\r\nFROM t"},
        {DbKind::MySql, R"(select "a\"  b"  ,  c)", "SELECT \"a\\\"  b\" ,\r\n    c"},
        // A literal ending in a backslash; what follows is SQL.
        {DbKind::PostgreSql, R"(select 'C:\'  ,  a from t)", "SELECT 'C:\\' ,\r\n    a\r\nFROM t"},
        {DbKind::Sqlite, R"(select 'C:\'  ,  a from t)", "SELECT 'C:\\' ,\r\n    a\r\nFROM t"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto profile = std::make_shared<ConnectionProfile>();
        profile->Kind = c.kind;
        profile->Host = "127.0.0.1";
        profile->FilePath = (dir / "x.db").string();
        dorvane::tests::DocumentRig rig(profile, std::nullopt, dir / "data");
        rig.document->SetText(QString::fromUtf8(c.sql));
        rig.document->FormatCommand()->execute();
        EXPECT_EQ(rig.document->Text(), QString::fromUtf8(c.formatted));
        EXPECT_TRUE(rig.opened->empty());
    }
}
