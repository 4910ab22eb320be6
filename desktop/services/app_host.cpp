#include "desktop/services/app_host.hpp"

#include "core/json/core_json_context.hpp"
#include "core/logging/app_log.hpp"
#include "core/migration/first_start_import.hpp"
#include "core/migration/legacy_connection_importer.hpp"
#include "core/persistence/app_data_paths.hpp"
#include "core/persistence/damaged_file.hpp"
#include "core/persistence/data_file.hpp"
#include "core/secrets/file_secret_store_base.hpp"
#include "core/secrets/secret_store_factory.hpp"
#include "core/util/errors.hpp"

#include <functional>
#include <utility>

namespace dorvane::desktop {

namespace connections = core::connections;
namespace logging = core::logging;
namespace migration = core::migration;
namespace secrets = core::secrets;
namespace settings = core::settings;

AppHost::AppHost(settings::AppSettings settings_value, std::filesystem::path settings_path,
                 std::shared_ptr<connections::ConnectionStore> connections_store,
                 std::shared_ptr<core::query::QueryHistoryStore> history,
                 std::shared_ptr<logging::ILogger> log, std::string secrets_backend)
    : Settings(std::move(settings_value)), SettingsPath(std::move(settings_path)),
      Connections(std::move(connections_store)), History(std::move(history)), Log(std::move(log)),
      SecretsBackend(std::move(secrets_backend)) {}

std::shared_ptr<AppHost> AppHost::CreateDefault() {
    return Create(dorvane::core::persistence::AppDataPaths::Root());
}

namespace {

// The cached passwords were protected by the secret store's own scheme; a
// value that does not open is imported as "no password".
migration::LegacyConnectionImporter::Unprotect
UnprotectOf(const std::shared_ptr<secrets::ISecretStore>& secret_store) {
    const auto file_store = std::dynamic_pointer_cast<secrets::FileSecretStoreBase>(secret_store);
    if (!file_store) {
        return {};
    }
    return [file_store](std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
        try {
            const auto plain = file_store->UnprotectBytes(bytes);
            return std::string(plain.begin(), plain.end());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

// Connections are never lost to their passwords: when the secret store
// refuses them they come in without, and the log says so once.
const migration::LegacyConnectionImporter::StoreResult&
NotePasswords(const migration::LegacyConnectionImporter::StoreResult& result, logging::ILogger& log) {
    if (result.PasswordsNotStored) {
        log.LogWarning("Passwords of imported 1.x connections could not be stored: {Reason}",
                       *result.PasswordsNotStored);
    }
    return result;
}

// The data files as the start reads them: each must be a regular file or
// absent. A file that is there but is not valid for its contract is, for the
// connection list, a DataFileError (the list cannot be guessed), and for the
// others moved aside now, before anything writes over it.
void CheckDataFiles(const std::filesystem::path& root) {
    const auto& json = core::json::CoreJsonContext::Default();
    const struct {
        const char* name;
        std::function<void(const std::string&)> parse;
        bool fatal;
    } files[] = {
        {"settings.json", [&](const std::string& t) { json.AppSettings.Deserialize(t); }, false},
        {"connections.json", [&](const std::string& t) { json.ListConnectionProfile.Deserialize(t); }, true},
        {"secrets.json", [&](const std::string& t) { json.DictionaryStringString.Deserialize(t); }, false},
        {core::query::QueryHistoryStore::kFileName,
         [&](const std::string& t) { json.ListQueryHistoryItem.Deserialize(t); }, false},
    };
    for (const auto& f : files) {
        const std::filesystem::path file = root / f.name;
        core::persistence::DataFile::Found<bool> found;
        try {
            found = core::persistence::DataFile(file).Read<bool>([&](const std::string& text) {
                f.parse(text);
                return true;
            });
        } catch (const core::util::IoError& e) {
            throw DataFileError(file, e.what());
        } catch (const core::util::AccessDeniedError& e) {
            throw DataFileError(file, e.what());
        }
        if (found.Damage) { // text that is not JSON for its contract, or not UTF-8
            if (f.fatal) {
                throw DataFileError(file, *found.Damage);
            }
            core::persistence::DamagedFile::MoveAside(file, *found.Damage);
        }
    }
}

} // namespace

std::shared_ptr<AppHost> AppHost::Create(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    logging::AppLog::Initialize(root, logging::LogLevel::Information);
    auto log = logging::AppLog::Factory()->CreateLogger("Dorvane.Desktop");

    CheckDataFiles(root);
    const auto settings_path = root / "settings.json";
    auto loaded = settings::AppSettings::Load(settings_path);

    auto secret_store = secrets::SecretStoreFactory::CreateDefault(root);
    auto store = std::make_shared<connections::ConnectionStore>(root / "connections.json", secret_store);
    store->Load();

    auto unprotect = UnprotectOf(secret_store);
    std::optional<std::string> passwords_not_stored;
    // Attempted once per data folder, whatever came of it, also when several
    // instances start on it together.
    const auto first = core::migration::FirstStartImport::Run(
        loaded, settings_path, *store, root / "conn_cache.json", unprotect,
        [&log](const std::exception& e) { log->LogWarning(e, "Legacy connection import failed"); });
    if (first.Result) {
        NotePasswords(*first.Result, *log);
        if (first.Result->Count > 0) {
            log->LogInformation("Imported {Count} connections from the 1.x connection cache",
                                first.Result->Count);
        }
        passwords_not_stored = first.Result->PasswordsNotStored;
    }

    const auto backend = secret_store->BackendName();
    log->LogInformation("Started; secrets backend {Backend}", backend);

    auto history =
        std::make_shared<core::query::QueryHistoryStore>(root / core::query::QueryHistoryStore::kFileName);
    auto host = std::make_shared<AppHost>(std::move(loaded), settings_path, std::move(store),
                                          std::move(history), std::move(log), backend);
    host->legacy_unprotect_ = std::move(unprotect);
    host->LegacyPasswordsNotStored = std::move(passwords_not_stored);
    return host;
}

core::migration::LegacyConnectionImporter::StoreResult AppHost::ImportLegacy(const std::filesystem::path& cache) {
    return NotePasswords(
        migration::LegacyConnectionImporter::ImportIntoStore(*Connections, cache, legacy_unprotect_), *Log);
}

void AppHost::SaveSettings() {
    try {
        Settings.Save(SettingsPath);
    } catch (const core::util::IoError& e) {
        // AccessDeniedError is no IoError, so it reaches the caller.
        ReportWriteFailure(e, "Saving settings failed");
    }
}

void AppHost::ReportWriteFailure(const std::exception& error, const std::string& what) {
    {
        std::lock_guard lock(write_failures_mutex_);
        write_failures_.push_back(core::util::InnermostMessage(error));
        ++write_failure_count_;
    }
    // The log may sit on the same full disk: noted above either way.
    Log->LogWarning(error, what);
}

std::vector<std::string> AppHost::TakeWriteFailures() {
    std::lock_guard lock(write_failures_mutex_);
    return std::exchange(write_failures_, {});
}

} // namespace dorvane::desktop
