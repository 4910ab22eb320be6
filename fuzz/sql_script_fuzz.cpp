// Feeds arbitrary bytes to the script splitter and the formatter with every
// combination of separator and backslash rule. Beyond "no crash, no hang":
// statements are non-empty pieces of the input, and valid UTF-8 in gives valid
// UTF-8 out (no sequence is ever cut).
#include "core/query/sql_formatter.hpp"
#include "core/query/sql_script_splitter.hpp"
#include "core/util/text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using dorvane::core::query::SqlFormatter;
    using dorvane::core::query::SqlScriptSplitter;
    namespace util = dorvane::core::util;

    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    const bool valid = util::IsValidUtf8(sql);
    for (const bool backslash : {false, true}) {
        for (const std::optional<std::string_view> separator :
             {std::optional<std::string_view>{}, std::optional<std::string_view>{"GO"}}) {
            for (const auto& statement : SqlScriptSplitter::Split(sql, separator, backslash)) {
                Check(!statement.empty());
                Check(sql.find(statement) != std::string_view::npos);
                Check(!valid || util::IsValidUtf8(statement));
            }
        }
        const std::string formatted = SqlFormatter::Format(sql, backslash);
        Check(!valid || util::IsValidUtf8(formatted));
    }
    return 0;
}
