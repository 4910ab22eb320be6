#include "core/query/query_history_store.hpp"

#include "core/json/core_json_context.hpp"
#include "core/persistence/app_data_paths.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/persistence/damaged_file.hpp"
#include "core/persistence/data_folder_lock.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <cerrno>

namespace dorvane::core::query {

namespace util = core::util;

QueryHistoryStore::QueryHistoryStore(std::filesystem::path path, FileReader read_file)
    : path_(std::move(path)),
      read_file_(read_file ? std::move(read_file) : FileReader([](const std::filesystem::path& p) {
          return util::ReadAllText(p);
      })) {}

std::filesystem::path QueryHistoryStore::DefaultPath() {
    return dorvane::core::persistence::AppDataPaths::Root() / kFileName;
}

QueryHistoryStore::FileState QueryHistoryStore::ReadFile() const {
    FileState state;
    std::optional<std::string> text;
    try {
        text = read_file_(path_);
    } catch (const util::IoError& e) {
        // Only a missing file means "no history yet". Any other read error
        // leaves the store unloaded: keeping an empty list here would let the
        // next Add replace the whole history with a single item.
        if (e.ErrorNumber() != ENOENT && e.ErrorNumber() != ENOTDIR) {
            throw;
        }
    }
    if (text) {
        try {
            if (auto read = json::CoreJsonContext::Default().ListQueryHistoryItem.Deserialize(*text)) {
                state.Items = std::move(*read);
            }
        } catch (const util::JsonError& e) {
            // A corrupt file counts as an empty history; it is moved aside
            // before the next Add writes.
            state.Damage = e.what();
        }
    }
    return state;
}

std::vector<QueryHistoryItem>& QueryHistoryStore::List() const {
    if (!items_) {
        items_ = ReadFile().Items;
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
    // Read again under the data folder's lock: another instance of the
    // program may have added items since, and they must stay.
    const persistence::DataFolderLock folder(persistence::DataFolderLock::FolderOf(path_));
    FileState state = ReadFile();
    items_ = std::move(state.Items);
    std::vector<QueryHistoryItem>& list = *items_;
    std::erase_if(list, [&item](const QueryHistoryItem& old) {
        return old.Sql == item.Sql && old.ConnectionName == item.ConnectionName;
    });
    list.insert(list.begin(), item);
    if (list.size() > kMaxItems) {
        list.resize(kMaxItems);
    }
    if (state.Damage) {
        persistence::DamagedFile::MoveAside(path_, *state.Damage);
    }
    // The file holds SQL as typed, passwords inside DDL included: owner only.
    persistence::AtomicFile::WriteAllText(
        path_, json::CoreJsonContext::Default().ListQueryHistoryItem.Serialize(list), 0600);
}

} // namespace dorvane::core::query
