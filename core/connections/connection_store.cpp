#include "core/connections/connection_store.hpp"

#include "core/connections/connection_export_file.hpp"
#include "core/connections/secret_keys.hpp"
#include "core/json/core_json_context.hpp"
#include "core/persistence/app_data_paths.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/util/collation.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/text.hpp"

#include <algorithm>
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

// The keys to write for the secrets, less the kept ones.
secrets::ISecretStore::Changes ChangesFor(const ConnectionProfile& profile, const ConnectionSecrets& secrets,
                                          SecretFields keep = {}) {
    secrets::ISecretStore::Changes changes;
    if (!keep.Password) {
        changes.emplace_back(SecretKeys::Password(profile.Id),
                             profile.SavePassword ? Stored(secrets.Password) : std::nullopt);
    }
    if (!keep.SshPassword) {
        changes.emplace_back(SecretKeys::SshPassword(profile.Id), Stored(secrets.SshPassword));
    }
    if (!keep.SshPassphrase) {
        changes.emplace_back(SecretKeys::SshPassphrase(profile.Id), Stored(secrets.SshPassphrase));
    }
    return changes;
}

// A blank Id or Group repaired on the caller's object; Restore puts back
// what was given, so that a call that fails changes nothing.
struct Repaired {
    explicit Repaired(ConnectionProfile& p) : profile(p), given_id(p.Id), given_group(p.Group) {
        if (util::IsBlank(p.Id)) {
            p.Id = ConnectionProfile::NewId();
        }
        if (util::IsBlank(p.Group)) {
            p.Group = kDefaultGroup;
        }
    }
    void Restore() const {
        profile.Id = given_id;
        profile.Group = given_group;
    }
    ConnectionProfile& profile;
    const std::optional<std::string> given_id;
    const std::optional<std::string> given_group;
};

std::string Serialize(const std::vector<ProfilePtr>& list) {
    return json::CoreJsonContext::Default().ListConnectionProfile.Serialize(list);
}

} // namespace

ConnectionStore::ConnectionStore(std::filesystem::path path, std::shared_ptr<secrets::ISecretStore> secrets)
    : path_(std::move(path)), file_(path_), secrets_(std::move(secrets)) {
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
    changes_.clear();
    auto found = file_.Read<std::vector<ProfilePtr>>(ConnectionMerge::Parse);
    if (!found.Value) {
        throw util::JsonError(*found.Damage);
    }
    list_ = std::move(*found.Value);
}

void ConnectionStore::MarkChanged(const std::string& id, LocalChange::Kind what) {
    changes_[id] = {what, ++generation_};
}

bool ConnectionStore::Sync(const std::function<bool()>& edit) {
    std::lock_guard save_lock(save_mutex_);
    // Read again under the data folder's lock: another instance of the
    // program may have saved profiles since, and they must stay. A damaged
    // file holds nothing new: the list held here stands.
    std::uint64_t written = 0;
    bool wrote = false;
    file_.Update<std::vector<ProfilePtr>>(
        ConnectionMerge::Parse,
        [&](std::optional<std::vector<ProfilePtr>> on_disk) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            if (on_disk) {
                list_ = ConnectionMerge::Merge(list_, std::move(*on_disk), changes_);
            }
            if (!edit()) {
                return std::nullopt;
            }
            written = generation_;
            wrote = true;
            return Serialize(list_);
        });
    if (wrote) {
        // The changes this write holds are in the file now; any made since
        // wait for the next one.
        std::lock_guard lock(mutex_);
        std::erase_if(changes_, [&](const auto& c) { return c.second.Generation <= written; });
    }
    return wrote;
}

