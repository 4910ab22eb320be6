#pragma once
// One line per imported connection with every field the legacy mapping sets,
// so that tables of cases compare whole results.

#include "core/migration/legacy_connection_importer.hpp"

#include <optional>
#include <string>

namespace dorvane::tests {

inline std::string Quoted(const std::optional<std::string>& s) {
    return s ? "'" + *s + "'" : "-";
}

inline std::string Summary(const core::migration::LegacyConnectionImporter::Item& item) {
    const auto& p = *item.Profile;
    std::string s = core::connections::ToText(p.Kind) + " | " + Quoted(p.Name) + " | group " +
                    Quoted(p.Group) + " | " + Quoted(p.Host) + ":" + std::to_string(p.Port) + " | db " +
                    Quoted(p.Database) + " | user " + Quoted(p.User) + " | file " + Quoted(p.FilePath) +
                    " | options " + Quoted(p.Options) + " | pw " + Quoted(item.Secrets.Password);
    if (p.IntegratedSecurity) {
        s += " | integrated";
    }
    if (p.Ssh && p.Ssh->Enabled) {
        s += " | ssh " + Quoted(p.Ssh->User) + "@" + Quoted(p.Ssh->Host) + ":" + std::to_string(p.Ssh->Port) +
             " pw " + Quoted(item.Secrets.SshPassword);
    }
    return s;
}

} // namespace dorvane::tests
