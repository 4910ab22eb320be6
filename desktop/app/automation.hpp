#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

namespace dorvane::desktop {

// Console jobs of the executable: the version line and the self-tests.
struct Automation {
    // "Dorvane " + version + " (" + runtime id + ", " + build flavour + ")".
    static const std::string& VersionText();

    // The built-in end-to-end check on a new SQLite file in a temporary folder:
    // session, script, CSV export, line count. Writes one line; returns
    // 0 OK, 1 an error, 2 a statement failed, 3 a count mismatch.
    static int SelfTestAsync(std::ostream& out);
    // The same on a given database file of any engine; 4 when this build has
    // no provider for its engine. The file itself is never deleted.
    static int SelfTestDbAsync(const std::filesystem::path& db, std::ostream& out);

    // Counts lines as a "read all lines" would: CR LF, LF or CR end a line, no
    // empty line after a final terminator, a UTF-8 byte-order mark dropped.
    static std::size_t CountLines(std::string_view text);
};

} // namespace dorvane::desktop
