#include "core/connections/connection_store.hpp"

#include "core/connections/connection_export_file.hpp"
#include "core/connections/secret_keys.hpp"
#include "core/json/core_json_context.hpp"
#include "core/persistence/app_data_paths.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/persistence/damaged_file.hpp"
#include "core/persistence/data_folder_lock.hpp"
#include "core/util/collation.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

namespace dorvane::core::connections {

namespace {

constexpr const char* kDefaultGroup = "Default";
constexpr const char* kExportFormat = "dorvane-connections";

bool SameId(const ConnectionProfile& p, const std::string& id) {
    return p.Id && *p.Id == id;
}

// A present, non-empty value is stored; anything else removes the key.
std::optional<std::string> Stored(const std::optional<std::string>& value) {
    return value && !value->empty() ? value : std::nullopt;
}

secrets::ISecretStore::Changes ChangesFor(const ConnectionProfile& profile, const ConnectionSecrets& secrets) {
    return {
        {SecretKeys::Password(profile.Id), profile.SavePassword ? Stored(secrets.Password) : std::nullopt},
        {SecretKeys::SshPassword(profile.Id), Stored(secrets.SshPassword)},
        {SecretKeys::SshPassphrase(profile.Id), Stored(secrets.SshPassphrase)},
    };
}

// A profile as read from the file made whole in memory.
void Repair(ConnectionProfile& p) {
    // Without an Id the profile's secret keys would be shared with every
    // other such profile.
    if (util::IsBlank(p.Id)) {
        p.Id = ConnectionProfile::NewId();
    }
    if (util::IsBlank(p.Group)) {
        p.Group = kDefaultGroup;
    }
    if (!p.Ssh) {
        p.Ssh = SshProfile{};
    }
}

// One profile's file form: what the merge compares.
std::string TextOf(const ProfilePtr& p) {
    return json::CoreJsonContext::Default().ListConnectionProfile.Serialize({p});
}

} // namespace

ConnectionStore::ConnectionStore(std::filesystem::path path, std::shared_ptr<secrets::ISecretStore> secrets)
    : path_(std::move(path)), secrets_(std::move(secrets)) {
    if (!secrets_) {
        throw util::ArgumentNullError("secrets");
    }
}

std::shared_ptr<ConnectionStore>
ConnectionStore::OpenDefault(std::shared_ptr<secrets::ISecretStore> secrets) {
    auto store = std::make_shared<ConnectionStore>(
        dorvane::core::persistence::AppDataPaths::Root() / "connections.json", std::move(secrets));
    store->Load();
    return store;
}

void ConnectionStore::Load() {
    std::lock_guard lock(mutex_);
    list_.clear();
    std::string text;
    try {
        text = util::ReadAllText(path_);
    } catch (const util::IoError& e) {
        if (e.ErrorNumber() == ENOENT || e.ErrorNumber() == ENOTDIR) {
            return; // no connections saved yet
        }
        throw;
    }
    auto loaded = json::CoreJsonContext::Default().ListConnectionProfile.Deserialize(text);
    if (loaded) {
        for (auto& p : *loaded) {
            if (p) {
                list_.push_back(std::move(p));
            }
        }
    }
    for (const auto& p : list_) {
        Repair(*p);
    }
    base_ = Snapshot(list_);
}

std::map<std::string, std::string> ConnectionStore::Snapshot(const std::vector<ProfilePtr>& list) {
    std::map<std::string, std::string> base;
    for (const auto& p : list) {
        base.emplace(p->Id.value_or(""), TextOf(p));
    }
    return base;
}

std::vector<ProfilePtr> ConnectionStore::Merge(std::vector<ProfilePtr> on_disk) const {
    // Three ways: base_ is what this store last read or wrote. A profile
    // that differs from it here was changed here and wins; any other takes
    // the file's form, so what another instance saved since stays.
    // Each local profile's text once, and the first profile of each Id.
    std::vector<std::string> texts;
    texts.reserve(list_.size());
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < list_.size(); ++i) {
        texts.push_back(TextOf(list_[i]));
        if (list_[i]->Id) {
            index.try_emplace(*list_[i]->Id, i);
        }
    }
    const auto changed_here = [&](std::size_t i) {
        const auto it = base_.find(list_[i]->Id.value_or(""));
        return it == base_.end() || it->second != texts[i];
    };
    std::vector<ProfilePtr> merged;
    std::unordered_set<std::string> placed;
    for (auto& d : on_disk) {
        Repair(*d);
        const std::string& id = *d->Id;
        placed.insert(id);
        const auto local = index.find(id);
        if (local == index.end()) {
            if (!base_.contains(id)) {
                merged.push_back(std::move(d)); // added by another instance
            }                                    // else deleted here
        } else if (changed_here(local->second) || texts[local->second] == TextOf(d)) {
            merged.push_back(list_[local->second]); // the same object where nothing else changed it
        } else {
            merged.push_back(std::move(d));
        }
    }
    for (std::size_t i = 0; i < list_.size(); ++i) {
        if (!placed.contains(list_[i]->Id.value_or("")) && changed_here(i)) {
            merged.push_back(list_[i]); // added here (or changed here and deleted elsewhere)
        }
    }
    return merged;
}

