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

// Where the conversion decides what is text: a genuine U+FFFD is, a sequence
// past U+10FFFF is not (each of its bytes travels escaped).
TEST(TextConvTest, TheEdgesOfUtf8InFileNames) {
    const struct {
        std::string name;
        QString text;
    } cases[] = {
        {"a\xef\xbf\xbd", QStringLiteral("a\uFFFD")},
        {"a\xf4\x8f\xbf\xbf", QStringLiteral("a") + QString::fromUcs4(U"\U0010FFFF")},
        {"a\xf4\x90\x80\x80", QStringLiteral("a") + QChar(0xDCF4) + QChar(0xDC90) + QChar(0xDC80) + QChar(0xDC80)},
        {"\x80z", QString(QChar(0xDC80)) + QStringLiteral("z")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromPath(c.name), c.text) << c.name;
        EXPECT_EQ(ToPath(FromPath(c.name)).native(), c.name) << c.name;
    }
}
