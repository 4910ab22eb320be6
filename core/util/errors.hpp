#pragma once
// The program's one error hierarchy. Every failure is an exception with a
// user-facing English message; inner causes travel with std::throw_with_nested.

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace dorvane::core::util {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// File and device errors (every errno except EACCES/EPERM).
class IoError : public Error {
public:
    explicit IoError(const std::string& message, int error_number = 0)
        : Error(message), error_number_(error_number) {}
    int ErrorNumber() const noexcept { return error_number_; }

private:
    int error_number_;
};

// EACCES / EPERM. Deliberately not an IoError: callers that swallow I/O
// errors (the log, the settings save) must still see this one.
class AccessDeniedError : public Error {
public:
    using Error::Error;
};

class ArgumentError : public Error {
public:
    explicit ArgumentError(const std::string& message, std::optional<std::string> param_name = std::nullopt)
        : Error(message), param_name_(std::move(param_name)) {}
    const std::optional<std::string>& ParamName() const noexcept { return param_name_; }

private:
    std::optional<std::string> param_name_;
};

class ArgumentNullError : public ArgumentError {
public:
    explicit ArgumentNullError(const std::string& param_name)
        : ArgumentError("Value cannot be null. (Parameter '" + param_name + "')", param_name) {}
};

class NotSupportedError : public Error {
public:
    using Error::Error;
};

class JsonError : public Error {
public:
    using Error::Error;
};

class InvalidDataError : public Error {
public:
    using Error::Error;
};

class FormatError : public Error {
public:
    using Error::Error;
};

class OverflowError : public Error {
public:
    using Error::Error;
};

// The database error. Every engine client's errors derive from it.
class DbException : public Error {
public:
    explicit DbException(const std::string& message, std::string sql_state = {}, std::int64_t native_code = 0)
        : Error(message), sql_state_(std::move(sql_state)), native_code_(native_code) {}
    const std::string& SqlState() const noexcept { return sql_state_; }
    std::int64_t NativeCode() const noexcept { return native_code_; }

private:
    std::string sql_state_;
    std::int64_t native_code_;
};

class OperationCanceledError : public Error {
public:
    explicit OperationCanceledError(const std::string& message = "The operation was canceled.") : Error(message) {}
};

class TimeoutError : public Error {
public:
    using Error::Error;
};

class InvalidOperationError : public Error {
public:
    using Error::Error;
};

// Throws IoError or AccessDeniedError for an errno value: "<what>: <strerror>".
[[noreturn]] void ThrowErrno(const std::string& what, int error_number);

// The message of the last cause in the chain of nested exceptions.
std::string InnermostMessage(const std::exception& e);
std::string InnermostMessage(const std::exception_ptr& e);

// Demangled type and message of the error, then one "caused by: <type>: <message>"
// line per inner cause. The log and the console print this.
std::string CompleteText(const std::exception& e);
std::string CompleteText(const std::exception_ptr& e);

// The demangled dynamic type name of an exception ("dorvane::core::util::IoError").
std::string TypeName(const std::exception& e);

} // namespace dorvane::core::util
