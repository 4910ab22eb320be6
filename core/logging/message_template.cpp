#include "core/logging/message_template.hpp"

namespace dorvane::core::logging {

std::string FormatMessageTemplate(std::string_view message_template, std::span<const std::string> arguments) {
    std::string out;
    out.reserve(message_template.size() + 32);
    std::size_t next_argument = 0;
    std::size_t i = 0;
    while (i < message_template.size()) {
        const char c = message_template[i];
        if (c == '{' || c == '}') {
            if (i + 1 < message_template.size() && message_template[i + 1] == c) {
                out += c;
                i += 2;
                continue;
            }
        }
        if (c == '{') {
            const std::size_t close = message_template.find('}', i + 1);
            if (close == std::string_view::npos) {
                out.append(message_template.substr(i));
                break;
            }
            if (next_argument < arguments.size()) {
                out += arguments[next_argument++];
            } else {
                out.append(message_template.substr(i, close - i + 1));
            }
            i = close + 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace dorvane::core::logging
