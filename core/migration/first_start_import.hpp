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

    // When settings.LegacyImportDone is false: under the data folder's lock,
    // so that instances starting together make one attempt between them,
    // the settings file is read again; when it records the attempt already
    // (another instance made it meanwhile), the store is loaded again to show
    // what came in and only settings.LegacyImportDone is set. Otherwise, when
    // the store's file does not exist yet, the cache's connections are added
    // to the store (an error of that is handed to failed and the start goes
    // on); then LegacyImportDone is set and the settings are written at once,
    // whatever came of it (a write error propagates).
    // Runs at start, before other threads use the stores: it holds the
    // folder's lock while the stores write.
    static Outcome Run(settings::AppSettings& settings, const std::filesystem::path& settings_path,
                       connections::ConnectionStore& store, const std::filesystem::path& cache,
                       const LegacyConnectionImporter::Unprotect& unprotect,
                       const std::function<void(const std::exception&)>& failed);
};

} // namespace dorvane::core::migration
