#pragma once
// "key=value;..." connection strings. Keys are case-insensitive and may have
// synonyms; the last value of a repeated key wins while the key keeps its
// first place. Every client has its own keyword table and maps each key to a
// native setting; no client pastes this text into a native connection string.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvane::core::data {

struct ConnectionStringKeyword {
    std::string Name;                  // the spelling written back
    std::vector<std::string> Synonyms; // other spellings accepted on input
};

class ConnectionStringBuilder {
public:
    using Entry = std::pair<std::string, std::string>;

    // An open builder: every key is taken as written.
    ConnectionStringBuilder() = default;
    // A client's builder: only these keywords (and synonyms) are accepted.
    explicit ConnectionStringBuilder(std::vector<ConnectionStringKeyword> keywords);

    // Replaces the contents with the pairs of text. Values may be quoted with
    // "..." or '...' (the quote doubled inside). An unknown key raises
    // ArgumentError "Keyword not supported: 'key'."; malformed text raises
    // ArgumentError "Format of the initialization string is not valid
    // starting at index N.".
    void Parse(std::string_view text);

    // Sets a key (unknown keys raise the same error as in Parse).
    void Set(std::string_view key, std::string value);
    void SetBool(std::string_view key, bool value) { Set(key, value ? "True" : "False"); }
    void SetInt(std::string_view key, int value) { Set(key, std::to_string(value)); }
    std::optional<std::string> Get(std::string_view key) const;
    bool ContainsKey(std::string_view key) const { return Find(key) != nullptr; }
    bool Remove(std::string_view key);
    void Clear() noexcept { entries_.clear(); }

    // Typed reads: true/false/yes/no in any case, whole decimal numbers. A
    // value of another form raises ArgumentError "Invalid value for key
    // 'key': 'value'.".
    std::optional<bool> GetBool(std::string_view key) const;
    std::optional<int> GetInt(std::string_view key) const;

    // The pairs in order, keys in their keyword spelling.
    const std::vector<Entry>& Entries() const noexcept { return entries_; }
    // "Key=Value;Key2=Value2"; values holding ";", "=", a quote or outer
    // blanks are written between double quotes with inner ones doubled.
    std::string ToString() const;

    // The keyword spelling of a key or synonym; nullopt when unknown. An open
    // builder answers the key itself.
    std::optional<std::string> KeywordName(std::string_view key) const;
    const std::vector<ConnectionStringKeyword>& Keywords() const noexcept { return keywords_; }

    static std::string QuoteValue(std::string_view value);

private:
    std::string RequireKeyword(std::string_view key) const;
    const Entry* Find(std::string_view key) const;
    void Store(std::string name, std::string value);

    std::vector<ConnectionStringKeyword> keywords_;
    std::vector<Entry> entries_;
};

} // namespace dorvane::core::data
