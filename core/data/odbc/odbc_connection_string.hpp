#pragma once
// The text handed to an ODBC driver's SQLDriverConnect. Clients never paste
// their own connection string into it: each key the driver reads is written
// here, one value at a time, with the quoting the drivers really follow.

#include "core/data/connection_string_builder.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace dorvane::core::data {

// Builds "KEY=value;KEY2={va;lue};". A value holding ";", "{", "}", "=" or
// outer blanks goes between braces. Inner "}" are not doubled: FreeTDS ends a
// braced value at the first "}" followed by ";" and keeps "}}" as it is, so
// "}" is safe inside braces unless ";" follows it; every pair ends in ";",
// because a braced value at the very end would keep its closing brace. A
// value containing "};" therefore cannot be written and is refused, as is
// one with a NUL or another control character a driver might cut it at.
class OdbcConnectionStringWriter {
public:
    // key is a driver keyword (ours, never user text). ArgumentError naming
    // the key (never the value, which may be a password) when the value
    // cannot be written.
    void Add(std::string_view key, std::string_view value);
    const std::string& Text() const noexcept { return text_; }

    static std::string QuoteValue(std::string_view key, std::string_view value);

private:
    std::string text_;
};

// Turns a client's keys into a driver's keywords: one entry per client key
// that the driver takes as it is (under its own keyword). Vendors with keys
// that need more than a rename (a composite data source, say) write those
// themselves and list the rest here.
class OdbcKeywordMap {
public:
    struct Entry {
        std::string ClientKey; // the client builder's keyword spelling
        std::string DriverKey; // the driver's keyword
    };

    explicit OdbcKeywordMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    // Writes every key of the map that is set in client, in the map's order.
    void Apply(const ConnectionStringBuilder& client, OdbcConnectionStringWriter& out) const;
    // The driver keyword of a client key; empty when the map has none.
    std::string DriverKey(std::string_view client_key) const;

private:
    std::vector<Entry> entries_;
};

} // namespace dorvane::core::data
