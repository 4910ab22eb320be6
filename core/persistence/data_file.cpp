#include "core/persistence/data_file.hpp"

#include "core/persistence/atomic_file.hpp"
#include "core/persistence/damaged_file.hpp"
#include "core/util/file_io.hpp"
#include "core/util/text.hpp"

#include <cerrno>
#include <string_view>

namespace dorvane::core::persistence {

DataFile::DataFile(std::filesystem::path path, Reader read)
    : path_(std::move(path)),
      read_(read ? std::move(read)
                 : Reader([](const std::filesystem::path& p) { return util::ReadAllBytes(p); })) {}

DataFile::Text DataFile::ReadText(std::string& text, std::optional<std::string>& damage) const {
    std::string bytes;
    try {
        bytes = read_(path_);
    } catch (const util::IoError& e) {
        // No file, or a file where a folder of the path should be: nothing
        // saved yet. Any other read error is the caller's to see.
        if (e.ErrorNumber() == ENOENT || e.ErrorNumber() == ENOTDIR) {
            return Text::Missing;
        }
        throw;
    }
    using namespace std::string_view_literals;
    std::string_view body = bytes;
    if (body.starts_with("\xEF\xBB\xBF"sv)) {
        body.remove_prefix(3);
    } else if (body.starts_with("\xFF\xFE"sv) || body.starts_with("\xFE\xFF"sv) ||
               body.starts_with("\x00\x00\xFE\xFF"sv)) {
        text = util::DecodeText(bytes); // saved as UTF-16 or UTF-32 by an editor
        return Text::Read;
    }
    // Read with U+FFFD in place of the bad bytes, the file would be written
    // back without them: it is damaged instead, and kept aside whole.
    if (!util::IsValidUtf8(body)) {
        damage = "not valid UTF-8 text";
        return Text::Damaged;
    }
    text.assign(body);
    return Text::Read;
}

void DataFile::Write(const std::string& text, const std::optional<std::string>& damage,
                     std::optional<mode_t> mode) const {
    if (damage) {
        DamagedFile::MoveAside(path_, *damage);
    }
    AtomicFile::WriteAllText(path_, text, mode);
}

} // namespace dorvane::core::persistence
