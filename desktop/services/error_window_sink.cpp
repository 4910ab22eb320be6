#include "desktop/services/error_window_sink.hpp"

#include "core/util/errors.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/spawn.hpp"

#include <QtGlobal>

namespace dorvane::desktop::services {

mvvm::ErrorSink ErrorWindowSink(IUiServices& ui) {
    return [&ui](std::exception_ptr error) {
        // Qt warnings reach the file log through the application's message handler.
        try {
            qWarning("Command failed: %s", core::util::CompleteText(error).c_str());
        } catch (...) {
        }
        const QString message = QString::fromStdString(core::util::InnermostMessage(error));
        mvvm::spawn(
            ui.ShowMessageAsync(localization::Loc::T("D_Error"), message, MessageKind::Error));
    };
}

} // namespace dorvane::desktop::services
