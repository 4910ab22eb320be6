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
    // The attempt is claimed under the folder's lock: the settings read
    // again, and the flag written at once, so one of the instances that
    // start together makes it. The import itself runs after the lock is
    // given back, since the stores take it again behind locks of their own.
    bool import = false;
    {
        const persistence::DataFolderLock folder(persistence::DataFolderLock::FolderOf(settings_path));
        if (settings::AppSettings::Load(settings_path).LegacyImportDone) {
            settings.LegacyImportDone = true;
        } else {
            outcome.Attempted = true;
            // Once a connection list exists, the user's own profiles win. (A
            // crash during the import leaves one, so a retry would skip it
            // as well: claiming first loses nothing.)
            std::error_code ec;
            import = !std::filesystem::exists(store.Path(), ec);
            settings.LegacyImportDone = true;
            settings.Save(settings_path);
        }
    }
    if (!outcome.Attempted) {
        store.Load(); // with what the instance that claimed it has imported so far
        return outcome;
    }
    if (import) {
        try {
            outcome.Result = LegacyConnectionImporter::ImportIntoStore(store, cache, unprotect);
        } catch (const std::exception& e) {
            failed(e);
        }
    }
    return outcome;
}

} // namespace dorvane::core::migration
