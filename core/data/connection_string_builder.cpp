#include "core/data/connection_string_builder.hpp"

#include "core/util/errors.hpp"
#include "core/util/number_text.hpp"
#include "core/util/text.hpp"

namespace dorvane::core::data {

namespace {

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimBlanks(std::string_view s) noexcept {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

[[noreturn]] void ThrowFormat(std::size_t index) {
    throw util::ArgumentError(
        "Format of the initialization string is not valid starting at index " +
        std::to_string(index) + ".");
}

} // namespace

ConnectionStringBuilder::ConnectionStringBuilder(std::vector<ConnectionStringKeyword> keywords)
    : keywords_(std::move(keywords)) {}

std::optional<std::string> ConnectionStringBuilder::KeywordName(std::string_view key) const {
    const std::string_view k = TrimBlanks(key);
    if (keywords_.empty()) {
        return std::string(k);
    }
    for (const auto& kw : keywords_) {
        if (util::EqualsOrdinalIgnoreCase(kw.Name, k)) {
            return kw.Name;
        }
        for (const auto& synonym : kw.Synonyms) {
            if (util::EqualsOrdinalIgnoreCase(synonym, k)) {
                return kw.Name;
            }
        }
    }
    return std::nullopt;
}

std::string ConnectionStringBuilder::RequireKeyword(std::string_view key) const {
    auto name = KeywordName(key);
    if (!name || name->empty()) {
        throw util::ArgumentError("Keyword not supported: '" + std::string(TrimBlanks(key)) + "'.",
                                  "keyword");
    }
    return *name;
}

const ConnectionStringBuilder::Entry* ConnectionStringBuilder::Find(std::string_view key) const {
    const auto name = KeywordName(key);
    if (!name) {
        return nullptr;
    }
    for (const auto& e : entries_) {
        if (util::EqualsOrdinalIgnoreCase(e.first, *name)) {
            return &e;
        }
    }
    return nullptr;
}

void ConnectionStringBuilder::Store(std::string name, std::string value) {
    for (auto& e : entries_) {
        if (util::EqualsOrdinalIgnoreCase(e.first, name)) {
            e.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(name), std::move(value));
}

void ConnectionStringBuilder::Set(std::string_view key, std::string value) {
    Store(RequireKeyword(key), std::move(value));
}

std::optional<std::string> ConnectionStringBuilder::Get(std::string_view key) const {
    if (const Entry* e = Find(key)) {
        return e->second;
    }
    return std::nullopt;
}

bool ConnectionStringBuilder::Remove(std::string_view key) {
    const Entry* e = Find(key);
    if (e == nullptr) {
        return false;
    }
    entries_.erase(entries_.begin() + (e - entries_.data()));
    return true;
}

std::optional<bool> ConnectionStringBuilder::GetBool(std::string_view key) const {
    const Entry* e = Find(key);
    if (e == nullptr) {
        return std::nullopt;
    }
    const std::string_view v = TrimBlanks(e->second);
    if (util::EqualsOrdinalIgnoreCase(v, "true") || util::EqualsOrdinalIgnoreCase(v, "yes")) {
        return true;
    }
    if (util::EqualsOrdinalIgnoreCase(v, "false") || util::EqualsOrdinalIgnoreCase(v, "no")) {
        return false;
    }
    throw util::ArgumentError("Invalid value for key '" + e->first + "': '" + e->second + "'.");
}

std::optional<int> ConnectionStringBuilder::GetInt(std::string_view key) const {
    const Entry* e = Find(key);
    if (e == nullptr) {
        return std::nullopt;
    }
    if (auto v = util::ParseInt32(TrimBlanks(e->second))) {
        return *v;
    }
    throw util::ArgumentError("Invalid value for key '" + e->first + "': '" + e->second + "'.");
}

void ConnectionStringBuilder::Parse(std::string_view text) {
    std::vector<Entry> parsed;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Blanks and empty pairs between entries.
        while (i < n && (IsBlank(text[i]) || text[i] == ';')) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        const std::size_t pair_start = i;
        // The key runs to the first single "="; "==" stands for "=".
        std::string key;
        bool has_equals = false;
        while (i < n) {
            if (text[i] == '=') {
                if (i + 1 < n && text[i + 1] == '=') {
                    key.push_back('=');
                    i += 2;
                    continue;
                }
                has_equals = true;
                ++i;
                break;
            }
            if (text[i] == ';') {
                break;
            }
            key.push_back(text[i++]);
        }
        const std::string_view trimmed_key = TrimBlanks(key);
        if (!has_equals || trimmed_key.empty()) {
            ThrowFormat(pair_start);
        }
        while (i < n && IsBlank(text[i])) {
            ++i;
        }
        std::string value;
        if (i < n && (text[i] == '"' || text[i] == '\'')) {
            const char quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value.push_back(quote);
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value.push_back(text[i++]);
            }
            while (i < n && IsBlank(text[i])) {
                ++i;
            }
            if (!closed || (i < n && text[i] != ';')) {
                ThrowFormat(pair_start);
            }
        } else {
            const std::size_t start = i;
            while (i < n && text[i] != ';') {
                ++i;
            }
            value = std::string(TrimBlanks(text.substr(start, i - start)));
        }
        std::string name = RequireKeyword(trimmed_key);
        bool replaced = false;
        for (auto& e : parsed) {
            if (util::EqualsOrdinalIgnoreCase(e.first, name)) {
                e.second = std::move(value);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            parsed.emplace_back(std::move(name), std::move(value));
        }
    }
    entries_ = std::move(parsed);
}

std::string ConnectionStringBuilder::QuoteValue(std::string_view value) {
    bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    for (const char c : value) {
        if (c == ';' || c == '=' || c == '"' || c == '\'') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        return std::string(value);
    }
    std::string out = "\"";
    for (const char c : value) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    out.push_back('"');
    return out;
}

std::string ConnectionStringBuilder::ToString() const {
    std::string out;
    for (const auto& [key, value] : entries_) {
        if (!out.empty()) {
            out.push_back(';');
        }
        for (const char c : key) {
            out.push_back(c);
            if (c == '=') {
                out.push_back('=');
            }
        }
        out.push_back('=');
        out += QuoteValue(value);
    }
    return out;
}

} // namespace dorvane::core::data
