#include "core/data/odbc/free_tds_config.hpp"

#include "core/persistence/app_data_paths.hpp"
#include "core/persistence/atomic_file.hpp"
#include "core/util/errors.hpp"
#include "core/util/file_io.hpp"
#include "core/util/folder.hpp"
#include "core/util/text.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <sodium.h>
#include <vector>

namespace dorvane::core::data {

namespace util = core::util;

namespace {

constexpr const char* kHeader = "# SQL Server endpoints of Dorvane's connections, one section per server and "
                                "security mode. Dorvane rewrites this file.\n";

std::mutex& FileMutex() {
    static std::mutex m;
    return m;
}

std::string Hex(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xF]);
    }
    return out;
}

struct Section {
    std::string Name; // lower case, without brackets
    std::string Text; // "[name]" line and body
};

// The file's sections in order; lines before the first are dropped (our
// header is written anew).
std::vector<Section> ParseSections(const std::string& text) {
    std::vector<Section> sections;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line(text.data() + pos, end - pos);
        const std::string trimmed = util::Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
            sections.push_back({util::ToLowerInvariant(trimmed.substr(1, trimmed.size() - 2)), ""});
        }
        if (!sections.empty()) {
            sections.back().Text.append(line);
            sections.back().Text.push_back('\n');
        }
        pos = end + 1;
    }
    return sections;
}

} // namespace

std::string FreeTdsSection::Name() const {
    const std::string mode =
        std::string(RequireEncryption ? "require" : "request") + (CaFile ? "+verify" : "+trust");
    const std::string key = Host + "\n" + (Port ? std::to_string(*Port) : "\\" + Instance) + "\n" + mode;
    std::array<unsigned char, 16> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(key.data()),
                       key.size(), nullptr, 0);
    return "dorvane-" + Hex(hash.data(), hash.size());
}

std::string FreeTdsSection::Text() const {
    std::string out = "[" + Name() + "]\n";
    out += "\thost = " + Host + "\n";
    if (Port) {
        out += "\tport = " + std::to_string(*Port) + "\n";
    } else {
        out += "\tinstance = " + Instance + "\n";
    }
    out += "\ttds version = 7.4\n";
    out += std::string("\tencryption = ") + (RequireEncryption ? "require" : "request") + "\n";
    if (CaFile) {
        out += "\tca file = " + *CaFile + "\n";
    }
    return out;
}

FreeTdsConfig::FreeTdsConfig(std::filesystem::path file, std::string ca_file)
    : file_(std::move(file)), ca_file_(std::move(ca_file)) {
    for (const char c : ca_file_) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '#' || c == ';') {
            throw util::ArgumentError("The CA file path cannot be written into freetds.conf.", "ca_file");
        }
    }
}

FreeTdsConfig FreeTdsConfig::FromEnvironment() {
    const char* path = std::getenv("FREETDSCONF");
    if (path == nullptr || *path == '\0') {
        throw util::InvalidOperationError(
            "FREETDSCONF is not set: the program sets it at start, before it connects to SQL Server.");
    }
    return FreeTdsConfig(path);
}

std::filesystem::path FreeTdsConfig::DefaultPath() {
    const std::filesystem::path base = dorvane::core::persistence::AppDataPaths::ConfigBase();
    const std::filesystem::path root = base.empty() ? std::filesystem::path("Dorvane") : base / "Dorvane";
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(root / "freetds.conf", ec);
    return ec ? root / "freetds.conf" : absolute;
}

void FreeTdsConfig::InstallEnvironment() {
    ::setenv("FREETDSCONF", DefaultPath().c_str(), 1);
}

void FreeTdsConfig::Ensure(const FreeTdsSection& section) const {
    const std::string name = section.Name();
    const std::string wanted = section.Text();
    std::lock_guard lock(FileMutex());
    std::vector<Section> sections;
    std::error_code ec;
    if (std::filesystem::exists(file_, ec)) {
        sections = ParseSections(util::ReadAllBytes(file_));
    }
    bool found = false;
    for (auto& s : sections) {
        if (s.Name == name) {
            if (s.Text == wanted) {
                return;
            }
            s.Text = wanted;
            found = true;
        }
    }
    if (!found) {
        sections.push_back({name, wanted});
    }
    std::string text = kHeader;
    for (const auto& s : sections) {
        text += s.Text;
    }
    if (file_.has_parent_path()) {
        util::CreateFolderChain(file_.parent_path());
    }
    persistence::AtomicFile::WriteAllText(file_, text, 0600);
}

} // namespace dorvane::core::data
