#pragma once

#include <exception>
#include <functional>

namespace dorvane::desktop::mvvm {

// Where a command or spawned task hands the exception it caught at its
// boundary. The view models pass one that logs and shows a "D_Error" window.
using ErrorSink = std::function<void(std::exception_ptr)>;

// The last resort when no sink was given, or the sink itself threw: the
// complete error text as a Qt warning. Never throws.
void ReportUnhandled(std::exception_ptr error) noexcept;

// Calls sink (or ReportUnhandled without one), never letting anything escape.
void Deliver(const ErrorSink& sink, std::exception_ptr error) noexcept;

} // namespace dorvane::desktop::mvvm
