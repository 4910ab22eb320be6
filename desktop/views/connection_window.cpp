/*
 * Builds the connection dialog: a General tab, an SSH tab and a bottom strip with notice, message
 * and buttons. Edits flow one way through connections that call the editor's setters. Values flow
 * back through Refresh, which runs on every propertyChanged and rewrites each control from the
 * editor. refreshing_ is raised for the whole of Refresh, so the signals its own setText, setValue
 * and setChecked calls emit are not sent back as edits. Refresh and a tab change both end in
 * FitHeight, which fixes the dialog's height to the laid-out content at kWidth.
 */
#include "desktop/views/connection_window.hpp"

#include "desktop/localization/tr.hpp"
#include "desktop/mvvm/spawn.hpp"
#include "desktop/views/theme.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

namespace dorvane::desktop::views {

using localization::Tr;
using viewmodels::ConnectionEditorViewModel;

namespace {

// Minimum width of the caption column, fixed width of a port box, and minimum width of the Test,
// Save and Cancel buttons.
constexpr int kLabelColumn = 150;
constexpr int kPortBox = 90;
constexpr int kButtonMinWidth = 90;

void Caption(QLabel* label, const char* key) {
    // Tr::bind calls the setter with the caption for key, and again when the language changes, so
    // captions are never set directly.
    Tr::bind(label, QString::fromLatin1(key), [label](const QString& text) { label->setText(text); });
}

void Caption(QAbstractButton* button, const char* key) {
    Tr::bind(button, QString::fromLatin1(key), [button](const QString& text) { button->setText(text); });
}

// Sets the box's text only when it differs, so the caret stays where the
// user is typing.
void Show(QLineEdit* edit, const std::optional<QString>& value) {
    // A nullopt value shows as an empty box.
    const QString text = value.value_or(QString());
    if (edit->text() != text) {
        edit->setText(text);
    }
}

QSpinBox* PortBox(int minimum) {
    auto* box = new QSpinBox;
    // The main port allows 0 and the SSH port starts at 1, as passed in by each caller.
    box->setRange(minimum, 65535);
    // Without arrows the port is typed only.
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setFixedWidth(kPortBox);
    return box;
}

// A host box with its port box beside it, under a "Port" caption.
QWidget* HostPortRow(QLineEdit*& host, QSpinBox*& port, int minimumPort) {
    // The row's own spacing is 0; the label's 8-pixel side margins separate the host box, caption
    // and port box.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    host = new QLineEdit;
    layout->addWidget(host, 1);
    auto* label = new QLabel;
    label->setContentsMargins(8, 0, 8, 0);
    Caption(label, "LabelPort");
    layout->addWidget(label);
    port = PortBox(minimumPort);
    layout->addWidget(port);
    return row;
}

QPushButton* PlainButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    // Only Save takes Enter; an auto-default button would take it when focused.
    button->setAutoDefault(false);
    return button;
}

} // namespace

