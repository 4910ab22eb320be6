#include "core/settings/app_settings.hpp"

#include "core/json/core_json_context.hpp"
#include "core/persistence/app_data_paths.hpp"
#include "core/persistence/data_file.hpp"

namespace dorvane::core::settings {

std::filesystem::path AppSettings::DefaultPath() {
    return dorvane::core::persistence::AppDataPaths::Root() / "settings.json";
}

namespace {

AppSettings Parse(const std::string& text) {
    auto loaded = json::CoreJsonContext::Default().AppSettings.Deserialize(text);
    return loaded ? std::move(*loaded) : AppSettings{};
}

} // namespace

AppSettings AppSettings::Load(const std::optional<std::filesystem::path>& path) {
    // No file, a JSON null or a damaged file (one bad value costs the whole
    // file) give the defaults; every other read error is the caller's.
    auto found = persistence::DataFile(path ? *path : DefaultPath()).Read<AppSettings>(Parse);
    return found.Value ? std::move(*found.Value) : AppSettings{};
}

void AppSettings::Save(const std::optional<std::filesystem::path>& path) const {
    const std::string text = json::CoreJsonContext::Default().AppSettings.Serialize(*this);
    // One record, saved whole: what the file holds now only matters when it
    // is damaged (a file Load read as the defaults), whose bytes (the user's
    // theme and language, say) are then kept aside instead of written over.
    persistence::DataFile(path ? *path : DefaultPath())
        .Update<AppSettings>(Parse, [&](const std::optional<AppSettings>&) { return std::optional(text); });
}

} // namespace dorvane::core::settings
