#pragma once

#include "core/connections/connection_merge.hpp"
#include "core/connections/connection_profile.hpp"
#include "core/connections/connection_secrets.hpp"
#include "core/persistence/data_file.hpp"
#include "core/secrets/i_secret_store.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dorvane::core::connections {

// The user's saved connection profiles: a list kept in memory and in
// "connections.json" (never with passwords), each profile's passwords in the
// secret store under SecretKeys, and export to and import from a connection
// export file. The list holds the very profile objects given to Upsert.
//
// Locks: mutex_ guards the list and is never held while the secret store is
// called, so the two stores' locks never nest. save_mutex_ is held across
// reading, merging and writing the file (mutex_ only while merging), so the
// last snapshot lands last. Order: save_mutex_, the data folder's lock, then
// mutex_.
class ConnectionStore {
public:
    // secrets is required (ArgumentNullError "secrets"). Reads nothing.
    ConnectionStore(std::filesystem::path path, std::shared_ptr<secrets::ISecretStore> secrets);
    ConnectionStore(const ConnectionStore&) = delete;
    ConnectionStore& operator=(const ConnectionStore&) = delete;

    // A store over "connections.json" in the data folder, loaded. Load's
    // errors propagate.
    static std::shared_ptr<ConnectionStore> OpenDefault(std::shared_ptr<secrets::ISecretStore> secrets);

    // Replaces the list by the file's profiles in file order (null entries
    // dropped; no file or a JSON null gives an empty list), repaired in
    // memory (ConnectionMerge::Parse: a profile without an Id gets one made
    // from its content, a blank Group becomes "Default", a missing SSH part
    // a default one). Nothing is written. JSON errors (a damaged file,
    // text that is not UTF-8 included) and read errors propagate and leave
    // the list empty.
    void Load();
    // Writes the whole list to the file. Under the data folder's lock the
    // file is read first and merged (ConnectionMerge::Merge): the profiles
    // this store added, saved or deleted since they were last written win;
    // every other profile takes the file's form, so what another instance of
    // the program saved meanwhile stays. A connect is no change here: only
    // the later LastUsedUtc is kept. A damaged file holds nothing new; it is
    // moved aside (DamagedFile) first.
    void Save();

    // A copy of the list (the same profile objects).
    std::vector<ProfilePtr> Items() const;
    // The groups (blank counting as "Default"), later duplicates ignoring
    // case dropped (the first spelling stays), sorted by the user's culture
    // ignoring case. locale: an ICU locale id instead of the process default.
    std::vector<std::string> Groups(const std::optional<std::string>& locale = std::nullopt) const;
    // The first profile with this Id (case-sensitive), or nullptr.
    ProfilePtr Find(const std::string& id) const;

    // Adds the profile, or replaces in place the one with the same Id. A
    // blank Id or Group on the caller's object is repaired first. Secrets,
    // when given, are saved (SetSecrets) except those named in keep, which
    // stay as stored; then the list is written. All or nothing: when the
    // secrets cannot be stored or the list cannot be written, the list, the
    // secrets (as far as they could be read before) and the caller's object
    // stay as they were. A stored password that "Save password" turned off
    // is removed after the list is written, kept or not; when that fails,
    // the IoError says the profile was saved.
    void Upsert(const ProfilePtr& profile, const std::optional<ConnectionSecrets>& secrets = std::nullopt,
                SecretFields keep = {});
    // Returns the first profile for which same is true, or adds this one
    // (Id and Group repaired, no secrets) and returns it. The look-up is
    // made again in the file as it is now and the add follows in the same
    // step under the data folder's lock, so instances that add the same
    // profile at once add it once. Write errors propagate and add nothing.
    ProfilePtr AddUnlessFound(const ProfilePtr& profile,
                              const std::function<bool(const ConnectionProfile&)>& same);
    // Removes every profile with this Id and, in any case, its three secret
    // keys; writes the list only when a profile was removed, and before the
    // keys go (a list that cannot be written keeps them).
    bool Delete(const std::string& id);

    // The secrets of the profile's Id: the password only while SavePassword
    // is set (otherwise its key is removed), the SSH password and passphrase
    // always; an absent or empty value removes its key. All three or none.
    void SetSecrets(const ConnectionProfile& profile, const ConnectionSecrets& secrets);
    // A fresh record of the stored secrets; unreadable ones stay absent.
    ConnectionSecrets GetSecrets(const std::string& id) const;
    // The stored secrets read strictly, each one that cannot be opened named
    // with the reason. Once one is behind a locked keyring, the rest are not
    // read (each read would ask to unlock again) and count as locked too,
    // stored or not.
    StoredSecrets ReadSecrets(const std::string& id) const;

    // Writes the profiles (in the given order) to an export file, mode 0600,
    // with their stored secrets in plain text when include_secrets is set;
    // then a stored secret that cannot be opened fails the whole export.
    void Export(const std::filesystem::path& path, const std::vector<ProfilePtr>& profiles,
                bool include_secrets) const;
    // Adds every profile of an export file, with a new Id when its Id is
    // taken, and its secrets; returns the number added. A file that is no
    // export file is an InvalidDataError ("Not a Dorvane connection export
    // file.") and changes nothing.
    int Import(const std::filesystem::path& path);

    const std::filesystem::path& Path() const noexcept { return path_; }
    // The secret store behind the profiles, for readers that must tell a
    // stored secret that cannot be opened now from none (GetStrict).
    const std::shared_ptr<secrets::ISecretStore>& SecretStore() const noexcept { return secrets_; }

private:
    // Reads the file again under the data folder's lock, merges it into the
    // list, and writes the list when edit (run under mutex_ after the merge)
    // returns true. Returns whether it wrote.
    bool Sync(const std::function<bool()>& edit);
    // Caller holds mutex_.
    void MarkChanged(const std::string& id, LocalChange::Kind what);

    const std::filesystem::path path_;
    const persistence::DataFile file_;
    const std::shared_ptr<secrets::ISecretStore> secrets_;
    mutable std::mutex mutex_;
    std::mutex save_mutex_;
    std::vector<ProfilePtr> list_;
    // What this store changed and has not written yet, by Id (mutex_).
    LocalChanges changes_;
    std::uint64_t generation_ = 0; // mutex_
};

} // namespace dorvane::core::connections
