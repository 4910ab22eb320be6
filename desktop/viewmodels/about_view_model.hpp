#pragma once

#include <QString>
#include <filesystem>
#include <optional>

namespace dorvane::desktop::viewmodels {

// What the about window shows. Fixed at creation, except Text (follows the
// language) and DataFolder (recreated when missing), which are read anew.
class AboutViewModel {
public:
    static constexpr const char* kNoticesFileName = "THIRD-PARTY-NOTICES.txt";

    // secretBackend: the name of the password storage in use. exeFolder: where
    // the notices file is looked for; by default the executable's folder.
    // A notices file that exists but cannot be read raises its IoError.
    explicit AboutViewModel(QString secretBackend,
                            std::optional<std::filesystem::path> exeFolder = std::nullopt);

    QString Text() const;
    const QString& Version() const noexcept { return version_; }
    QString Company() const { return QStringLiteral("Verbrant"); }
    const QString& SecretBackend() const noexcept { return secret_backend_; }
    QString DataFolder() const;
    const QString& ThirdParty() const noexcept { return third_party_; }

    // The one-line list used when no notices file is present.
    static QString FixedThirdPartyList();
    static std::filesystem::path ExecutableFolder();

private:
    QString version_;
    QString secret_backend_;
    QString third_party_;
};

} // namespace dorvane::desktop::viewmodels