void ConnectionStore::Save() {
    std::lock_guard save_lock(save_mutex_);
    // Read again under the data folder's lock: another instance of the
    // program may have saved profiles since, and they must stay.
    const persistence::DataFolderLock folder(persistence::DataFolderLock::FolderOf(path_));
    std::vector<ProfilePtr> on_disk;
    std::optional<std::string> damage;
    try {
        auto loaded = json::CoreJsonContext::Default().ListConnectionProfile.Deserialize(util::ReadAllText(path_));
        if (loaded) {
            std::erase(*loaded, nullptr);
            on_disk = std::move(*loaded);
        }
    } catch (const util::JsonError& e) {
        damage = e.what(); // moved aside below, before it is written over
    } catch (const util::IoError& e) {
        if (e.ErrorNumber() != ENOENT && e.ErrorNumber() != ENOTDIR) {
            throw;
        }
    }
    std::string text;
    std::map<std::string, std::string> base;
    {
        std::lock_guard lock(mutex_);
        list_ = Merge(std::move(on_disk));
        text = json::CoreJsonContext::Default().ListConnectionProfile.Serialize(list_);
        base = Snapshot(list_);
    }
    if (damage) {
        persistence::DamagedFile::MoveAside(path_, *damage);
    }
    persistence::AtomicFile::WriteAllText(path_, text);
    std::lock_guard lock(mutex_);
    base_ = std::move(base);
}

std::vector<ProfilePtr> ConnectionStore::Items() const {
    std::lock_guard lock(mutex_);
    return list_;
}

std::vector<std::string> ConnectionStore::Groups(const std::optional<std::string>& locale) const {
    const util::CultureCollator collator(locale);
    std::lock_guard lock(mutex_);
    std::vector<std::string> groups;
    std::unordered_set<std::string> seen; // upper-cased, as the ordinal ignore-case comparison maps
    for (const auto& p : list_) {
        std::string group = util::IsBlank(p->Group) ? std::string(kDefaultGroup) : *p->Group;
        if (seen.insert(util::ToUpperInvariant(group)).second) {
            groups.push_back(std::move(group));
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const std::string& a, const std::string& b) { return collator.Less(a, b); });
    return groups;
}

ProfilePtr ConnectionStore::Find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(list_.begin(), list_.end(), [&](const ProfilePtr& p) { return SameId(*p, id); });
    return it == list_.end() ? nullptr : *it;
}

void ConnectionStore::Upsert(const ProfilePtr& profile, const std::optional<ConnectionSecrets>& secrets) {
    if (!profile) {
        throw util::ArgumentNullError("profile");
    }
    // A failed Upsert changes nothing, the caller's object included.
    const auto given_id = profile->Id;
    const auto given_group = profile->Group;
    if (util::IsBlank(profile->Id)) {
        profile->Id = ConnectionProfile::NewId();
    }
    if (util::IsBlank(profile->Group)) {
        profile->Group = kDefaultGroup;
    }
    // The secrets first, all or nothing: a keyring that refuses leaves the
    // list untouched, so no profile is kept (and later saved) without them.
    ConnectionSecrets before;
    try {
        if (secrets) {
            if (!util::IsBlank(given_id)) {
                before = GetSecrets(*profile->Id);
            }
            SetSecrets(*profile, *secrets);
        }
    } catch (...) {
        profile->Id = given_id;
        profile->Group = given_group;
        throw;
    }
    ProfilePtr replaced;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(list_.begin(), list_.end(),
                                     [&](const ProfilePtr& p) { return SameId(*p, *profile->Id); });
        if (it != list_.end()) {
            replaced = *it;
            *it = profile;
        } else {
            list_.push_back(profile);
        }
    }
    try {
        Save();
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            const auto it = std::find(list_.begin(), list_.end(), profile);
            if (it != list_.end()) {
                if (replaced) {
                    *it = replaced;
                } else {
                    list_.erase(it);
                }
            }
        }
        if (secrets) {
            try {
                // The previous values back, as far as they could be read.
                const std::string& id = *profile->Id;
                secrets_->SetAll({{SecretKeys::Password(id), Stored(before.Password)},
                                  {SecretKeys::SshPassword(id), Stored(before.SshPassword)},
                                  {SecretKeys::SshPassphrase(id), Stored(before.SshPassphrase)}});
            } catch (...) {
                // The list's write error is the one to report.
            }
        }
        profile->Id = given_id;
        profile->Group = given_group;
        throw;
    }
}

