#include "core/data/connection_string_builder.hpp"
#include "core/data/sqlite/sqlite_connection_string_builder.hpp"
#include "core/util/errors.hpp"

#include <gtest/gtest.h>

using dorvane::core::data::ConnectionStringBuilder;
using dorvane::core::data::SqliteCacheMode;
using dorvane::core::data::SqliteConnectionStringBuilder;
using dorvane::core::data::SqliteOpenMode;
namespace util = dorvane::core::util;

namespace {

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const util::ArgumentError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(ConnectionStringBuilderTest, ValuesSurviveQuotingBothWays) {
    const char* values[] = {
        "plain", "", "p;w='d\"}x \\ é", "a=b", " lead", "trail\t", "'single'", "\"double\"", "x;", "{braces}",
    };
    for (const char* v : values) {
        SqliteConnectionStringBuilder out;
        out.SetPassword(v);
        out.SetDataSource("/tmp/a b.db");
        const std::string text = out.ToString();
        SqliteConnectionStringBuilder in(text);
        EXPECT_EQ(in.Password(), v) << text;
        EXPECT_EQ(in.DataSource(), "/tmp/a b.db") << text;
    }
    EXPECT_EQ(ConnectionStringBuilder::QuoteValue("a\"b;"), "\"a\"\"b;\"");
    EXPECT_EQ(ConnectionStringBuilder::QuoteValue("C:\\x y"), "C:\\x y");
}

TEST(ConnectionStringBuilderTest, ParsesKeysCaseInsensitivelyWithSynonymsAndLastValueWins) {
    SqliteConnectionStringBuilder b(
        " filename = /a.db ;MODE=readonly;;data source='/b.db'; Command Timeout=5;");
    ASSERT_EQ(b.Entries().size(), 3u);
    EXPECT_EQ(b.Entries()[0].first, "Data Source"); // first place kept, keyword spelling
    EXPECT_EQ(b.DataSource(), "/b.db");             // last value wins
    EXPECT_EQ(b.Mode(), SqliteOpenMode::ReadOnly);
    EXPECT_EQ(b.DefaultTimeout(), 5);
    EXPECT_EQ(b.ToString(), "Data Source=/b.db;Mode=readonly;Default Timeout=5");
    EXPECT_EQ(b.Cache(), SqliteCacheMode::Default);
    EXPECT_TRUE(b.Pooling());
    EXPECT_FALSE(b.ForeignKeys().has_value());

    ConnectionStringBuilder open;
    open.Parse("Some Key = 1; some key=2; x==y=3");
    EXPECT_EQ(open.ToString(), "Some Key=2;x==y=3");
    EXPECT_EQ(open.Get("x=y"), "3");
}

TEST(ConnectionStringBuilderTest, RejectsUnknownKeysBadValuesAndMalformedText) {
    EXPECT_EQ(ErrorOf([] { SqliteConnectionStringBuilder("Data Source=x;Encrypt=yes"); }),
              "Keyword not supported: 'Encrypt'.");
    EXPECT_EQ(ErrorOf([] { SqliteConnectionStringBuilder("Mode=Sometimes"); }),
              "Invalid value for key 'Mode': 'Sometimes'.");
    EXPECT_EQ(ErrorOf([] { SqliteConnectionStringBuilder("Pooling=maybe"); }),
              "Invalid value for key 'Pooling': 'maybe'.");
    EXPECT_EQ(ErrorOf([] { SqliteConnectionStringBuilder("Default Timeout=-1"); }),
              "Invalid value for key 'Default Timeout': '-1'.");
    for (const char* bad :
         {"Data Source", "=x", "Data Source='x", "Data Source='x' y", "Mode=ReadOnly;Pooling"}) {
        const std::string message = ErrorOf([bad] { SqliteConnectionStringBuilder{bad}; });
        EXPECT_EQ(message.rfind("Format of the initialization string is not valid", 0),
                  0u)
            << bad << ": " << message;
    }
}
