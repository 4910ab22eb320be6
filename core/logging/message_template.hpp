#pragma once
// Message templates: "Connect to {Name} failed" with the arguments filling the
// placeholders in order of appearance. Argument texts are inserted once and
// never scanned again, so a SQL text holding "{x}" stays as it is.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace dorvane::core::logging {

// Replaces each "{...}" by the next argument text; "{{" and "}}" stand for
// single braces. A placeholder without an argument left stays as written;
// surplus arguments are ignored.
std::string FormatMessageTemplate(std::string_view message_template, std::span<const std::string> arguments);

namespace detail {

template <typename T>
concept HasToText = requires(const T& value) { std::string(ToText(value)); };

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T> std::string NumberText(T value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

} // namespace detail

// The text an argument puts into a message: texts as they are, numbers in
// the invariant form, bool as "True"/"False", an absent value or a null
// pointer as "(null)", paths as their text, and any type with a ToText
// overload (found by argument-dependent lookup) through it.
template <typename T> std::string ArgumentText(const T& value) {
    using U = std::remove_cvref_t<T>;
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return value ? "True" : "False";
    } else if constexpr (std::is_same_v<U, char>) {
        return std::string(1, value);
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return "(null)";
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        const char* text = value;
        return text == nullptr ? std::string("(null)") : std::string(text);
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_arithmetic_v<U>) {
        return detail::NumberText(value);
    } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
        return value.string();
    } else if constexpr (detail::IsOptional<U>::value) {
        return value ? ArgumentText(*value) : std::string("(null)");
    } else if constexpr (detail::HasToText<U>) {
        return std::string(ToText(value));
    } else {
        static_assert(detail::HasToText<U>,
                      "no text form for this log argument; give the type a ToText overload");
        return {};
    }
}

} // namespace dorvane::core::logging
