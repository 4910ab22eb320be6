#include "core/data/odbc/odbc_connection_string.hpp"

#include "core/util/errors.hpp"
#include "core/util/text.hpp"

namespace dorvane::core::data {

namespace {

bool IsOuterBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

} // namespace

std::string OdbcConnectionStringWriter::QuoteValue(std::string_view key, std::string_view value) {
    bool braces = !value.empty() && (IsOuterBlank(value.front()) || IsOuterBlank(value.back()));
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7f) {
            throw util::ArgumentError("The value of '" + std::string(key) +
                                      "' contains a control character, which the ODBC driver cannot take.");
        }
        if (c == '}' && i + 1 < value.size() && value[i + 1] == ';') {
            throw util::ArgumentError("The value of '" + std::string(key) +
                                      "' contains \"};\", which the ODBC driver cannot take. Choose a value "
                                      "without this pair of characters.");
        }
        if (c == ';' || c == '{' || c == '}' || c == '=') {
            braces = true;
        }
    }
    if (!braces) {
        return std::string(value);
    }
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('{');
    out.append(value);
    out.push_back('}');
    return out;
}

void OdbcConnectionStringWriter::Add(std::string_view key, std::string_view value) {
    std::string quoted = QuoteValue(key, value);
    text_.append(key);
    text_.push_back('=');
    text_.append(quoted);
    // Every pair ends in ";": FreeTDS closes a braced value only at a "}"
    // followed by ";", and at the very end would keep the brace.
    text_.push_back(';');
}

void OdbcKeywordMap::Apply(const ConnectionStringBuilder& client, OdbcConnectionStringWriter& out) const {
    for (const auto& e : entries_) {
        if (auto value = client.Get(e.ClientKey)) {
            out.Add(e.DriverKey, *value);
        }
    }
}

std::string OdbcKeywordMap::DriverKey(std::string_view client_key) const {
    for (const auto& e : entries_) {
        if (util::EqualsOrdinalIgnoreCase(e.ClientKey, client_key)) {
            return e.DriverKey;
        }
    }
    return {};
}

} // namespace dorvane::core::data
