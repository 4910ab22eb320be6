#pragma once
// The core speaks UTF-8 std::string, the view models QString; these convert
// between the two and give the message of a caught error as the view models
// show it.

#include <QString>

#include <exception>
#include <filesystem>
#include <string>

namespace dorvane::desktop::viewmodels {

QString FromUtf8(const std::string& text);
std::string ToUtf8(const QString& text);
// A file name's bytes as a QString and back, unchanged: Linux names need not
// be UTF-8, so each byte outside a valid UTF-8 sequence travels as the lone
// surrogate U+DC80 + byte (shown as a replacement glyph) and ToPath turns it
// back into that byte.
QString FromPath(const std::filesystem::path& path);
std::filesystem::path ToPath(const QString& path);
// The error's own message; "Unknown error" for anything that is no std::exception.
QString MessageOf(const std::exception_ptr& error);

} // namespace dorvane::desktop::viewmodels
