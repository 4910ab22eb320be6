#pragma once
// Small string tables written into a temporary folder, and Loc pointed at
// them; the shipped tables come back when the fixture ends.

#include "desktop/localization/loc.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace dorvane::tests {

class LocTest : public testing::Test {
protected:
    void TearDown() override {
        desktop::localization::Loc::SetTableFolder({});
        desktop::localization::Loc::SetSystemLanguageSource({});
        desktop::localization::Loc::Initialize(QStringLiteral("en"));
    }

    void UseTables(const std::map<std::string, std::string>& files) {
        for (const auto& [name, content] : files) {
            WriteFile(dir_ / name, content);
        }
        desktop::localization::Loc::SetTableFolder(QString::fromStdString(dir_.Path().string()));
    }

    void SystemLanguage(const QString& language) {
        desktop::localization::Loc::SetSystemLanguageSource([language] { return language; });
    }

    TempDir dir_;
};

// A Desktop-style table: one data element per line.
inline std::string DesktopTable(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n";
    for (const auto& [key, text] : entries) {
        xml += "  <data name=\"" + key + "\" xml:space=\"preserve\"><value>" + text + "</value></data>\n";
    }
    return xml + "</root>\n";
}

} // namespace dorvane::tests