bool ConnectionStore::Delete(const std::string& id) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        const auto before = list_.size();
        std::erase_if(list_, [&](const ProfilePtr& p) { return SameId(*p, id); });
        removed = list_.size() != before;
    }
    // One change of the secrets file for all three keys.
    secrets::ISecretStore::Changes removals;
    for (const auto& key : SecretKeys::All(id)) {
        removals.emplace_back(key, std::nullopt);
    }
    secrets_->SetAll(removals);
    if (removed) {
        Save();
    }
    return removed;
}

void ConnectionStore::SetSecrets(const ConnectionProfile& profile, const ConnectionSecrets& secrets) {
    secrets_->SetAll(ChangesFor(profile, secrets));
}

ConnectionSecrets ConnectionStore::GetSecrets(const std::string& id) const {
    ConnectionSecrets s;
    s.Password = secrets_->Get(SecretKeys::Password(id));
    s.SshPassword = secrets_->Get(SecretKeys::SshPassword(id));
    s.SshPassphrase = secrets_->Get(SecretKeys::SshPassphrase(id));
    return s;
}

void ConnectionStore::Export(const std::filesystem::path& path, const std::vector<ProfilePtr>& profiles,
                             bool include_secrets) const {
    ConnectionExportFile file;
    auto& entries = *file.Connections;
    entries.reserve(profiles.size());
    for (const auto& p : profiles) {
        if (!p) {
            throw util::ArgumentError("The list of profiles to export holds an empty entry.", "profiles");
        }
        ExportedConnection entry;
        entry.Profile = p;
        if (include_secrets) {
            // A stored password that cannot be opened (a locked keyring)
            // fails the export: leaving it out would look like "no password".
            const std::string id = p->Id.value_or("");
            try {
                entry.Secrets = ConnectionSecrets{secrets_->GetStrict(SecretKeys::Password(id)),
                                                  secrets_->GetStrict(SecretKeys::SshPassword(id)),
                                                  secrets_->GetStrict(SecretKeys::SshPassphrase(id))};
            } catch (const std::exception& e) {
                throw util::InvalidOperationError(
                    "The stored passwords cannot be read, so the export with passwords was not written: " +
                    std::string(e.what()));
            }
        }
        entries.push_back(std::move(entry));
    }
    // 0600 whatever an older file's mode: the file may hold plain passwords.
    persistence::AtomicFile::WriteAllText(
        path, json::CoreJsonContext::Default().ConnectionExportFile.Serialize(file), 0600);
}

int ConnectionStore::Import(const std::filesystem::path& path) {
    const auto file =
        json::CoreJsonContext::Default().ConnectionExportFile.Deserialize(util::ReadAllText(path));
    if (!file || !file->Connections || file->Format != kExportFormat) {
        throw util::InvalidDataError("Not a Dorvane connection export file.");
    }
    int count = 0;
    for (const auto& entry : *file->Connections) {
        if (!entry.Profile) {
            continue;
        }
        const ProfilePtr& profile = entry.Profile;
        if (profile->Id && Find(*profile->Id)) {
            profile->Id = ConnectionProfile::NewId(); // an import never replaces a profile
        }
        Upsert(profile, entry.Secrets ? *entry.Secrets : ConnectionSecrets{});
        ++count;
    }
    return count;
}

} // namespace dorvane::core::connections
