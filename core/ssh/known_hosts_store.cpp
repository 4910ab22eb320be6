#include "core/ssh/known_hosts_store.hpp"

#include "core/logging/app_log.hpp"
#include "core/persistence/app_data_paths.hpp"
#include "core/ssh/known_hosts_json_context.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <algorithm>

namespace dorvane::core::ssh {

namespace util = dorvane::core::util;

namespace {

constexpr std::string_view kPrefix = "SHA256:";

std::shared_ptr<dorvane::core::logging::ILogger> Log() {
    return dorvane::core::logging::AppLog::Factory()->CreateLogger("Corvalis.Ssh.KnownHostsStore");
}

bool SameHost(const KnownHostEntry& e, const std::string& key, int port) {
    return e.Port == port && KnownHostsStore::Key(e.Host) == key;
}

// The file's entries that count: present ones with a non-empty Host.
KnownHostsJsonContext::EntryList Parse(const std::string& text) {
    auto list = KnownHostsJsonContext::Default().ListKnownHostEntry.Deserialize(text);
    KnownHostsJsonContext::EntryList entries;
    if (list) {
        for (auto& e : *list) {
            if (e.Host && !e.Host->empty()) {
                entries.push_back(std::move(e));
            }
        }
    }
    return entries;
}

} // namespace

KnownHostsStore::KnownHostsStore(std::filesystem::path path, Clock clock)
    : path_(std::move(path)), file_(path_),
      clock_(clock ? std::move(clock) : Clock(&util::DateTime::UtcNow)) {}

std::shared_ptr<KnownHostsStore> KnownHostsStore::OpenDefault() {
    auto store =
        std::make_shared<KnownHostsStore>(dorvane::core::persistence::AppDataPaths::Root() / "known_hosts.json");
    store->Load();
    return store;
}

std::string KnownHostsStore::NormalizeFingerprint(std::optional<std::string_view> fingerprint) {
    if (util::IsBlank(fingerprint)) {
        return {};
    }
    std::string text = util::Trim(*fingerprint);
    std::string_view rest = text;
    if (util::StartsWithOrdinalIgnoreCase(rest, kPrefix)) {
        rest.remove_prefix(kPrefix.size());
    }
    while (!rest.empty() && rest.back() == '=') {
        rest.remove_suffix(1);
    }
    return std::string(kPrefix) + std::string(rest);
}

std::string KnownHostsStore::Key(std::optional<std::string_view> host) {
    return util::ToLowerInvariant(util::Trim(host.value_or(std::string_view())));
}

const KnownHostEntry* KnownHostsStore::FindLocked(const std::string& key, int port,
                                                  std::string_view key_type) const {
    for (const auto& e : entries_) {
        if (SameHost(e, key, port) && util::EqualsOrdinalIgnoreCase(e.KeyType.value_or(""), key_type)) {
            return &e;
        }
    }
    return nullptr;
}

const KnownHostEntry* KnownHostsStore::FindAnyTypeLocked(const std::string& key, int port) const {
    for (const auto& e : entries_) {
        if (SameHost(e, key, port)) {
            return &e;
        }
    }
    return nullptr;
}

std::optional<KnownHostEntry> KnownHostsStore::Find(std::string_view host, int port,
                                                    std::string_view key_type) const {
    const std::string key = Key(host);
    std::lock_guard guard(lock_);
    if (const KnownHostEntry* e = FindLocked(key, port, key_type)) {
        return *e;
    }
    return std::nullopt;
}

std::optional<std::string> KnownHostsStore::RecordedKeyType(std::string_view host, int port) const {
    const std::string key = Key(host);
    std::lock_guard guard(lock_);
    if (const KnownHostEntry* e = FindAnyTypeLocked(key, port)) {
        return e->KeyType;
    }
    return std::nullopt;
}

HostKeyStatus KnownHostsStore::Check(std::string_view host, int port, std::string_view key_type,
                                     std::string_view fingerprint,
                                     std::optional<std::string>& existing) const {
    existing.reset();
    const std::string key = Key(host);
    const std::string normalized = NormalizeFingerprint(fingerprint);
    std::lock_guard guard(lock_);
    if (const KnownHostEntry* e = FindLocked(key, port, key_type)) {
        existing = e->Fingerprint;
        // Ordinal: base64 is case-sensitive, so a different case is another key.
        return e->Fingerprint.value_or("") == normalized ? HostKeyStatus::Trusted : HostKeyStatus::Changed;
    }
    if (const KnownHostEntry* e = FindAnyTypeLocked(key, port)) {
        existing = e->KeyType.value_or("") + " " + e->Fingerprint.value_or("");
        return HostKeyStatus::Changed;
    }
    return HostKeyStatus::Unknown;
}

void KnownHostsStore::Trust(std::string_view host, int port, std::string_view key_type,
                            std::string_view fingerprint) {
    KnownHostEntry entry;
    entry.Host = Key(host);
    entry.Port = port;
    entry.KeyType = std::string(key_type);
    entry.Fingerprint = NormalizeFingerprint(fingerprint);
    entry.AddedUtc = clock_();
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&](const KnownHostEntry& e) { return SameHost(e, *entry.Host, port); });
    entries_.push_back(entry);
    // Kept until written, to be put over what the file holds by then.
    std::erase_if(trusted_, [&](const Pending& t) { return SameHost(t.Entry, *entry.Host, port); });
    trusted_.push_back({std::move(entry), ++generation_});
}

