#include "desktop/viewmodels/text_conv.hpp"

#include <gtest/gtest.h>

using dorvane::desktop::viewmodels::FromPath;
using dorvane::desktop::viewmodels::ToPath;

// File names are bytes: every name, UTF-8 or not, comes back unchanged, and
// valid UTF-8 reads as its text.
TEST(TextConvTest, PathsKeepTheirBytesThroughQString) {
    const std::string names[] = {
        "/tmp/plain.db",
        "/tmp/\xe4\xb8\xad\xe6\x96\x87.db",  // 中文
        "/tmp/bad-\xff.db",
        "/tmp/\xed\xa0\x80-surrogate.csv",   // an encoded surrogate is not UTF-8
        "/tmp/\xc0\xaf-overlong",            // nor is an overlong form
        "/tmp/cut-\xe4\xb8",                 // nor a cut sequence
        "/tmp/\xf0\x9f\x98\x80-emoji\x80",
    };
    for (const std::string& name : names) {
        EXPECT_EQ(ToPath(FromPath(name)).native(), name) << name;
    }
    EXPECT_EQ(FromPath(std::string("/tmp/\xe4\xb8\xad.db")), QString::fromUtf8("/tmp/中.db"));
    EXPECT_EQ(FromPath(std::string("a\xff")).size(), 2);
    // A text typed by the user (no escapes) is plain UTF-8.
    EXPECT_EQ(ToPath(QString::fromUtf8("/tmp/中 😀.db")).native(), "/tmp/\xe4\xb8\xad \xf0\x9f\x98\x80.db");
}
