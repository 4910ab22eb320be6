#pragma once

#include "desktop/mvvm/error_sink.hpp"
#include "desktop/services/i_ui_services.hpp"

namespace dorvane::desktop::services {

// The usual sink of the view models' commands: the innermost message in a
// modal error window titled with "D_Error". ui must outlive the commands
// that use the sink (it lives as long as the main window).
mvvm::ErrorSink ErrorWindowSink(IUiServices& ui);

} // namespace dorvane::desktop::services
