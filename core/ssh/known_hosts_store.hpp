#pragma once
// The SSH host keys the user has trusted, per host and port, kept in
// "known_hosts.json" in the data folder. Every SSH connect asks it; an
// unknown or changed key is put to the prompt callback, and recorded when
// the user accepts it.

#include "core/persistence/data_file.hpp"
#include "core/ssh/host_key_prompt.hpp"
#include "core/ssh/known_host_entry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::ssh {

class KnownHostsStore {
public:
    // Answers true when the key is to be trusted from now on. It may block
    // while the user decides; it never runs under the store's lock.
    using PromptCallback = std::function<bool(const HostKeyPrompt&)>;
    // The time a trusted key is stamped with (UTC).
    using Clock = std::function<dorvane::core::util::DateTime()>;

    // An empty list on that path; the file is read by Load. Without a clock
    // the system's UTC time is used.
    explicit KnownHostsStore(std::filesystem::path path, Clock clock = {});

    KnownHostsStore(const KnownHostsStore&) = delete;
    KnownHostsStore& operator=(const KnownHostsStore&) = delete;

    // The store on "known_hosts.json" in the data folder, loaded. A file
    // that cannot be read or parsed fails it: no key is trusted then.
    static std::shared_ptr<KnownHostsStore> OpenDefault();

    // Replaces the list by the file's entries, in file order, dropping null
    // entries and entries with an empty Host (nothing else is normalized).
    // A missing file gives an empty list. JSON errors (JsonError, naming
    // the file) and file-system errors propagate and leave the list empty.
    void Load();
    // Writes the whole list atomically (mode 0600), creating the folder,
    // under the data folder's lock with the file read again: keys that
    // another instance of the program trusted meanwhile are kept (and come
    // into this list), the ones trusted here since the last save go over
    // them. A damaged file is moved aside. Saves from several threads are
    // serialised, so the file always ends with the newest list.
    void Save();

    // "SHA256:" plus unpadded base64 from a fingerprint with or without the
    // prefix (any letter case), padding and surrounding blanks; blank gives "".
    static std::string NormalizeFingerprint(std::optional<std::string_view> fingerprint);
    // A host as entries are compared: trimmed, lower-cased (invariant).
    static std::string Key(std::optional<std::string_view> host);

    // The first entry for that host and port whose key type matches
    // ignoring case.
    std::optional<KnownHostEntry> Find(std::string_view host, int port, std::string_view key_type) const;
    // The key type of the first entry for that host and port, any type.
    std::optional<std::string> RecordedKeyType(std::string_view host, int port) const;
    // Compares a presented key with the record. existing is set to the
    // recorded fingerprint (same type) or "<type> <fingerprint>" (only
    // another type recorded), and left empty for an unknown host.
    HostKeyStatus Check(std::string_view host, int port, std::string_view key_type,
                        std::string_view fingerprint, std::optional<std::string>& existing) const;
    // Records the key as the only one of that host and port.
    void Trust(std::string_view host, int port, std::string_view key_type, std::string_view fingerprint);
    // True for a trusted key. Otherwise asks prompt (no prompt: false); a
    // yes is recorded and saved before true is returned, a no changes
    // nothing. Errors of the prompt and of Save propagate.
    bool Verify(std::string_view host, int port, std::string_view key_type, std::string_view fingerprint,
                const PromptCallback& prompt);

    // A copy of the list.
    std::vector<KnownHostEntry> Entries() const;
    const std::filesystem::path& Path() const noexcept { return path_; }

private:
    const KnownHostEntry* FindLocked(const std::string& key, int port, std::string_view key_type) const;
    const KnownHostEntry* FindAnyTypeLocked(const std::string& key, int port) const;

    // A key trusted here and not yet written; Generation orders them.
    struct Pending {
        KnownHostEntry Entry;
        std::uint64_t Generation = 0;
    };

    const std::filesystem::path path_;
    const dorvane::core::persistence::DataFile file_;
    const Clock clock_;
    mutable std::mutex lock_;
    std::vector<KnownHostEntry> entries_;
    std::vector<Pending> trusted_; // lock_
    std::uint64_t generation_ = 0; // lock_
    // Held from making the text to the end of the write, so that two saves
    // cannot write their texts out of order or share the temporary file.
    std::mutex file_lock_;
};

} // namespace dorvane::core::ssh
