// Feeds arbitrary bytes to the Redis command-line tokenizer and the client
// configuration parser. Beyond "no crash, no hang": the only errors are
// FormatError (tokenizer) and ArgumentError (configuration), and a key
// quoted for a command line always reads back as that one key, alone or
// between other arguments, and the first-rows statement of any key goes
// through the script splitter whole and names that key.
#include "core/data/db_object_info.hpp"
#include "core/query/sql_script_splitter.hpp"
#include "core/util/errors.hpp"
#include "providers/redis/redis_config.hpp"
#include "providers/redis/redis_provider.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using dorvane::providers::RedisConfig;
using dorvane::providers::RedisProvider;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        for (const std::string& token : RedisProvider::Tokenize(text)) {
            Check(token.size() <= text.size());
        }
    } catch (const dorvane::core::util::FormatError&) {
    }
    try {
        (void)RedisConfig::Parse(text);
    } catch (const dorvane::core::util::ArgumentError&) {
    }
    const std::vector<std::string> alone = RedisProvider::Tokenize(RedisProvider::Quote(text));
    Check(alone.size() == 1 && alone[0] == text);
    const std::vector<std::string> among =
        RedisProvider::Tokenize("GET " + RedisProvider::Quote(text) + " x");
    Check(among.size() == 3 && among[0] == "GET" && among[1] == text && among[2] == "x");
    const std::string show = RedisProvider().SelectTopSql(
        {std::nullopt, std::string(text), std::nullopt, dorvane::core::data::DbObjectType::Table}, 100);
    const auto statements = dorvane::core::query::SqlScriptSplitter::Split(show, std::nullopt, false);
    Check(statements.size() == 1);
    const std::vector<std::string> shown = RedisProvider::Tokenize(statements[0]);
    Check(shown.size() == 2 && shown[0] == "SHOW" && shown[1] == text);
    return 0;
}