void ConnectionStore::Save() {
    Sync([] { return true; });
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

void ConnectionStore::Upsert(const ProfilePtr& profile, const std::optional<ConnectionSecrets>& secrets,
                             SecretFields keep) {
    if (!profile) {
        throw util::ArgumentNullError("profile");
    }
    // A failed Upsert changes nothing, the caller's object included.
    const Repaired repaired(*profile);
    const std::string& id = *profile->Id;
    const bool existing = !util::IsBlank(repaired.given_id);
    // The secrets first, all or nothing: a keyring that refuses leaves the
    // list untouched, so no profile is kept (and later saved) without them.
    // Only the password that "Save password" turned off goes after the list:
    // a crash between the two writes then leaves a password nobody uses, not
    // a profile that saves its password without one.
    secrets::ISecretStore::Changes restore; // the keys changed, as they were
    const bool unsave = secrets && !profile->SavePassword && existing;
    try {
        if (secrets) {
            // A password no longer saved goes after the list, kept or not.
            keep.Password = unsave || (keep.Password && profile->SavePassword);
            auto changes = ChangesFor(*profile, *secrets, keep);
            for (std::size_t i = 0; existing && i < changes.size(); ++i) {
                try {
                    restore.emplace_back(changes[i].first, secrets_->GetStrict(changes[i].first));
                } catch (const std::exception&) {
                    // Not readable, so it cannot be put back: a failed save
                    // leaves the value it wrote.
                }
            }
            if (!changes.empty()) {
                secrets_->SetAll(changes);
            }
        }
    } catch (...) {
        repaired.Restore();
        throw;
    }
    ProfilePtr replaced;
    std::optional<LocalChange> previous;
    {
        std::lock_guard lock(mutex_);
        const auto it =
            std::find_if(list_.begin(), list_.end(), [&](const ProfilePtr& p) { return SameId(*p, id); });
        if (it != list_.end()) {
            replaced = *it;
            *it = profile;
        } else {
            list_.push_back(profile);
        }
        if (const auto c = changes_.find(id); c != changes_.end()) {
            previous = c->second;
        }
        MarkChanged(id, LocalChange::Kind::Saved);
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
            if (previous) {
                changes_[id] = *previous;
            } else {
                changes_.erase(id);
            }
        }
        if (!restore.empty()) {
            try {
                secrets_->SetAll(restore);
            } catch (...) {
                // The list's write error is the one to report.
            }
        }
        repaired.Restore();
        throw;
    }
    if (unsave) {
        try {
            secrets_->Remove(SecretKeys::Password(id));
        } catch (const std::exception&) {
            std::throw_with_nested(
                util::IoError("The connection was saved, but its stored password could not be removed."));
        }
    }
}

ProfilePtr ConnectionStore::AddUnlessFound(const ProfilePtr& profile,
                                           const std::function<bool(const ConnectionProfile&)>& same) {
    if (!profile) {
        throw util::ArgumentNullError("profile");
    }
    const auto find = [&]() -> ProfilePtr {
        const auto it =
            std::find_if(list_.begin(), list_.end(), [&](const ProfilePtr& p) { return same(*p); });
        return it == list_.end() ? nullptr : *it;
    };
    {
        std::lock_guard lock(mutex_);
        if (auto found = find()) {
            return found;
        }
    }
    // Looked for again in the file as it is now, under the data folder's
    // lock, and added in the same step: instances that look for the same
    // profile at once add it once.
    const Repaired repaired(*profile);
    ProfilePtr found;
    try {
        Sync([&] {
            if ((found = find())) {
                return false;
            }
            list_.push_back(profile);
            MarkChanged(*profile->Id, LocalChange::Kind::Saved);
            return true;
        });
    } catch (...) {
        std::lock_guard lock(mutex_);
        if (!found) {
            std::erase(list_, profile);
            changes_.erase(profile->Id.value_or(""));
        }
        repaired.Restore();
        throw;
    }
    if (found) {
        repaired.Restore();
        return found;
    }
    return profile;
}

bool ConnectionStore::Delete(const std::string& id) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        const auto before = list_.size();
        std::erase_if(list_, [&](const ProfilePtr& p) { return SameId(*p, id); });
        removed = list_.size() != before;
        if (removed) {
            MarkChanged(id, LocalChange::Kind::Deleted);
        }
    }
    // The list first: a crash before the secrets go leaves passwords nobody
    // uses, never a profile in the file whose saved password is gone.
    if (removed) {
        Save();
    }
    // One change of the secrets file for all three keys.
    secrets::ISecretStore::Changes removals;
    for (const auto& key : SecretKeys::All(id)) {
        removals.emplace_back(key, std::nullopt);
    }
    secrets_->SetAll(removals);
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

StoredSecrets ConnectionStore::ReadSecrets(const std::string& id) const {
    StoredSecrets s;
    const std::optional<UnreadSecret>* locked = nullptr;
    const auto read = [&](const std::string& key, std::optional<std::string>& value,
                          std::optional<UnreadSecret>& unread) {
        if (locked != nullptr) {
            unread = *locked;
            return;
        }
        try {
            value = secrets_->GetStrict(key);
        } catch (const secrets::SecretLockedError& e) {
            unread = UnreadSecret{true, e.what()};
            locked = &unread;
        } catch (const std::exception& e) {
            unread = UnreadSecret{false, e.what()};
        }
    };
    read(SecretKeys::Password(id), s.Secrets.Password, s.Password);
    read(SecretKeys::SshPassword(id), s.Secrets.SshPassword, s.SshPassword);
    read(SecretKeys::SshPassphrase(id), s.Secrets.SshPassphrase, s.SshPassphrase);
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
