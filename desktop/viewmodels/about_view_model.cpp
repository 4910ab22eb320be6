#include "desktop/viewmodels/about_view_model.hpp"

#include "core/persistence/app_data_paths.hpp"
#include "core/util/file_io.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/viewmodels/third_party_list.hpp"
#include "desktop/viewmodels/version.hpp"

#include <QSysInfo>
#include <QtGlobal>
#include <system_error>

namespace dorvane::desktop::viewmodels {

AboutViewModel::AboutViewModel(QString secretBackend, std::optional<std::filesystem::path> exeFolder)
    : secret_backend_(std::move(secretBackend)) {
    version_ =
        QStringLiteral("Dorvane %1.%2.%3  (Qt %4, %5 %6)")
            .arg(DORVANE_VERSION_MAJOR)
            .arg(DORVANE_VERSION_MINOR)
            .arg(DORVANE_VERSION_PATCH)
            .arg(QString::fromLatin1(qVersion()), QSysInfo::prettyProductName(), QSysInfo::kernelVersion());

    const auto folder = exeFolder ? *exeFolder : ExecutableFolder();
    const auto notices = folder / kNoticesFileName;
    std::error_code ec;
    if (!folder.empty() && std::filesystem::exists(notices, ec)) {
        // Exists but unreadable (a folder of that name, no permission): the
        // error reaches the caller's command boundary.
        third_party_ = QString::fromStdString(core::util::ReadAllText(notices));
    } else {
        third_party_ = FixedThirdPartyList();
    }
}

QString AboutViewModel::Text() const {
    return localization::Loc::T("D_AboutText");
}

QString AboutViewModel::DataFolder() const {
    return QString::fromStdString(dorvane::core::persistence::AppDataPaths::Root().string());
}

QString AboutViewModel::FixedThirdPartyList() {
    return QString::fromUtf8(kThirdPartyList);
}

std::filesystem::path AboutViewModel::ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

} // namespace dorvane::desktop::viewmodels
