#pragma once
// The freetds.conf of the SQL Server client. FreeTDS verifies a server's
// certificate only for servers named in a config file section (a DSN-less
// connection ignores "ca file"), so each endpoint and security mode gets a
// section of its own in the data folder's freetds.conf, and the connection
// names it with SERVERNAME. FREETDSCONF points FreeTDS at that file; the
// program sets it at start, before any thread runs.

#include <filesystem>
#include <optional>
#include <string>

namespace dorvane::core::data {

struct FreeTdsSection {
    std::string Host;
    // The TCP port, or the named instance FreeTDS asks the browser service
    // for (FreeTDS takes one or the other, never both).
    std::optional<int> Port;
    std::string Instance;
    // "encryption = require", else "request" (encrypt when the server can).
    bool RequireEncryption = true;
    // "ca file": the CA bundle the certificate must chain to ("system" for
    // the system store); nullopt trusts any certificate.
    std::optional<std::string> CaFile;

    // "dorvane-" and 32 hex digits of a hash of host, port or instance and
    // the security mode: the same endpoint and mode always share a section.
    std::string Name() const;
    // The section as it is written, "[name]" line first.
    std::string Text() const;
};

class FreeTdsConfig {
public:
    explicit FreeTdsConfig(std::filesystem::path file, std::string ca_file = "system");

    // The file named by FREETDSCONF; InvalidOperationError when it is unset.
    static FreeTdsConfig FromEnvironment();
    // freetds.conf in the data folder, computed, not created.
    static std::filesystem::path DefaultPath();
    // Points FREETDSCONF at DefaultPath(). setenv is not thread-safe: call it
    // in main() before any thread starts.
    static void InstallEnvironment();

    const std::filesystem::path& File() const noexcept { return file_; }
    // What a verifying section names as its "ca file".
    const std::string& CaFile() const noexcept { return ca_file_; }

    // Adds the section to the file, or rewrites it when it differs, through
    // AtomicFile (0600), keeping the other sections. Serialised within the
    // process; nothing is written when the file holds the section already.
    void Ensure(const FreeTdsSection& section) const;

private:
    std::filesystem::path file_;
    std::string ca_file_;
};

} // namespace dorvane::core::data
