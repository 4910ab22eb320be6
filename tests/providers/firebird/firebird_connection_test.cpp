#include "core/util/errors.hpp"
#include "providers/firebird/firebird_connection.hpp"

#include <gtest/gtest.h>

using dorvane::providers::FirebirdConnection;
using dorvane::providers::FirebirdConnectionStringBuilder;
namespace util = dorvane::core::util;

TEST(FirebirdConnection, AttachesThroughTheServerNeverABarePath) {
    const struct {
        const char* text;
        const char* attach;
    } cases[] = {
        {"data source=db;port number=3051;initial catalog=/data/a.fdb", "db/3051:/data/a.fdb"},
        {"initial catalog=employee", "localhost/3050:employee"},
        {"data source= ;initial catalog=C:\\db\\x.fdb", "localhost/3050:C:\\db\\x.fdb"},
        {"data source=::1;initial catalog=x", "[::1]/3050:x"},
        {"data source=[fe80::1];port number=13050;initial catalog=x", "[fe80::1]/13050:x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirebirdConnection::AttachString(FirebirdConnectionStringBuilder(c.text)), c.attach)
            << c.text;
    }
}

TEST(FirebirdConnection, BadValuesFailBeforeAnythingIsSent) {
    for (const char* text : {"port number=0", "port number=70000", "dialect=4", "connection timeout=-1",
                             "port number=x", "Server=db"}) {
        EXPECT_THROW(FirebirdConnection{text}, util::ArgumentError) << text;
    }
    // A missing database is named before the attach.
    FirebirdConnection c("data source=127.0.0.1;initial catalog= ");
    EXPECT_THROW(c.Open({}), util::ArgumentError);
    EXPECT_THROW(c.CreateCommand(), util::InvalidOperationError);
}
