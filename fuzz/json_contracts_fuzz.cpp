// Feeds arbitrary bytes to the contracts of the data files (the first byte
// picks settings, connections, secrets, the export file, history or known
// hosts). The stores catch JsonError and nothing else, so any other
// exception is a fault. A text that reads must write back to a text that
// reads and writes the same again: saving a file twice never changes it.
#include "core/json/core_json_context.hpp"
#include "core/ssh/known_hosts_json_context.hpp"
#include "core/util/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

template <class T>
void RoundTrip(const dorvane::core::json::JsonContract<T>& contract, std::string_view text) {
    std::optional<T> value;
    try {
        value = contract.Deserialize(text);
    } catch (const dorvane::core::util::JsonError&) {
        return;
    }
    if (!value) {
        return;
    }
    const std::string once = contract.Serialize(*value);
    const std::optional<T> again = contract.Deserialize(once);
    Check(again.has_value());
    Check(contract.Serialize(*again) == once);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto& core = dorvane::core::json::CoreJsonContext::Default();
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0:
        RoundTrip(core.AppSettings, text);
        break;
    case 1:
        RoundTrip(core.ListConnectionProfile, text);
        break;
    case 2:
        RoundTrip(core.DictionaryStringString, text);
        break;
    case 3:
        RoundTrip(core.ConnectionExportFile, text);
        break;
    case 4:
        RoundTrip(core.ListQueryHistoryItem, text);
        break;
    default:
        RoundTrip(dorvane::core::ssh::KnownHostsJsonContext::Default().ListKnownHostEntry, text);
        break;
    }
    return 0;
}
