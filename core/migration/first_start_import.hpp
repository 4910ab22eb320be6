#pragma once
// The one-time import of the 1.x connection cache at the first start on a
// data folder.

#include "core/migration/legacy_connection_importer.hpp"
#include "core/settings/app_settings.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

namespace dorvane::core::migration {

struct FirstStartImport {
    FirstStartImport() = delete;

    struct Outcome {
        // This call made the attempt (false: settings said it was made).
        bool Attempted = false;
        // What came in; nullopt when nothing was imported (a connection list
        // existed already) or the import failed.
        std::optional<LegacyConnectionImporter::StoreResult> Result;
    };

    // When settings.LegacyImportDone is false, the attempt is claimed under
    // the data folder's lock, so that instances starting together make one
    // between them: the settings file is read again, and when it records the
    // attempt already (another instance claimed it meanwhile) only
    // settings.LegacyImportDone is set and the store is loaded again to show
    // what came in. Otherwise LegacyImportDone is set and the settings are
    // written at once (a write error propagates), and then, when the store's
    // file did not exist, the cache's connections are added to the store; an
    // error of that is handed to failed and the start goes on.
    static Outcome Run(settings::AppSettings& settings, const std::filesystem::path& settings_path,
                       connections::ConnectionStore& store, const std::filesystem::path& cache,
                       const LegacyConnectionImporter::Unprotect& unprotect,
                       const std::function<void(const std::exception&)>& failed);
};

} // namespace dorvane::core::migration
