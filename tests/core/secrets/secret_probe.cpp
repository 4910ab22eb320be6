// A second process for the secret-store tests. It opens the default stores
// (data folder, secret store, connection store) exactly as the program does
// at start and prints one answer per line on standard output:
//   dorvane_secret_probe read <id>   backend name, then "password=<text>" or "absent"
//   dorvane_secret_probe save <id>   saves a profile with that id and the password
//                                    read from standard input; prints the backend name
//                                    (after a failure also "profiles=<n>" in memory)
//   dorvane_secret_probe export <path>  exports every profile with its passwords
//   dorvane_secret_probe legacy <path>  imports a 1.x cache as the first start does:
//                                    "imported=<n>", then "passwords=stored" or
//                                    "passwords=not stored: <reason>"
// A failure prints "error=<message>" and exits with 1.
#include "core/connections/connection_store.hpp"
#include "core/migration/legacy_connection_importer.hpp"
#include "core/secrets/secret_store_factory.hpp"
#include "core/util/errors.hpp"

#include <iostream>
#include <iterator>
#include <string>

using namespace dorvane::core;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// libsecret 0.20.5 leaks 16 bytes when the keyring's prompt to create the
// default collection is dismissed (headless it always is; a plain C program
// calling only secret_collection_create_sync shows the same). Full stacks
// through glib, so the suppression reaches libsecret's frames; it holds for
// this probe only (the keyring session passes no symbolizer, hence the
// module rather than the function).
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsecret-1.so\n";
}
#endif
#endif

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: dorvane_secret_probe read|save <id>\n";
        return 64;
    }
    const std::string command = argv[1];
    const std::string id = argv[2];
    std::shared_ptr<connections::ConnectionStore> store;
    try {
        const auto secrets = secrets::SecretStoreFactory::CreateDefault();
        std::cout << secrets->BackendName() << "\n";
        store = connections::ConnectionStore::OpenDefault(secrets);
        if (command == "export") {
            store->Export(id, store->Items(), true);
            return 0;
        }
        if (command == "legacy") {
            const auto result = migration::LegacyConnectionImporter::ImportIntoStore(*store, id, {});
            std::cout << "imported=" << result.Count << "\n";
            std::cout << "passwords="
                      << (result.PasswordsNotStored ? "not stored: " + *result.PasswordsNotStored
                                                    : std::string("stored"))
                      << "\n";
            return 0;
        }
        if (command == "read") {
            const auto password = store->GetSecrets(id).Password;
            std::cout << (password ? "password=" + *password : std::string("absent")) << "\n";
            return 0;
        }
        if (command == "save") {
            const std::string password{std::istreambuf_iterator<char>(std::cin),
                                       std::istreambuf_iterator<char>()};
            auto profile = std::make_shared<connections::ConnectionProfile>();
            profile->Id = id;
            profile->Name = "probe " + id;
            connections::ConnectionSecrets s;
            s.Password = password;
            store->Upsert(profile, s);
            return 0;
        }
        std::cerr << "unknown command " << command << "\n";
        return 64;
    } catch (const std::exception& e) {
        std::cout << "error=" << util::CompleteText(e) << "\n";
        if (store && command == "save") {
            std::cout << "profiles=" << store->Items().size() << "\n";
        }
        return 1;
    }
}
