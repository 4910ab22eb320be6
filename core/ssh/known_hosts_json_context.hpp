#pragma once
// The contract of "known_hosts.json". Unlike the core's other data files,
// nulls are written: every entry has all five properties.
// - written indented (two blanks, CR LF), every non-ASCII character escaped;
// - Host, Port, KeyType, Fingerprint, AddedUtc in that order, absent texts
//   as null, AddedUtc as ISO 8601 with only the fraction digits it needs;
// - names matched ignoring ASCII case on read, unknown properties skipped,
//   a missing Port reads 0 and a missing AddedUtc the minimum date;
// - a null entry reads as no entry; a value of the wrong JSON type (null for
//   Port or AddedUtc included) fails the read with JsonError naming the place.

#include "core/json/json_contract.hpp"
#include "core/ssh/known_host_entry.hpp"

#include <vector>

namespace dorvane::core::ssh {

class KnownHostsJsonContext {
public:
    // Null entries are dropped on read, so the list holds values.
    using EntryList = std::vector<KnownHostEntry>;

    static const KnownHostsJsonContext& Default();

    const dorvane::core::json::JsonContract<EntryList> ListKnownHostEntry;

    KnownHostsJsonContext(const KnownHostsJsonContext&) = delete;
    KnownHostsJsonContext& operator=(const KnownHostsJsonContext&) = delete;

private:
    KnownHostsJsonContext();
};

} // namespace dorvane::core::ssh
