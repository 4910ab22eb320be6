#include "core/settings/app_settings.hpp"

#include "core/json/core_json_context.hpp"
#include "core/persistence/app_data_paths.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/persistence/damaged_file.hpp"
#include "core/persistence/data_folder_lock.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"

#include <cerrno>

namespace dorvane::core::settings {

std::filesystem::path AppSettings::DefaultPath() {
    return dorvane::core::persistence::AppDataPaths::Root() / "settings.json";
}

AppSettings AppSettings::Load(const std::optional<std::filesystem::path>& path) {
    const std::filesystem::path file = path ? *path : DefaultPath();
    std::string text;
    try {
        text = util::ReadAllText(file);
    } catch (const util::IoError& e) {
        // No file (or a file where a folder of the path should be) means no
        // settings yet; every other read error is the caller's to see.
        if (e.ErrorNumber() == ENOENT || e.ErrorNumber() == ENOTDIR) {
            return AppSettings{};
        }
        throw;
    }
    try {
        auto loaded = json::CoreJsonContext::Default().AppSettings.Deserialize(text);
        return loaded ? std::move(*loaded) : AppSettings{};
    } catch (const util::JsonError&) {
        return AppSettings{};
    }
}

void AppSettings::Save(const std::optional<std::filesystem::path>& path) const {
    const std::filesystem::path file = path ? *path : DefaultPath();
    const std::string text = json::CoreJsonContext::Default().AppSettings.Serialize(*this);
    const persistence::DataFolderLock folder(persistence::DataFolderLock::FolderOf(file));
    // Load read a file it could not parse as the defaults; its bytes (the
    // user's theme and language, say) are kept aside instead of written over.
    std::optional<std::string> damage;
    try {
        json::CoreJsonContext::Default().AppSettings.Deserialize(util::ReadAllText(file));
    } catch (const util::JsonError& e) {
        damage = e.what();
    } catch (const util::IoError&) {
        // No file, or one the write below reports on.
    } catch (const util::AccessDeniedError&) {
    }
    if (damage) {
        persistence::DamagedFile::MoveAside(file, *damage);
    }
    persistence::AtomicFile::WriteAllText(file, text);
}

} // namespace dorvane::core::settings
