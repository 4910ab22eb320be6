#pragma once
// How one instance's connection list and the file that other instances of
// the program write meet: the file's profiles are read in one way by every
// instance, and this instance's own adds, edits and deletes are put over
// them when it saves.

#include "core/connections/connection_profile.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dorvane::core::connections {

// What this instance did to a profile since its list was last written. A
// connect is none of these: it only stamps LastUsedUtc.
struct LocalChange {
    enum class Kind { Saved, Deleted };
    Kind What = Kind::Saved;
    // Orders the changes, so a write covers the ones made before it.
    std::uint64_t Generation = 0;
};
using LocalChanges = std::map<std::string, LocalChange>;

struct ConnectionMerge {
    ConnectionMerge() = delete;

    // The profiles of a "connections.json" text, in file order, null
    // entries dropped, each made whole: a blank Group becomes "Default", a
    // missing SSH part a default one, and a profile with no Id of its own
    // (none, null or blank) gets one made from its content and its place
    // among equal entries, so that every read in every instance gives it the
    // same Id until one of them writes it. JsonError for a text that is not
    // a valid list.
    static std::vector<ProfilePtr> Parse(const std::string& text);

    // The list to write: the file's profiles in file order with this
    // instance's changes put over them. A profile saved here is this
    // instance's; one deleted here is left out; any other takes the file's
    // form (the object held here when it reads the same), so what another
    // instance saved stays, and LastUsedUtc is the later of the two. A
    // profile that is only here was added here and stays when it was saved
    // here, and was deleted elsewhere otherwise.
    static std::vector<ProfilePtr> Merge(const std::vector<ProfilePtr>& local,
                                         std::vector<ProfilePtr> on_disk, const LocalChanges& changes);
};

} // namespace dorvane::core::connections
