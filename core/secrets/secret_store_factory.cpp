#include "core/secrets/secret_store_factory.hpp"

#include "core/persistence/app_data_paths.hpp"
#include "core/secrets/key_file.hpp"
#include "core/secrets/key_file_secret_store.hpp"
#include "core/secrets/keyring_key.hpp"
#include "core/secrets/secret_service_secret_store.hpp"

namespace dorvane::core::secrets {

std::shared_ptr<ISecretStore>
SecretStoreFactory::CreateDefault(const std::optional<std::filesystem::path>& root) {
    const std::filesystem::path folder = root ? *root : dorvane::core::persistence::AppDataPaths::Root();
    const std::filesystem::path path = folder / "secrets.json";
    if (KeyringKey::ServiceAnswers()) {
        return std::make_shared<SecretServiceSecretStore>(path, KeyFile::DefaultPath());
    }
    return std::make_shared<KeyFileSecretStore>(path, KeyFile::DefaultPath());
}

} // namespace dorvane::core::secrets
