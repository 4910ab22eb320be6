#include "core/query/query_history_store.hpp"

#include "core/json/core_json_context.hpp"
#include "core/persistence/app_data_paths.hpp"
#include "core/util/text.hpp"

#include <algorithm>

namespace dorvane::core::query {

namespace util = core::util;

namespace {

std::vector<QueryHistoryItem> Parse(const std::string& text) {
    auto read = json::CoreJsonContext::Default().ListQueryHistoryItem.Deserialize(text);
    return read ? std::move(*read) : std::vector<QueryHistoryItem>{};
}

} // namespace

QueryHistoryStore::QueryHistoryStore(std::filesystem::path path, FileReader read_file)
    : path_(std::move(path)), file_(path_, std::move(read_file)) {}

std::filesystem::path QueryHistoryStore::DefaultPath() {
    return dorvane::core::persistence::AppDataPaths::Root() / kFileName;
}

std::vector<QueryHistoryItem>& QueryHistoryStore::List() const {
    if (!items_) {
        // A damaged file counts as an empty history; it is moved aside before
        // the next Add writes. Any read error other than a missing file leaves
        // the store unloaded: keeping an empty list here would let the next
        // Add replace the whole history with a single item.
        auto found = file_.Read<std::vector<QueryHistoryItem>>(Parse);
        items_ = found.Value ? std::move(*found.Value) : std::vector<QueryHistoryItem>{};
    }
    return *items_;
}

std::vector<QueryHistoryItem> QueryHistoryStore::Items() const {
    std::lock_guard lock(lock_);
    return List();
}

void QueryHistoryStore::Add(const QueryHistoryItem& item) {
    if (util::IsBlank(item.Sql)) {
        return;
    }
    std::lock_guard lock(lock_);
    // The file as it is now: items that another instance of the program
    // added since must stay. A damaged file holds nothing new, so the items
    // held here stand.
    // The file holds SQL as typed, passwords inside DDL included: owner only.
    file_.Update<std::vector<QueryHistoryItem>>(
        Parse,
        [&](std::optional<std::vector<QueryHistoryItem>> on_disk) {
            std::vector<QueryHistoryItem> list =
                on_disk ? std::move(*on_disk) : items_.value_or(std::vector<QueryHistoryItem>{});
            std::erase_if(list, [&item](const QueryHistoryItem& old) {
                return old.Sql == item.Sql && old.ConnectionName == item.ConnectionName;
            });
            list.insert(list.begin(), item);
            if (list.size() > kMaxItems) {
                list.resize(kMaxItems);
            }
            items_ = std::move(list); // held also when the write fails
            return std::optional(json::CoreJsonContext::Default().ListQueryHistoryItem.Serialize(*items_));
        },
        0600);
}

} // namespace dorvane::core::query
