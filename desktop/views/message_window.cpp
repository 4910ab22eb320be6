/*
 * Builds and runs a modal message dialog that shows a glyph, a plain selectable text and one or
 * two answer buttons, sized to fit the text. The constructor first normalizes the kind so that the
 * glyph and the button set always agree. It then lays out the glyph and text above a right-aligned
 * button row, picks the default and cancel buttons, and fixes the window size. Each button closes
 * the dialog as Accepted or Rejected, keyPressEvent sends Enter and Escape to the chosen buttons,
 * and ShowAsync awaits the result and deletes the window.
 */
#include "desktop/views/message_window.hpp"

#include "desktop/localization/loc.hpp"
#include "desktop/views/show_dialog_async.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace dorvane::desktop::views {

using localization::Loc;
using services::MessageKind;

namespace {
constexpr int kMargin = 20;
constexpr int kGlyphGap = 16;
constexpr int kButtonsGap = 16;
constexpr int kButtonSpacing = 8;
constexpr int kButtonMinWidth = 80;
constexpr int kGlyphPixels = 28;
} // namespace

// The four listed kinds come back unchanged; any other value cast into the enum falls past the
// switch to Information.
MessageKind MessageWindow::Normalize(MessageKind kind) {
    switch (kind) {
    case MessageKind::Information:
    case MessageKind::Error:
    case MessageKind::Warning:
    case MessageKind::Question:
        return kind;
    }
    return MessageKind::Information;
}

// Information breaks out of the switch, so it shares the final return with every value that
// Normalize mapped to Information.
QString MessageWindow::Glyph(MessageKind kind) {
    switch (Normalize(kind)) {
    case MessageKind::Error:
        return QStringLiteral("⛔");
    case MessageKind::Warning:
        return QStringLiteral("⚠");
    case MessageKind::Question:
        return QStringLiteral("❓");
    case MessageKind::Information:
        break;
    }
    return QStringLiteral("ℹ");
}

MessageWindow::MessageWindow(const QString& title, const QString& text, MessageKind kind, QWidget* owner)
    : QDialog(owner) {
    kind = Normalize(kind);
    setWindowTitle(title);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    outer->setSpacing(kButtonsGap);

    auto* body = new QHBoxLayout();
    body->setSpacing(kGlyphGap);
    glyph_ = new QLabel(Glyph(kind), this);
    QFont glyph_font = glyph_->font();
    glyph_font.setPixelSize(kGlyphPixels);
    glyph_->setFont(glyph_font);
    glyph_->setTextFormat(Qt::PlainText);
    glyph_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    body->addWidget(glyph_, 0, Qt::AlignTop);

    // Plain text always: engine errors may contain anything that looks like markup.
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setText(text);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    body->addWidget(message_, 1);
    outer->addLayout(body, 1);

    auto* row = new QHBoxLayout();
    row->setSpacing(kButtonSpacing);
    row->addStretch(1);
    outer->addLayout(row);

    // Yes answers true and No answers false, and No is the cancel button for both kinds, so Escape
    // always answers false here; only a question makes Yes the default.
    if (kind == MessageKind::Warning || kind == MessageKind::Question) {
        auto* yes = AddButton(Loc::T("D_Yes"), true);
        auto* no = AddButton(Loc::T("D_No"), false);
        cancel_ = no;
        default_ = kind == MessageKind::Question ? yes : no;
    } else {
        // One OK button is both default and cancel, so Enter, Escape and a click all accept.
        auto* ok = AddButton(Loc::T("OkButtonText"), true);
        cancel_ = ok;
        default_ = ok;
    }
    for (auto* button : buttons_) {
        row->addWidget(button);
    }
    // Dialog buttons are auto-default: the focused one would take Enter
    // (a warning's Yes would answer true). Only the chosen default does.
    default_->setDefault(true);
    default_->setFocus(Qt::OtherFocusReason);

    // Sized to the content: the text's natural one-line width within
    // 360..720, then the height the wrapped text needs at that width. A
    // fixed-size layout constraint would ignore the minimum width.
    const int natural = message_->sizeHint().width();
    message_->setWordWrap(true);
    const int width =
        std::clamp(natural + glyph_->sizeHint().width() + kGlyphGap + 2 * kMargin, kMinWidth, kMaxWidth);
    // Activating the layout first lets totalHeightForWidth measure the wrapped text at the chosen
    // width.
    outer->activate();
    setFixedSize(width, outer->totalHeightForWidth(width));
}

QPushButton* MessageWindow::AddButton(const QString& caption, bool answer) {
    auto* button = new QPushButton(caption, this);
    button->setAutoDefault(false);
    button->setMinimumWidth(kButtonMinWidth);
    // Each button maps its fixed answer to done, so the dialog result is Accepted only for OK or
    // Yes.
    connect(button, &QPushButton::clicked, this, [this, answer] { done(answer ? Accepted : Rejected); });
    buttons_.append(button);
    return button;
}

void MessageWindow::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter arrives with KeypadModifier; any other modifier combination goes to QDialog
    // unchanged.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            // QDialog would reject; OK kinds answer true on Escape.
            cancel_->click();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            default_->click();
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

QCoro::Task<bool> MessageWindow::ShowAsync(QWidget* owner, QString title, QString text, MessageKind kind) {
    auto* window = new MessageWindow(title, text, kind, owner);
    // The guard becomes null if the window is destroyed while awaiting, for example with its
    // owner, and deleting a null pointer does nothing.
    QPointer<MessageWindow> guard(window);
    const int result = co_await showDialogAsync(window);
    delete guard.data();
    co_return result == QDialog::Accepted;
}

} // namespace dorvane::desktop::views
