#include "core/migration/first_start_import.hpp"

#include "core/connections/connection_store.hpp"
#include "core/persistence/data_folder_lock.hpp"

namespace dorvane::core::migration {

FirstStartImport::Outcome FirstStartImport::Run(settings::AppSettings& settings,
                                                const std::filesystem::path& settings_path,
                                                connections::ConnectionStore& store,
                                                const std::filesystem::path& cache,
                                                const LegacyConnectionImporter::Unprotect& unprotect,
                                                const std::function<void(const std::exception&)>& failed) {
    Outcome outcome;
    if (settings.LegacyImportDone) {
        return outcome;
    }
    const persistence::DataFolderLock folder(persistence::DataFolderLock::FolderOf(settings_path));
    if (settings::AppSettings::Load(settings_path).LegacyImportDone) {
        settings.LegacyImportDone = true;
        store.Load(); // with what the instance that made the attempt imported
        return outcome;
    }
    outcome.Attempted = true;
    try {
        // Once a connection list exists, the user's own profiles win.
        if (!std::filesystem::exists(store.Path())) {
            outcome.Result = LegacyConnectionImporter::ImportIntoStore(store, cache, unprotect);
        }
    } catch (const std::exception& e) {
        failed(e);
    }
    settings.LegacyImportDone = true;
    settings.Save(settings_path);
    return outcome;
}

} // namespace dorvane::core::migration
