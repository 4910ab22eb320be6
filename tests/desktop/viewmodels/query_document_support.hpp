#pragma once
// A query document over a real connection node, for the headless document
// tests: the node's opener opens a real session on the worker pool, as the
// main window's does, and keeps every session it opened.

#include "core/connections/connection_profile.hpp"
#include "core/connections/connection_secrets.hpp"
#include "core/data/db_session.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/services/app_host.hpp"
#include "desktop/viewmodels/query_document_view_model.hpp"
#include "tests/desktop/support/fake_ui_services.hpp"
#include "tests/support/test_support.hpp"

#include <QCoroFuture>

#include <memory>
#include <optional>
#include <vector>

namespace dorvane::tests {

struct DocumentRig {
    using SessionPtr = desktop::viewmodels::ConnectionNodeViewModel::SessionPtr;

    DocumentRig(core::connections::ProfilePtr profile, std::optional<core::connections::ConnectionSecrets> secrets,
                const std::filesystem::path& data)
        : host(desktop::AppHost::Create(data)), ui(std::make_shared<FakeUiServices>()) {
        auto opener = Opener(std::move(secrets));
        node = std::make_shared<desktop::viewmodels::ConnectionNodeViewModel>(profile, opener);
        document = std::make_shared<desktop::viewmodels::QueryDocumentViewModel>(host, ui, node,
                                                                                 QStringLiteral("Doc"), opener);
    }

    desktop::viewmodels::ConnectionNodeViewModel::SessionOpener
    Opener(std::optional<core::connections::ConnectionSecrets> secrets) {
        auto sessions = opened;
        return [sessions, secrets](desktop::viewmodels::ConnectionNodeViewModel& n,
                                   std::stop_token token) -> QCoro::Task<SessionPtr> {
            auto profile = n.Profile();
            SessionPtr session = co_await desktop::mvvm::runOnPool(
                [profile, secrets, token]() -> SessionPtr {
                    return core::data::DbSession::OpenAsync(profile, secrets, token);
                });
            sessions->push_back(session);
            co_return session;
        };
    }

    std::shared_ptr<desktop::AppHost> host;
    std::shared_ptr<FakeUiServices> ui;
    std::shared_ptr<std::vector<SessionPtr>> opened = std::make_shared<std::vector<SessionPtr>>();
    std::shared_ptr<desktop::viewmodels::ConnectionNodeViewModel> node;
    std::shared_ptr<desktop::viewmodels::QueryDocumentViewModel> document;
};

} // namespace dorvane::tests
