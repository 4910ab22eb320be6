#pragma once

#include "desktop/viewmodels/connection_editor_view_model.hpp"

#include <QDialog>
#include <QTabWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace dorvane::desktop::views {

// A tab widget as tall as its current page: QTabWidget asks every page and
// takes the tallest, so a dialog sized to its content would keep the room of
// the hidden tab.
class CurrentPageTabWidget final : public QTabWidget {
    Q_OBJECT
public:
    explicit CurrentPageTabWidget(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// The dialog that creates or edits a connection profile. All values, checks
// and the connection test live in the editor; the window shows the rows the
// selected engine uses and keeps its height to its content.
class ConnectionWindow final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;

    explicit ConnectionWindow(std::shared_ptr<viewmodels::ConnectionEditorViewModel> editor,
                              QWidget* owner = nullptr);

    const std::shared_ptr<viewmodels::ConnectionEditorViewModel>& Editor() const noexcept { return editor_; }

    // Validation text into the editor's message line, or close with true.
    void OnSave();
    void OnCancel();

    // For tests and screenshots.
    QPushButton* SaveButton() const noexcept { return save_; }
    QPushButton* CancelButton() const noexcept { return cancel_; }
    QPushButton* TestButton() const noexcept { return test_; }
    QTabWidget* Tabs() const noexcept { return tabs_; }
    QLabel* MessageLine() const noexcept { return message_; }
    QLabel* NoticeLine() const noexcept { return notice_; }
    QComboBox* EngineBox() const noexcept { return engine_; }
    QWidget* FieldFor(const char* property) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* AddLabel(QGridLayout* grid, int row, const char* key);
    QLineEdit* AddLineEdit(QGridLayout* grid, int row, bool masked = false);
    void BindButton(QPushButton* button, mvvm::Command* command);
    // Every control from the editor's values; rows shown or hidden by engine.
    void Refresh();
    void FitHeight();

    std::shared_ptr<viewmodels::ConnectionEditorViewModel> editor_;
    CurrentPageTabWidget* tabs_ = nullptr;
    QComboBox* engine_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* group_ = nullptr;
    QLabel* file_label_ = nullptr;
    QWidget* file_row_ = nullptr;
    QLineEdit* file_ = nullptr;
    QLabel* host_label_ = nullptr;
    QWidget* host_row_ = nullptr;
    QLineEdit* host_ = nullptr;
    QSpinBox* port_ = nullptr;
    QLabel* database_label_ = nullptr;
    QLineEdit* database_ = nullptr;
    QCheckBox* integrated_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* save_password_ = nullptr;
    QLineEdit* options_ = nullptr;
    QWidget* ssh_page_ = nullptr;
    QCheckBox* use_ssh_ = nullptr;
    QLineEdit* ssh_host_ = nullptr;
    QSpinBox* ssh_port_ = nullptr;
    QLineEdit* ssh_user_ = nullptr;
    QLineEdit* ssh_password_ = nullptr;
    QWidget* ssh_key_row_ = nullptr;
    QLineEdit* ssh_key_ = nullptr;
    QLineEdit* ssh_passphrase_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool refreshing_ = false;
};

} // namespace dorvane::desktop::views
