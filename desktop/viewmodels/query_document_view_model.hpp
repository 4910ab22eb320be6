#pragma once
// One query document (a tab): its title, text, script file and connection.
// Running statements is not part of this document yet: it holds the text and
// closes cleanly.

#include "desktop/viewmodels/mvvm/observable_object.hpp"
#include "desktop/viewmodels/tree_node_view_model.hpp"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace dorvane::desktop::viewmodels {

class QueryDocumentViewModel final : public mvvm::ObservableObject,
                                     public std::enable_shared_from_this<QueryDocumentViewModel> {
    Q_OBJECT
public:
    QueryDocumentViewModel(std::shared_ptr<ConnectionNodeViewModel> connection, QString title);

    const std::shared_ptr<ConnectionNodeViewModel>& Connection() const noexcept { return connection_; }
    // The connection's display name, empty without a connection.
    QString ConnectionName() const;

    const QString& Title() const noexcept { return title_; }
    void SetTitle(QString title) { setField(title_, std::move(title), {"Title"}); }
    const QString& Text() const noexcept { return text_; }
    void SetText(QString text) { setField(text_, std::move(text), {"Text"}); }
    const std::optional<QString>& FilePath() const noexcept { return file_path_; }
    void SetFilePath(std::optional<QString> path) { setField(file_path_, std::move(path), {"FilePath"}); }
    bool IsRunning() const noexcept { return false; }

    // Releases what the document holds; safe to call more than once.
    QCoro::Task<> DisposeAsync();

private:
    std::shared_ptr<ConnectionNodeViewModel> connection_;
    QString title_;
    QString text_;
    std::optional<QString> file_path_;
};

} // namespace dorvane::desktop::viewmodels
