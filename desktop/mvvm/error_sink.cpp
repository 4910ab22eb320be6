/*
 * Implements the last-resort error paths: Deliver hands an exception to the sink, and
 * ReportUnhandled logs it when there is no sink or the sink itself throws.
 */
#include "desktop/mvvm/error_sink.hpp"

#include "core/util/errors.hpp"

#include <QtGlobal>

namespace dorvane::desktop::mvvm {

void ReportUnhandled(std::exception_ptr error) noexcept {
    try {
        qWarning("Unhandled error: %s", core::util::CompleteText(error).c_str());
    } catch (...) {
        // Nothing left to report with.
    }
}

void Deliver(const ErrorSink& sink, std::exception_ptr error) noexcept {
    if (!sink) {
        ReportUnhandled(error);
        return;
    }
    try {
        sink(error);
    } catch (...) {
        ReportUnhandled(std::current_exception());
    }
}

} // namespace dorvane::desktop::mvvm
