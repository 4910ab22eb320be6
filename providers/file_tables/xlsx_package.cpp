/*
 * Opens a workbook's ZIP archive with libzip and streams named parts into an XmlPartParser in 64
 * KiB chunks. libzip's error codes become errno-based errors, InvalidDataError or bad_alloc, each
 * with the file's path in the message. One running count of unpacked bytes is kept across every
 * Load on the same package and checked against MaxUnpackedBytes, so all parts read from one
 * package share a single budget.
 */
#include "providers/file_tables/xlsx_package.hpp"

#include "core/util/errors.hpp"
#include "providers/file_tables/xml_part_parser.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

namespace dorvane::providers {

namespace util = core::util;

namespace {

// Wraps a zip_error_t built from an open error code so that its text and its system errno can be
// read, and frees it on every exit path.
struct ErrorText {
    zip_error_t error;
    explicit ErrorText(int code) { zip_error_init_with_code(&error, code); }
    ~ErrorText() { zip_error_fini(&error); }
    std::string Text() { return zip_error_strerror(&error); }
    int System() { return zip_error_code_system(&error); }
};

struct FileCloser {
    void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

constexpr std::size_t kChunk = 64 * 1024;

} // namespace

std::string SizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1 << 20;
    // Whole mebibytes are shown as MiB and anything else as an exact byte count: 2 GiB gives "2048
    // MiB", and 1000 gives "1000 bytes".
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

XlsxPackage::XlsxPackage(const std::filesystem::path& path, const XlsxLimits& limits)
    : path_(path.string()), limits_(limits) {
    // libzip would report a folder as a damaged archive; say what it is.
    struct stat st {};
    // A failed stat falls through to zip_open, which then reports the cause of the failure.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw util::IoError("Not a regular file: " + path_, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    int code = 0;
    zip_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (zip_ != nullptr) {
        return;
    }
    ErrorText error(code);
    switch (code) {
    case ZIP_ER_NOENT:
        util::ThrowErrno("Cannot open " + path_, ENOENT);
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
        // The system errno behind the failure is passed on when libzip recorded one; otherwise the
        // error is EIO.
        util::ThrowErrno("Cannot read " + path_, error.System() != 0 ? error.System() : EIO);
    case ZIP_ER_MEMORY:
        throw std::bad_alloc();
    case ZIP_ER_NOZIP:
        throw util::InvalidDataError("Cannot read workbook " + path_ +
                                     ": it is not a ZIP archive, or the archive is truncated.");
    default:
        throw util::InvalidDataError("Cannot read workbook " + path_ + ": the ZIP archive is damaged (" +
                                     error.Text() + ").");
    }
}

XlsxPackage::~XlsxPackage() {
    if (zip_ != nullptr) {
        zip_discard(zip_);
    }
}

bool XlsxPackage::Has(const std::string& part) const {
    return zip_name_locate(zip_, part.c_str(), 0) >= 0;
}

std::string XlsxPackage::Context(const std::string& part) const {
    return "Cannot read workbook " + path_ + ", part " + part;
}

void XlsxPackage::Load(const std::string& part, XmlPartParser& parser) {
    const zip_int64_t index = zip_name_locate(zip_, part.c_str(), 0);
    if (index < 0) {
        throw util::InvalidDataError(Context(part) + ": the part is missing.");
    }
    // The unique_ptr closes the part on every exit, including each of the throws below.
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        throw util::InvalidDataError(Context(part) + ": the part cannot be unpacked (" + zip_strerror(zip_) +
                                     ").");
    }
    // Reserving from the declared size spares a large sheet its growth
    // copies. The hint is capped by what is left of the budget, and a lie
    // costs address space only: untouched pages are never made resident.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) != 0) {
        // The hint is the declared size capped by the budget still unused; for example, 100 MiB
        // declared with 30 MiB of budget left gives a hint of 30 MiB.
        parser.SizeHint(std::min<std::uint64_t>(stat.size, limits_.MaxUnpackedBytes - unpacked_));
    }
    std::vector<char> buffer(kChunk);
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            throw util::InvalidDataError(Context(part) + ": the data is damaged or truncated (" +
                                         zip_file_strerror(file.get()) + ").");
        }
        if (n == 0) {
            break;
        }
        // Counted as unpacked, not as declared: the header's sizes can lie.
        unpacked_ += static_cast<std::uint64_t>(n);
        // The check follows each chunk, so at most one chunk past the budget is read, and that
        // chunk is never fed to the parser; bytes from earlier parts count toward the total as
        // well.
        if (unpacked_ > limits_.MaxUnpackedBytes) {
            throw util::InvalidDataError(Context(part) + ": the workbook unpacks to more than " +
                                         SizeText(limits_.MaxUnpackedBytes) +
                                         ", so it is refused (a damaged file or a decompression bomb).");
        }
        parser.Feed(buffer.data(), static_cast<std::size_t>(n), false);
    }
    // The final empty call with the last flag set tells the parser the part has ended, and it
    // comes only after every chunk has gone through.
    parser.Feed(nullptr, 0, true);
}

} // namespace dorvane::providers
