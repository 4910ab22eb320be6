#include "desktop/views/about_window.hpp"

#include "core/util/errors.hpp"
#include "desktop/localization/tr.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorvane::desktop::views {

using localization::Tr;

namespace {

QLabel* PlainLabel(QWidget* parent, bool selectable) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // paths and names are shown as they are
    label->setWordWrap(true);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    return label;
}

QFont PixelFont(const QFont& base, int pixels, int weight) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// "<caption>: <value>", the caption following the language.
void BindCaptioned(QLabel* label, const QString& key, const QString& value) {
    Tr::bind(label, key, [label, value](const QString& caption) {
        label->setText(caption + QStringLiteral(": ") + value);
    });
}

} // namespace

AboutWindow::AboutWindow(std::shared_ptr<const viewmodels::AboutViewModel> about, QWidget* owner)
    : QDialog(owner), about_(std::move(about)) {
    if (!about_) {
        throw core::util::ArgumentNullError("about");
    }
    Tr::bind(this, QStringLiteral("FileMenu_AboutUs"), [this](const QString& t) { setWindowTitle(t); });
    resize(kWidth, kHeight);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(0);

    auto* top = new QVBoxLayout();
    top->setSpacing(6);

    product_ = PlainLabel(this, false);
    product_->setText(QStringLiteral("Dorvane"));
    product_->setFont(PixelFont(font(), 26, 700));
    top->addWidget(product_);

    text_ = PlainLabel(this, false);
    text_->setText(about_->Text());
    top->addWidget(text_);

    version_ = PlainLabel(this, true);
    version_->setText(about_->Version());
    auto* dimmed = new QGraphicsOpacityEffect(version_);
    dimmed->setOpacity(0.8);
    version_->setGraphicsEffect(dimmed);
    top->addWidget(version_);

    company_ = PlainLabel(this, false);
    BindCaptioned(company_, QStringLiteral("D_DevelopedBy"), about_->Company());
    top->addWidget(company_);

    secret_backend_ = PlainLabel(this, false);
    BindCaptioned(secret_backend_, QStringLiteral("D_SecretBackend"), about_->SecretBackend());
    top->addWidget(secret_backend_);

    data_folder_ = PlainLabel(this, true);
    BindCaptioned(data_folder_, QStringLiteral("D_DataFolder"), about_->DataFolder());
    top->addWidget(data_folder_);

    third_party_label_ = PlainLabel(this, false);
    third_party_label_->setFont(PixelFont(font(), QFontInfo(font()).pixelSize(), 600));
    third_party_label_->setContentsMargins(0, 8, 0, 0);
    Tr::bind(third_party_label_, QStringLiteral("D_ThirdParty"),
             [label = third_party_label_](const QString& t) { label->setText(t); });
    top->addWidget(third_party_label_);
    outer->addLayout(top);

    notices_ = new QPlainTextEdit(this);
    notices_->setReadOnly(true);
    notices_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    notices_->setFont(PixelFont(font(), 11, QFont::Normal));
    notices_->setPlainText(about_->ThirdParty());
    outer->addSpacing(6);
    outer->addWidget(notices_, 1);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 12, 0, 0);
    row->addStretch(1);
    ok_ = new QPushButton(this);
    ok_->setAutoDefault(false);
    ok_->setDefault(true);
    Tr::bind(ok_, QStringLiteral("OkButtonText"), [button = ok_](const QString& t) { button->setText(t); });
    connect(ok_, &QPushButton::clicked, this, &AboutWindow::OnClose);
    row->addWidget(ok_);
    outer->addLayout(row);
    ok_->setFocus(Qt::OtherFocusReason);
}

void AboutWindow::OnClose() {
    close();
}

void AboutWindow::keyPressEvent(QKeyEvent* event) {
    // OK is both the default and the cancel button; the read-only notices box
    // does not take Enter or Escape.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            ok_->click();
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

} // namespace dorvane::desktop::views
