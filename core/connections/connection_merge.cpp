#include "core/connections/connection_merge.hpp"

#include "core/json/core_json_context.hpp"
#include "core/json/json_reader.hpp"
#include "core/util/guid.hpp"
#include "core/util/text.hpp"

#include <sodium.h>
#include <unordered_map>
#include <unordered_set>

namespace dorvane::core::connections {

namespace {

// One profile's file form: what the merge compares.
std::string TextOf(const ProfilePtr& p) {
    return json::CoreJsonContext::Default().ListConnectionProfile.Serialize({p});
}

// An Id from the entry's content and its place among equal entries: the
// same in every instance that reads the same file.
std::string DerivedId(const std::string& content, int occurrence) {
    const std::string input = content + "\n" + std::to_string(occurrence);
    util::Guid id;
    crypto_generichash(id.Bytes.data(), id.Bytes.size(), reinterpret_cast<const unsigned char*>(input.data()),
                       input.size(), nullptr, 0);
    id.Bytes[6] = static_cast<std::uint8_t>((id.Bytes[6] & 0x0F) | 0x80); // version 8: not random
    id.Bytes[8] = static_cast<std::uint8_t>((id.Bytes[8] & 0x3F) | 0x80);
    return id.ToStringN();
}

bool HasOwnId(const json::JsonNode& entry) {
    const json::JsonNode* id =
        entry.IsObject() ? entry.Find("Id", json::NameMatch::IgnoreAsciiCase) : nullptr;
    return id != nullptr && id->IsString() && !util::IsBlank(id->AsString());
}

std::optional<util::DateTime> Later(const std::optional<util::DateTime>& a,
                                    const std::optional<util::DateTime>& b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return *a < *b ? b : a;
}

} // namespace

std::vector<ProfilePtr> ConnectionMerge::Parse(const std::string& text) {
    auto loaded = json::CoreJsonContext::Default().ListConnectionProfile.Deserialize(text);
    std::vector<ProfilePtr> list;
    if (!loaded) {
        return list;
    }
    // The record's constructor gave a profile without an Id in the file a
    // random one, which would differ at every read: which ones those are
    // shows in the text itself.
    const json::JsonNode root = json::JsonReader::Parse(text);
    std::unordered_map<std::string, int> equal_before;
    for (std::size_t i = 0; i < loaded->size(); ++i) {
        ProfilePtr& p = (*loaded)[i];
        if (!p) {
            continue;
        }
        if (!HasOwnId(root.Items()[i])) {
            // Without an Id the profile's secret keys would be shared with
            // every other such profile.
            p->Id.reset();
            const std::string content = TextOf(p);
            p->Id = DerivedId(content, equal_before[content]++);
        }
        if (util::IsBlank(p->Group)) {
            p->Group = "Default";
        }
        if (!p->Ssh) {
            p->Ssh = SshProfile{};
        }
        list.push_back(std::move(p));
    }
    return list;
}

std::vector<ProfilePtr> ConnectionMerge::Merge(const std::vector<ProfilePtr>& local,
                                               std::vector<ProfilePtr> on_disk, const LocalChanges& changes) {
    std::unordered_map<std::string, ProfilePtr> here; // the first profile of each Id
    for (const auto& p : local) {
        here.try_emplace(p->Id.value_or(""), p);
    }
    const auto change_of = [&](const std::string& id) -> const LocalChange* {
        const auto it = changes.find(id);
        return it == changes.end() ? nullptr : &it->second;
    };
    std::vector<ProfilePtr> merged;
    std::unordered_set<std::string> placed;
    for (auto& d : on_disk) {
        const std::string id = d->Id.value_or("");
        const LocalChange* change = change_of(id);
        if (change && change->What == LocalChange::Kind::Deleted) {
            continue;
        }
        const auto mine = here.find(id);
        if (!placed.insert(id).second || mine == here.end()) {
            merged.push_back(std::move(d)); // added elsewhere, or a second entry of one Id as the file has it
            continue;
        }
        const ProfilePtr& p = mine->second;
        const auto last_used = Later(p->LastUsedUtc, d->LastUsedUtc);
        if (change) {
            // Saved here: this instance's object. Only the stamp of a later
            // connect elsewhere goes into it (nobody connects with an object
            // while it is being saved: the tree takes it after the save).
            if (p->LastUsedUtc != last_used) {
                p->LastUsedUtc = last_used;
            }
            merged.push_back(p);
            continue;
        }
        d->LastUsedUtc = last_used;
        // The same object where nothing else changed it.
        merged.push_back(TextOf(p) == TextOf(d) ? p : std::move(d));
    }
    for (const auto& p : local) {
        const std::string id = p->Id.value_or("");
        const LocalChange* change = change_of(id);
        if (change && change->What == LocalChange::Kind::Saved && placed.insert(id).second) {
            merged.push_back(p); // added here, or saved here and deleted elsewhere
        }
    }
    return merged;
}

} // namespace dorvane::core::connections
