#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dorvane::core::settings {

// The application settings, kept as "settings.json" in the data folder. A
// plain record: one instance is loaded at start, shared for the run and
// saved at shutdown. The query worker must not read it while the UI thread
// may write it; the UI thread copies MaxRows and CommandTimeoutSeconds into
// the query request instead.
struct AppSettings {
    std::optional<std::string> Theme = std::string("System");
    std::optional<std::string> Language;
    std::int32_t MaxRows = 100000;
    std::int32_t CommandTimeoutSeconds = 60;
    double WindowWidth = 1280;
    double WindowHeight = 800;
    std::optional<std::string> LastExportFolder;
    bool LegacyImportDone = false;
    // Loaded and written back; the editor does not read it.
    double EditorFontSize = 14;

    // "settings.json" in the data folder (created on use).
    static std::filesystem::path DefaultPath();

    // The settings in the file, or the defaults when there is no file, the
    // file holds JSON null, or its text is not valid for the settings
    // contract (one bad value costs the whole file). Errors reading the file
    // (IoError, AccessDeniedError) propagate.
    static AppSettings Load(const std::optional<std::filesystem::path>& path = std::nullopt);

    // Writes the settings through AtomicFile; every error propagates.
    void Save(const std::optional<std::filesystem::path>& path = std::nullopt) const;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

} // namespace dorvane::core::settings