CurrentPageTabWidget::CurrentPageTabWidget(QWidget* parent) : QTabWidget(parent) {
    // Lets the layout ask for the new page's size hint after a tab switch.
    connect(this, &QTabWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize CurrentPageTabWidget::sizeHint() const {
    const QWidget* page = currentWidget();
    if (!page) {
        return QTabWidget::sizeHint();
    }
    // Example: a page hint of 300 and a tab bar of 24 give a height of 300 + 24 + 8 = 332,
    // whatever the height of the other tab.
    return {QTabWidget::sizeHint().width(), page->sizeHint().height() + tabBar()->sizeHint().height() + 8};
}

QSize CurrentPageTabWidget::minimumSizeHint() const {
    const QWidget* page = currentWidget();
    if (!page) {
        return QTabWidget::minimumSizeHint();
    }
    return {QTabWidget::minimumSizeHint().width(),
            page->minimumSizeHint().height() + tabBar()->sizeHint().height() + 8};
}

ConnectionWindow::ConnectionWindow(std::shared_ptr<ConnectionEditorViewModel> editor, QWidget* owner)
    : QDialog(owner), editor_(std::move(editor)) {
    // Only the width is fixed here; FitHeight fixes the height once the content is known.
    setWindowTitle(editor_->Title());
    setFixedWidth(kWidth);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(0);
    tabs_ = new CurrentPageTabWidget(this);
    root->addWidget(tabs_);

    // ---- General ----
    auto* general = new QWidget;
    auto* grid = new QGridLayout(general);
    // Clear of the tab's frame, which is drawn over the page's outer pixels.
    grid->setContentsMargins(8, 12, 8, 8);
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(0);
    // Captions get at least 150 pixels, and the input column takes all the remaining width.
    grid->setColumnMinimumWidth(0, kLabelColumn);
    grid->setColumnStretch(1, 1);

    AddLabel(grid, 0, "D_Engine");
    engine_ = new QComboBox;
    // The combo lists engines in the order of Engines(), so a combo index and an Engines() index
    // name the same engine in both bindings.
    for (const auto& option : editor_->Engines()) {
        engine_->addItem(option->Name());
    }
    grid->addWidget(engine_, 0, 1);

    AddLabel(grid, 1, "D_Name");
    name_ = AddLineEdit(grid, 1);

    AddLabel(grid, 2, "D_Group");
    group_ = AddLineEdit(grid, 2);
    // Suggests existing groups whose names start with the typed text, case-insensitively, in a
    // popup.
    auto* groups = new QCompleter(editor_->Groups(), group_);
    groups->setCaseSensitivity(Qt::CaseInsensitive);
    groups->setFilterMode(Qt::MatchStartsWith);
    groups->setCompletionMode(QCompleter::PopupCompletion);
    group_->setCompleter(groups);

    // Caption widgets are kept so Refresh can hide each caption with its row.
    file_label_ = AddLabel(grid, 3, "D_File");
    file_row_ = new QWidget;
    auto* file_layout = new QHBoxLayout(file_row_);
    file_layout->setContentsMargins(0, 0, 0, 0);
    file_layout->setSpacing(6);
    file_ = new QLineEdit;
    file_layout->addWidget(file_, 1);
    auto* browse_file = PlainButton(file_row_);
    Caption(browse_file, "D_Browse");
    file_layout->addWidget(browse_file);
    grid->addWidget(file_row_, 3, 1);

    host_label_ = AddLabel(grid, 4, "D_Host");
    host_row_ = HostPortRow(host_, port_, 0);
    grid->addWidget(host_row_, 4, 1);

    database_label_ = AddLabel(grid, 5, "LabelDatabase");
    database_ = AddLineEdit(grid, 5);

    integrated_ = new QCheckBox;
    Caption(integrated_, "D_IntegratedSecurity");
    grid->addWidget(integrated_, 6, 1);

    AddLabel(grid, 7, "LabelUsername");
    user_ = AddLineEdit(grid, 7);
    AddLabel(grid, 8, "LabelPassword");
    password_ = AddLineEdit(grid, 8, true);

    save_password_ = new QCheckBox;
    Caption(save_password_, "D_SavePassword");
    grid->addWidget(save_password_, 9, 1);

    auto* options_label = AddLabel(grid, 10, "D_Options");
    options_label->setWordWrap(true);
    options_ = AddLineEdit(grid, 10);
    // Tab text stays empty until the bound caption sets it.
    tabs_->addTab(general, QString());
    Tr::bind(tabs_, QStringLiteral("D_General"), [this](const QString& text) { tabs_->setTabText(0, text); });

    // ---- SSH ----
    ssh_page_ = new QWidget;
    auto* ssh = new QGridLayout(ssh_page_);
    ssh->setContentsMargins(8, 12, 8, 8);
    ssh->setVerticalSpacing(8);
    ssh->setHorizontalSpacing(0);
    ssh->setColumnMinimumWidth(0, kLabelColumn);
    ssh->setColumnStretch(1, 1);
    use_ssh_ = new QCheckBox;
    Caption(use_ssh_, "D_UseSsh");
    ssh->addWidget(use_ssh_, 0, 0, 1, 2);

    AddLabel(ssh, 1, "D_SshHost");
    // The SSH port cannot go below 1.
    auto* ssh_host_row = HostPortRow(ssh_host_, ssh_port_, 1);
    ssh->addWidget(ssh_host_row, 1, 1);

    AddLabel(ssh, 2, "D_SshUser");
    ssh_user_ = AddLineEdit(ssh, 2);
    AddLabel(ssh, 3, "D_SshPassword");
    ssh_password_ = AddLineEdit(ssh, 3, true);
    AddLabel(ssh, 4, "D_SshKey");
    ssh_key_row_ = new QWidget;
    auto* key_layout = new QHBoxLayout(ssh_key_row_);
    key_layout->setContentsMargins(0, 0, 0, 0);
    key_layout->setSpacing(6);
    ssh_key_ = new QLineEdit;
    key_layout->addWidget(ssh_key_, 1);
    auto* browse_key = PlainButton(ssh_key_row_);
    Caption(browse_key, "D_Browse");
    key_layout->addWidget(browse_key);
    ssh->addWidget(ssh_key_row_, 4, 1);
    AddLabel(ssh, 5, "D_SshPassphrase");
    ssh_passphrase_ = AddLineEdit(ssh, 5, true);
    // The port label sits inside the host row and is disabled with it; the
    // row labels stay enabled.
    for (QWidget* input : {static_cast<QWidget*>(ssh_host_), static_cast<QWidget*>(ssh_port_),
                           static_cast<QWidget*>(ssh_user_), static_cast<QWidget*>(ssh_password_),
                           static_cast<QWidget*>(ssh_key_row_), static_cast<QWidget*>(ssh_passphrase_)}) {
        // Refresh enables every widget marked this way according to UseSsh.
        input->setProperty("sshInput", true);
    }
    // This caption is not bound, so it stays "SSH" in every language.
    tabs_->addTab(ssh_page_, QStringLiteral("SSH"));

    // ---- bottom strip ----
    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(0, 12, 0, 0);
    bottom->setSpacing(8);
    // What the editor could not read stays said above the test's messages.
    notice_ = new QLabel;
    message_ = new QLabel;
    for (QLabel* line : {notice_, message_}) {
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        bottom->addWidget(line);
    }
    // The notice is set once here; Refresh updates only the message line.
    notice_->setText(editor_->SecretsNotice().value_or(QString()));
    notice_->setVisible(editor_->SecretsNotice().has_value());
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    test_ = PlainButton(this);
    Caption(test_, "D_Test");
    buttons->addWidget(test_);
    buttons->addStretch(1);
    save_ = new QPushButton(this);
    save_->setObjectName(QStringLiteral("SaveButton"));
    Theme::MarkAccent(save_);
    save_->setAutoDefault(false);
    // Save is the one default button; keyPressEvent also routes Enter to it.
    save_->setDefault(true);
    save_->setMinimumWidth(kButtonMinWidth);
    Caption(save_, "D_Save");
    cancel_ = PlainButton(this);
    cancel_->setMinimumWidth(kButtonMinWidth);
    Caption(cancel_, "CancelButtonText");
    buttons->addWidget(save_);
    buttons->addWidget(cancel_);
    bottom->addLayout(buttons);
    root->addLayout(bottom);

    // ---- bindings: view to editor ----
    auto* vm = editor_.get();
    connect(engine_, &QComboBox::currentIndexChanged, this, [this, vm](int index) {
        // An index of -1, set by Refresh when no engine matches, or any index a refresh sets, is
        // not passed to the editor.
        if (!refreshing_ && index >= 0 && index < static_cast<int>(vm->Engines().size())) {
            vm->SetSelectedEngine(vm->Engines()[static_cast<std::size_t>(index)]);
        }
    });
    // Pairs each text box with the editor setter that receives its text.
    const std::pair<QLineEdit*, void (ConnectionEditorViewModel::*)(ConnectionEditorViewModel::Text)>
        texts[] = {
            {name_, &ConnectionEditorViewModel::SetName},
            {group_, &ConnectionEditorViewModel::SetGroup},
            {file_, &ConnectionEditorViewModel::SetFilePath},
            {host_, &ConnectionEditorViewModel::SetHost},
            {database_, &ConnectionEditorViewModel::SetDatabase},
            {user_, &ConnectionEditorViewModel::SetUser},
            {password_, &ConnectionEditorViewModel::SetPassword},
            {options_, &ConnectionEditorViewModel::SetOptions},
            {ssh_host_, &ConnectionEditorViewModel::SetSshHost},
            {ssh_user_, &ConnectionEditorViewModel::SetSshUser},
            {ssh_password_, &ConnectionEditorViewModel::SetSshPassword},
            {ssh_key_, &ConnectionEditorViewModel::SetSshKeyPath},
            {ssh_passphrase_, &ConnectionEditorViewModel::SetSshPassphrase},
        };
    for (const auto& [edit, setter] : texts) {
        // Structured bindings cannot be captured in a C++17 lambda, so the setter is copied in by
        // an init-capture; textChanged fires for setText too, hence the refreshing_ check.
        connect(edit, &QLineEdit::textChanged, this, [this, vm, setter = setter](const QString& text) {
            if (!refreshing_) {
                (vm->*setter)(text);
            }
        });
    }
    connect(port_, &QSpinBox::valueChanged, this, [this, vm](int value) {
        if (!refreshing_) {
            vm->SetPort(value);
        }
    });
    connect(ssh_port_, &QSpinBox::valueChanged, this, [this, vm](int value) {
        if (!refreshing_) {
            vm->SetSshPort(value);
        }
    });
    const std::pair<QCheckBox*, void (ConnectionEditorViewModel::*)(bool)> checks[] = {
        {integrated_, &ConnectionEditorViewModel::SetIntegratedSecurity},
        {save_password_, &ConnectionEditorViewModel::SetSavePassword},
        {use_ssh_, &ConnectionEditorViewModel::SetUseSsh},
    };
    for (const auto& [box, setter] : checks) {
        connect(box, &QCheckBox::toggled, this, [this, vm, setter = setter](bool on) {
            if (!refreshing_) {
                (vm->*setter)(on);
            }
        });
    }
    // Test and both Browse buttons run editor commands and follow each command's enabled state.
    BindButton(test_, vm->TestCommand());
    BindButton(browse_file, vm->BrowseFileCommand());
    BindButton(browse_key, vm->BrowseKeyCommand());
    connect(save_, &QPushButton::clicked, this, &ConnectionWindow::OnSave);
    connect(cancel_, &QPushButton::clicked, this, &ConnectionWindow::OnCancel);
    // A tab switch changes the tab widget's height hint, so the dialog is refitted.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { FitHeight(); });

    // ---- bindings: editor to view ----
    connect(vm, &ConnectionEditorViewModel::propertyChanged, this, [this] { Refresh(); });
    // Captions of another language wrap differently: measure once they are all set.
    Tr::bind(this, QStringLiteral("D_Options"),
             [this](const QString&) { QTimer::singleShot(0, this, [this] { FitHeight(); }); });
    // Fills every control and fixes the first height before the dialog is shown.
    Refresh();
}

QLabel* ConnectionWindow::AddLabel(QGridLayout* grid, int row, const char* key) {
    auto* label = new QLabel;
    label->setProperty("class", QStringLiteral("label"));
    label->setContentsMargins(0, 0, 8, 0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Caption(label, key);
    grid->addWidget(label, row, 0);
    return label;
}

QLineEdit* ConnectionWindow::AddLineEdit(QGridLayout* grid, int row, bool masked) {
    auto* edit = new QLineEdit;
    if (masked) {
        edit->setEchoMode(QLineEdit::Password);
        // U+25CF for every character, whatever the style's own choice.
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 9679"));
    }
    grid->addWidget(edit, row, 1);
    return edit;
}

void ConnectionWindow::BindButton(QPushButton* button, mvvm::Command* command) {
    // The command is the connection's context object, so the click stops reaching it if the
    // command is destroyed.
    connect(button, &QPushButton::clicked, command, [command] { command->execute(); });
    auto refresh = [this, button, command] {
        // The test button also waits for a running test to end.
        const bool testing = button == test_ && editor_->IsTesting();
        button->setEnabled(command->canExecute() && !testing);
    };
    // Refreshed on the command's own change and on every editor property change, since IsTesting
    // has no signal of its own here.
    connect(command, &mvvm::Command::canExecuteChanged, button, refresh);
    connect(editor_.get(), &ConnectionEditorViewModel::propertyChanged, button, refresh);
    // Sets the starting enabled state.
    refresh();
}

QWidget* ConnectionWindow::FieldFor(const char* property) const {
    // Maps editor property names to their widgets; an unknown name, and the engine, which is not
    // listed, give nullptr.
    const std::pair<const char*, QWidget*> fields[] = {
        {"Name", name_},
        {"Group", group_},
        {"FilePath", file_},
        {"Host", host_},
        {"Port", port_},
        {"Database", database_},
        {"User", user_},
        {"Password", password_},
        {"IntegratedSecurity", integrated_},
        {"SavePassword", save_password_},
        {"Options", options_},
        {"UseSsh", use_ssh_},
        {"SshHost", ssh_host_},
        {"SshPort", ssh_port_},
        {"SshUser", ssh_user_},
        {"SshPassword", ssh_password_},
        {"SshKeyPath", ssh_key_},
        {"SshPassphrase", ssh_passphrase_},
    };
    for (const auto& [name, widget] : fields) {
        if (qstrcmp(name, property) == 0) {
            return widget;
        }
    }
    return nullptr;
}

void ConnectionWindow::Refresh() {
    const auto& vm = *editor_;
    // Raised for the whole refresh: every control change below would otherwise call a setter with
    // the value just read.
    refreshing_ = true;
    setWindowTitle(vm.Title());
    const auto& engines = vm.Engines();
    int index = -1;
    // The last matching engine wins; with no match the combo shows no selection.
    for (std::size_t i = 0; i < engines.size(); ++i) {
        if (engines[i] == vm.SelectedEngine()) {
            index = static_cast<int>(i);
        }
    }
    engine_->setCurrentIndex(index);
    Show(name_, vm.Name());
    Show(group_, vm.Group());
    Show(file_, vm.FilePath());
    Show(host_, vm.Host());
    Show(database_, vm.Database());
    Show(user_, vm.User());
    Show(password_, vm.Password());
    Show(options_, vm.Options());
    Show(ssh_host_, vm.SshHost());
    Show(ssh_user_, vm.SshUser());
    Show(ssh_password_, vm.SshPassword());
    Show(ssh_key_, vm.SshKeyPath());
    Show(ssh_passphrase_, vm.SshPassphrase());
    // Comparing first avoids a setValue, and so a valueChanged, when nothing differs.
    if (port_->value() != vm.Port()) {
        port_->setValue(vm.Port());
    }
    if (ssh_port_->value() != vm.SshPort()) {
        ssh_port_->setValue(vm.SshPort());
    }
    integrated_->setChecked(vm.IntegratedSecurity());
    save_password_->setChecked(vm.SavePassword());
    use_ssh_->setChecked(vm.UseSsh());

    // File-based engines show the file row; server engines show host, port and database; only SQL
    // Server shows integrated security.
    const bool file_based = vm.IsFileBased();
    file_label_->setVisible(file_based);
    file_row_->setVisible(file_based);
    host_label_->setVisible(vm.IsServer());
    host_row_->setVisible(vm.IsServer());
    database_label_->setVisible(vm.IsServer());
    database_->setVisible(vm.IsServer());
    integrated_->setVisible(vm.IsSqlServer());
    // Tab 1 is the SSH page added above.
    tabs_->setTabEnabled(1, vm.SupportsSsh());
    // findChildren searches the whole page, reaching the inputs nested in the host and key rows.
    for (auto* input : ssh_page_->findChildren<QWidget*>()) {
        if (input->property("sshInput").toBool()) {
            input->setEnabled(vm.UseSsh());
        }
    }
    const QString message = vm.TestMessage().value_or(QString());
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    // Lowered before FitHeight, which changes no values.
    refreshing_ = false;
    FitHeight();
}

void ConnectionWindow::FitHeight() {
    // The tab widget's hint depends on the current page, so it is refreshed before the layout is
    // rebuilt and measured.
    tabs_->updateGeometry();
    layout()->invalidate();
    layout()->activate();
    // Word-wrapped labels make the layout height-for-width; their height is then taken at the
    // fixed width of 560 pixels.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth)
                                                     : layout()->totalSizeHint().height();
    setFixedHeight(height);
}

void ConnectionWindow::OnSave() {
    // A second Save while one is running does nothing.
    if (editor_->IsSaving()) {
        return;
    }
    // The editor saves while the dialog is open: on a failure (the keyring
    // refused, the disk is full) it stays open with the form as typed and
    // the message line saying why.
    mvvm::spawn(
        [](QPointer<ConnectionWindow> window,
           std::shared_ptr<viewmodels::ConnectionEditorViewModel> editor) -> QCoro::Task<> {
            // The dialog may be closed and destroyed during the await; the QPointer is then null
            // and the shared_ptr still keeps the editor alive.
            if (window) {
                window->save_->setEnabled(false);
            }
            const bool saved = co_await editor->SaveAsync();
            if (window) {
                window->save_->setEnabled(true);
                if (saved) {
                    // Closes only on success; on failure the form stays as typed.
                    window->done(Accepted);
                }
            }
        }(QPointer<ConnectionWindow>(this), editor_));
}

void ConnectionWindow::OnCancel() {
    done(Rejected);
}

void ConnectionWindow::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter arrives with KeypadModifier; it is stripped so that key counts as a plain
    // Enter.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            // click runs the same slots as the mouse and does nothing on a disabled button.
            cancel_->click();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            save_->click();
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

} // namespace dorvane::desktop::views
