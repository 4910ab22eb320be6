#pragma once

#include "core/secrets/sealed_value.hpp"

#include <filesystem>
#include <optional>

namespace dorvane::core::secrets {

// The master key kept in a file of its own (32 raw bytes, mode 0600, folder
// 0700), for machines where no Secret Service answers. It lies outside the
// data folder, so a copy of the data folder alone opens nothing.
struct KeyFile {
    // $XDG_DATA_HOME/dorvane-keys/master.key (an absolute XDG_DATA_HOME
    // only), else ~/.local/share/dorvane-keys/master.key; empty when no home
    // folder can be found.
    static std::filesystem::path DefaultPath();

    // The key, or nullopt when there is no file. A symbolic link, a file that
    // is not regular or not 32 bytes long is an error and is never replaced.
    // As OpenSSH does with private keys, a key file that belongs to another
    // user or that other users may read or write, and a folder of it that
    // other users may write, are refused (AccessDeniedError saying how to
    // make it private) and left as they are.
    static std::optional<MasterKey> Read(const std::filesystem::path& path);

    // The key, made and stored first when there is none (never in a folder
    // that other users may write). Two processes that race here end with the
    // same key: the file appears whole by a link, which refuses a name that
    // another process took first.
    static MasterKey ReadOrCreate(const std::filesystem::path& path);
};

} // namespace dorvane::core::secrets
