#include "desktop/app/program.hpp"

#include "core/connections/db_kind.hpp"
#include "core/data/database_file_factory.hpp"
#include "core/util/errors.hpp"
#include "desktop/app/app.hpp"
#include "desktop/app/automation.hpp"
#include "providers/extra_providers.hpp"
#include "windows-providers/windows_providers.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <unistd.h>

namespace dorvane::desktop {

namespace util = core::util;

namespace {

// Standard output that remembers why a write failed, so a console job can
// say it (std::cout only sets its failure bit).
class StdoutBuffer final : public std::streambuf {
public:
    StdoutBuffer() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    ~StdoutBuffer() override { (void)Drain(); }
    int ErrorNumber() const noexcept { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!Drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        const char* next = pbase();
        while (next < pptr()) {
            const ssize_t n = ::write(STDOUT_FILENO, next, static_cast<std::size_t>(pptr() - next));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                setp(buffer_.data(), buffer_.data() + buffer_.size());
                return false;
            }
            next += n;
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return true;
    }
    std::array<char, 4096> buffer_{};
    int error_ = 0;
};

// A console job whose output did not reach standard output (a full disk, a
// closed pipe) has failed, as it has for standard tools: 1 unless the job
// failed already, and the reason on the error stream.
int Finish(std::ostream& out, std::ostream& err, int code) {
    out.flush();
    if (out) {
        return code;
    }
    const auto* buffer = dynamic_cast<const StdoutBuffer*>(out.rdbuf());
    const int error_number = buffer != nullptr ? buffer->ErrorNumber() : 0;
    err << "Cannot write to standard output: " << (error_number != 0 ? std::strerror(error_number) : "write error")
        << std::endl;
    return code == 0 ? 1 : code;
}

} // namespace

std::optional<CliOptions> Program::Options;

int Program::Main(std::span<const std::string> args) {
    StdoutBuffer buffer;
    std::ostream out(&buffer);
    return Main(args, out, std::cerr);
}

int Program::Main(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    CliOptions options;
    try {
        options = CliOptions::Parse(args);
    } catch (const util::ArgumentError& e) {
        err << e.what() << std::endl;
        return 64; // before anything else, no provider registered either
    }
    providers::ExtraProviders::RegisterAll();
    windows_providers::WindowsProviders::RegisterAll();

    if (options.CreateDb) {
        try {
            const auto kind = core::data::DatabaseFileFactory::Create(options.CreateDb->string());
            out << "created " << core::connections::ToText(kind) << ": " << options.CreateDb->string() << '\n';
            return Finish(out, err, 0);
        } catch (const std::exception& e) {
            // Deliberately on standard output: callers parse this line.
            out << "create-db FAILED: " << util::InnermostMessage(e) << '\n';
            return Finish(out, err, 1);
        }
    }
    if (options.Version) {
        out << Automation::VersionText() << '\n';
        return Finish(out, err, 0);
    }

    if (options.SelfTest) {
        const int code = options.Db ? Automation::SelfTestDbAsync(*options.Db, out) : Automation::SelfTestAsync(out);
        return Finish(out, err, code);
    }

    Options = options;
    return App::Run(options, err);
}

} // namespace dorvane::desktop
