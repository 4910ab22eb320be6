#pragma once

#include <QCoroTask>
#include <QDialog>

namespace dorvane::desktop::views {

// Shows dialog with open() (window-modal, no nested event loop) and
// completes with its result when it finishes, or with Rejected when it is
// destroyed first. The caller keeps ownership and deletes the dialog after
// the await: WA_DeleteOnClose would kill the dialog before the resume.
QCoro::Task<int> showDialogAsync(QDialog* dialog);

} // namespace dorvane::desktop::views
