#pragma once

#include "desktop/services/i_ui_services.hpp"

#include <QCoroTask>
#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;

namespace dorvane::desktop::views {

// The program's one message box: a glyph, a selectable text and OK, or Yes
// and No. Answered true for OK and Yes; No and the close box give false.
// Enter triggers the default button (OK; Yes for a question; No for a
// warning), Escape the cancel button (OK, or No).
class MessageWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMinWidth = 360;
    static constexpr int kMaxWidth = 720;

    MessageWindow(const QString& title, const QString& text, services::MessageKind kind,
                  QWidget* owner = nullptr);

    // Shows a new window modal to owner and completes with its answer.
    static QCoro::Task<bool> ShowAsync(QWidget* owner, QString title, QString text,
                                       services::MessageKind kind);

    // The kind as shown: values outside the four kinds show as Information.
    static services::MessageKind Normalize(services::MessageKind kind);
    static QString Glyph(services::MessageKind kind);

    QPushButton* defaultButton() const { return default_; }
    QPushButton* cancelButton() const { return cancel_; }
    const QList<QPushButton*>& buttons() const { return buttons_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* glyphLabel() const { return glyph_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* AddButton(const QString& caption, bool answer);

    QLabel* glyph_ = nullptr;
    QLabel* message_ = nullptr;
    QList<QPushButton*> buttons_;
    QPushButton* default_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace dorvane::desktop::views
