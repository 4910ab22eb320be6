#pragma once

#include "core/connections/connection_store.hpp"
#include "core/logging/logger.hpp"
#include "core/migration/legacy_connection_importer.hpp"
#include "core/query/query_history_store.hpp"
#include "core/settings/app_settings.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorvane::desktop {

// A data file that stops the start: it cannot be read (a folder, a named
// pipe or a link loop in its place, a connection list that is not valid).
// The file is untouched; the application asks whether to move it aside.
class DataFileError : public std::runtime_error {
public:
    DataFileError(std::filesystem::path file, std::string problem)
        : std::runtime_error(file.string() + ": " + problem), File(std::move(file)),
          Problem(std::move(problem)) {}
    const std::filesystem::path File;
    const std::string Problem;
};

// The composition root of the windowed application: the data folder's
// stores, built once in a fixed order and shared by the view models.
class AppHost {
public:
    // Create over the per-user data folder.
    static std::shared_ptr<AppHost> CreateDefault();
    // The same over any data folder (tests use a temporary one). A data
    // file that cannot be read at all raises DataFileError naming it;
    // settings, secrets and history that are not valid JSON (which would be
    // read as defaults or empty) are moved aside at once (DamagedFile tells
    // the user). Errors of the other steps, other than the one-time legacy
    // import, propagate.
    static std::shared_ptr<AppHost> Create(const std::filesystem::path& root);

    // Writes Settings to SettingsPath. An I/O error is logged and noted as
    // a failed write (below); anything else (access denied) propagates.
    void SaveSettings();

    // A data file that could not be written (a full or read-only disk):
    // logged as a warning under what, and kept until the window tells the
    // user. Any thread.
    void ReportWriteFailure(const std::exception& error, const std::string& what);
    // The failures noted since the last call, oldest first: each error's
    // innermost message (which names the file).
    std::vector<std::string> TakeWriteFailures();
    // How many failures were noted in this run (the scripted run's exit code).
    int WriteFailureCount() const { return write_failure_count_.load(); }

    // The data folder (the one holding the settings file).
    std::filesystem::path Root() const { return SettingsPath.parent_path(); }
    // Adds the connections of a 1.x cache (JSON, or binary for ".bin") to
    // Connections, their protected passwords opened by this data folder's
    // secret store; returns how many, and why the passwords were left out
    // when the secret store refused them (logged once). Errors propagate.
    core::migration::LegacyConnectionImporter::StoreResult ImportLegacy(const std::filesystem::path& cache);

    // Set when the first-start import had to leave the passwords out: the
    // reason, for the window to show once it is open.
    std::optional<std::string> LegacyPasswordsNotStored;

    // The settings loaded at start; the UI thread changes them in place.
    core::settings::AppSettings Settings;
    const std::filesystem::path SettingsPath;
    const std::shared_ptr<core::connections::ConnectionStore> Connections;
    const std::shared_ptr<core::query::QueryHistoryStore> History;
    const std::shared_ptr<core::logging::ILogger> Log;
    // The name of the password protection behind Connections (the about window).
    const std::string SecretsBackend;

    AppHost(core::settings::AppSettings settings, std::filesystem::path settings_path,
            std::shared_ptr<core::connections::ConnectionStore> connections,
            std::shared_ptr<core::query::QueryHistoryStore> history,
            std::shared_ptr<core::logging::ILogger> log, std::string secrets_backend);

private:
    // Set by Create; empty when the store cannot open 1.x passwords.
    core::migration::LegacyConnectionImporter::Unprotect legacy_unprotect_;
    std::mutex write_failures_mutex_;
    std::vector<std::string> write_failures_; // write_failures_mutex_
    std::atomic<int> write_failure_count_{0};
};

} // namespace dorvane::desktop