bool KnownHostsStore::Verify(std::string_view host, int port, std::string_view key_type,
                             std::string_view fingerprint, const PromptCallback& prompt) {
    std::optional<std::string> existing;
    const HostKeyStatus status = Check(host, port, key_type, fingerprint, existing);
    if (status == HostKeyStatus::Trusted) {
        return true;
    }
    if (!prompt) {
        return false;
    }
    HostKeyPrompt question;
    question.Host = std::string(host);
    question.Port = port;
    question.KeyType = std::string(key_type);
    question.Fingerprint = NormalizeFingerprint(fingerprint);
    question.Status = status;
    question.Existing = existing;
    if (!prompt(question)) {
        return false;
    }
    Trust(host, port, key_type, fingerprint);
    Log()->LogInformation("Trusted SSH host key {KeyType} {Fingerprint} for {Host}:{Port}", question.KeyType,
                          question.Fingerprint, Key(host), port);
    Save();
    return true;
}

std::vector<KnownHostEntry> KnownHostsStore::Entries() const {
    std::lock_guard guard(lock_);
    return entries_;
}

void KnownHostsStore::Load() {
    std::lock_guard guard(lock_);
    entries_.clear();
    trusted_.clear();
    if (path_.empty()) {
        return;
    }
    auto found = file_.Read<KnownHostsJsonContext::EntryList>(Parse);
    if (!found.Value) {
        // Fails closed: no key is trusted until the file is repaired or
        // removed. The reader's message alone does not say which file it is.
        throw util::JsonError("The known-hosts file " + path_.string() + " is not valid: " + *found.Damage);
    }
    entries_ = std::move(*found.Value);
}

void KnownHostsStore::Save() {
    if (path_.empty()) {
        throw util::InvalidOperationError("The known-hosts store has no file to save to.");
    }
    std::lock_guard file_guard(file_lock_);
    // The file as it is now, under the data folder's lock: keys that another
    // instance of the program trusted meanwhile stay, and the ones trusted
    // here go over them (one per host and port). A damaged file holds
    // nothing new: the list held here stands.
    std::uint64_t written = 0;
    file_.Update<KnownHostsJsonContext::EntryList>(
        Parse,
        [&](std::optional<KnownHostsJsonContext::EntryList> on_disk) {
            std::lock_guard guard(lock_);
            if (on_disk) {
                for (const Pending& t : trusted_) {
                    std::erase_if(*on_disk, [&](const KnownHostEntry& e) {
                        return SameHost(e, *t.Entry.Host, t.Entry.Port);
                    });
                    on_disk->push_back(t.Entry);
                }
                entries_ = std::move(*on_disk);
            }
            written = generation_;
            return std::optional(KnownHostsJsonContext::Default().ListKnownHostEntry.Serialize(entries_));
        },
        0600);
    std::lock_guard guard(lock_);
    std::erase_if(trusted_, [&](const Pending& t) { return t.Generation <= written; });
}

} // namespace dorvane::core::ssh
