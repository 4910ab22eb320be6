#pragma once
// The core speaks UTF-8 std::string, the view models QString; these convert
// between the two and give the message of a caught error as the view models
// show it.

#include <QString>

#include <exception>
#include <string>

namespace dorvane::desktop::viewmodels {

QString FromUtf8(const std::string& text);
std::string ToUtf8(const QString& text);
// The error's own message; "Unknown error" for anything that is no std::exception.
QString MessageOf(const std::exception_ptr& error);

} // namespace dorvane::desktop::viewmodels
