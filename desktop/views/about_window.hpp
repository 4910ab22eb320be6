#pragma once

#include "desktop/viewmodels/about_view_model.hpp"

#include <QDialog>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace dorvane::desktop::views {

// Product name, description, version line, maker, password storage, data
// folder and the notices of the components. Captions follow a change of
// language while it is open; the values stay as they were read.
class AboutWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 440;

    explicit AboutWindow(std::shared_ptr<const viewmodels::AboutViewModel> about, QWidget* owner = nullptr);

    QLabel* productLabel() const { return product_; }
    QLabel* textLabel() const { return text_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* companyLabel() const { return company_; }
    QLabel* secretBackendLabel() const { return secret_backend_; }
    QLabel* dataFolderLabel() const { return data_folder_; }
    QLabel* thirdPartyLabel() const { return third_party_label_; }
    QPlainTextEdit* notices() const { return notices_; }
    QPushButton* okButton() const { return ok_; }

public slots:
    // The OK button: closes the window, no dialog result.
    void OnClose();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::shared_ptr<const viewmodels::AboutViewModel> about_;
    QLabel* product_ = nullptr;
    QLabel* text_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* company_ = nullptr;
    QLabel* secret_backend_ = nullptr;
    QLabel* data_folder_ = nullptr;
    QLabel* third_party_label_ = nullptr;
    QPlainTextEdit* notices_ = nullptr;
    QPushButton* ok_ = nullptr;
};

} // namespace dorvane::desktop::views
