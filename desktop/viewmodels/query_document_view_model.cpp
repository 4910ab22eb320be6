#include "desktop/viewmodels/query_document_view_model.hpp"

namespace dorvane::desktop::viewmodels {

QueryDocumentViewModel::QueryDocumentViewModel(std::shared_ptr<ConnectionNodeViewModel> connection,
                                               QString title)
    : connection_(std::move(connection)), title_(std::move(title)) {}

QString QueryDocumentViewModel::ConnectionName() const {
    return connection_ ? QString::fromStdString(connection_->Profile()->DisplayName()) : QString();
}

QCoro::Task<> QueryDocumentViewModel::DisposeAsync() {
    co_return;
}

} // namespace dorvane::desktop::viewmodels
