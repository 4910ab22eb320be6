#include "desktop/views/show_dialog_async.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <coroutine>
#include <memory>

namespace dorvane::desktop::views {

namespace {

struct Outcome {
    bool done = false;
    int result = QDialog::Rejected;
    QMetaObject::Connection finished;
    QMetaObject::Connection destroyed;
};

class DialogAwaiter {
public:
    explicit DialogAwaiter(QDialog* dialog) : dialog_(dialog), outcome_(std::make_shared<Outcome>()) {}

    bool await_ready() const noexcept { return dialog_.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter) {
        auto outcome = outcome_;
        auto finish = [outcome, waiter](int result) {
            if (outcome->done) {
                return;
            }
            outcome->done = true;
            outcome->result = result;
            QObject::disconnect(outcome->finished);
            QObject::disconnect(outcome->destroyed);
            // Resumed from the event loop, never inside the dialog's own
            // signal: the resumed code deletes the dialog.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        };
        outcome->finished = QObject::connect(dialog_, &QDialog::finished, finish);
        outcome->destroyed =
            QObject::connect(dialog_, &QObject::destroyed, [finish] { finish(QDialog::Rejected); });
        dialog_->open();
    }

    int await_resume() const noexcept { return outcome_->result; }

private:
    QPointer<QDialog> dialog_;
    std::shared_ptr<Outcome> outcome_;
};

} // namespace

QCoro::Task<int> showDialogAsync(QDialog* dialog) {
    const int result = co_await DialogAwaiter(dialog);
    co_return result;
}

} // namespace dorvane::desktop::views
