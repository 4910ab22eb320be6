#include "core/util/errors.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace dorvane::core::util {

void ThrowErrno(const std::string& what, int error_number) {
    const std::string message = what + ": " + std::strerror(error_number);
    if (error_number == EACCES || error_number == EPERM) {
        throw AccessDeniedError(message);
    }
    throw IoError(message, error_number);
}

std::string TypeName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
    std::string name = status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
    // std::throw_with_nested wraps the thrown type; show the type that was thrown.
    constexpr std::string_view wrapper = "std::_Nested_exception<";
    if (name.starts_with(wrapper) && name.ends_with('>')) {
        name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    }
    return name;
}

namespace {

// Walks the nested chain; calls f for each exception from outermost to innermost.
template <typename F> void WalkChain(const std::exception& e, F&& f) {
    f(e);
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        WalkChain(inner, f);
    } catch (...) {
        // A cause that is not a std::exception ends the chain.
    }
}

} // namespace

std::string InnermostMessage(const std::exception& e) {
    std::string message;
    WalkChain(e, [&](const std::exception& x) { message = x.what(); });
    return message;
}

std::string InnermostMessage(const std::exception_ptr& e) {
    if (!e) {
        return {};
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return InnermostMessage(x);
    } catch (...) {
        return "Unknown error.";
    }
}

std::string CompleteText(const std::exception& e) {
    std::string text;
    bool first = true;
    WalkChain(e, [&](const std::exception& x) {
        if (!first) {
            text += "\ncaused by: ";
        }
        first = false;
        text += TypeName(x);
        text += ": ";
        text += x.what();
    });
    return text;
}

std::string CompleteText(const std::exception_ptr& e) {
    if (!e) {
        return {};
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return CompleteText(x);
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace dorvane::core::util
