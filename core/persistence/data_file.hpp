#pragma once

#include "core/persistence/data_folder_lock.hpp"
#include "core/util/errors.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace dorvane::core::persistence {

// One data file of the data folder as every store reads and rewrites it:
// whole, as UTF-8 JSON text, and each change under the data folder's lock
// (read again, merge, write atomically), so that two instances of the
// program never write over what the other has just saved.
//
// A file that exists but cannot be used (text that is not UTF-8, or text the
// store's parser refuses with JsonError) is damaged. It holds nothing new:
// what the store has in memory stands, and the file's bytes are moved aside
// (DamagedFile) before the first write over them. A missing file is an empty
// one.
class DataFile {
public:
    // The file's bytes; IoError with ENOENT for a missing file. Tests
    // replace it to make a read fail.
    using Reader = std::function<std::string(const std::filesystem::path&)>;

    explicit DataFile(std::filesystem::path path, Reader read = nullptr);

    const std::filesystem::path& Path() const noexcept { return path_; }

    // What one read found. Value is the parsed content (T{} for a missing
    // file) and nullopt only for a damaged file, whose reason is in Damage.
    template <class T> struct Found {
        std::optional<T> Value;
        std::optional<std::string> Damage;
    };

    // Reads the file and parses its text with parse (text to T; JsonError
    // marks the file damaged). Other read errors propagate.
    template <class T, class Parse> Found<T> Read(Parse&& parse) const {
        Found<T> found;
        std::string text;
        switch (ReadText(text, found.Damage)) {
        case Text::Missing:
            found.Value = T{};
            return found;
        case Text::Damaged:
            return found;
        case Text::Read:
            break;
        }
        try {
            found.Value = parse(text);
        } catch (const util::JsonError& e) {
            found.Damage = e.what();
        }
        return found;
    }

    // One read-change-write under the folder's lock: change gets what the
    // file holds now (nullopt for a damaged file) and returns the text to
    // write, or nullopt to leave the file as it is. mode as AtomicFile's.
    // Read and write errors propagate; change runs before anything is
    // written.
    template <class T, class Parse, class Change>
    void Update(Parse&& parse, Change&& change, std::optional<mode_t> mode = std::nullopt) const {
        const DataFolderLock folder(DataFolderLock::FolderOf(path_));
        Found<T> found = Read<T>(std::forward<Parse>(parse));
        const std::optional<std::string> text = change(std::move(found.Value));
        if (text) {
            Write(*text, found.Damage, mode);
        }
    }

    // Moves a damaged file aside first, then writes the text atomically.
    void Write(const std::string& text, const std::optional<std::string>& damage,
               std::optional<mode_t> mode = std::nullopt) const;

private:
    enum class Text { Missing, Damaged, Read };
    Text ReadText(std::string& text, std::optional<std::string>& damage) const;

    std::filesystem::path path_;
    Reader read_;
};

} // namespace dorvane::core::persistence
