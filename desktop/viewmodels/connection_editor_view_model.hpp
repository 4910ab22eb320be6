#pragma once
// The view model of the connection dialog. It edits a private copy of a
// profile, checks the values, builds fresh records on request, and can test
// the connection once with the values on screen. It never writes to the
// connection store and never keeps a session.

#include "core/connections/connection_profile.hpp"
#include "core/connections/connection_secrets.hpp"
#include "core/data/i_db_provider.hpp"
#include "desktop/mvvm/async_command.hpp"
#include "desktop/mvvm/observable_object.hpp"
#include "desktop/services/i_ui_services.hpp"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dorvane::desktop::viewmodels {

// One entry of the engine list: a registered provider shown by its name.
// Options compare by identity.
class EngineOption {
public:
    explicit EngineOption(std::shared_ptr<const core::data::IDbProvider> provider);

    const std::shared_ptr<const core::data::IDbProvider>& Provider() const noexcept { return provider_; }
    QString Name() const;
    QString ToString() const { return Name(); }

private:
    const std::shared_ptr<const core::data::IDbProvider> provider_;
};

class ConnectionEditorViewModel final : public mvvm::ObservableObject,
                                        public std::enable_shared_from_this<ConnectionEditorViewModel> {
    Q_OBJECT
public:
    using EnginePtr = std::shared_ptr<EngineOption>;
    using Text = std::optional<QString>;

    // profile: null for a new connection. secrets: null when none are stored.
    ConnectionEditorViewModel(std::shared_ptr<services::IUiServices> ui,
                              std::shared_ptr<const core::connections::ConnectionProfile> profile,
                              std::optional<core::connections::ConnectionSecrets> secrets,
                              std::vector<std::string> groups);
    // An existing profile with its secrets as the store read them strictly:
    // the ones it could not read show empty, SecretsNotice says so, and a
    // save keeps them unless the user types new ones (KeptSecrets).
    ConnectionEditorViewModel(std::shared_ptr<services::IUiServices> ui,
                              std::shared_ptr<const core::connections::ConnectionProfile> profile,
                              const core::connections::StoredSecrets& stored,
                              std::vector<std::string> groups);

    const std::vector<EnginePtr>& Engines() const noexcept { return engines_; }
    const QStringList& Groups() const noexcept { return groups_; }

    const EnginePtr& SelectedEngine() const noexcept { return selected_engine_; }
    void SetSelectedEngine(EnginePtr engine);
    const Text& Name() const noexcept { return name_; }
    void SetName(Text value) { setField(name_, std::move(value), {"Name"}); }
    const Text& Group() const noexcept { return group_; }
    void SetGroup(Text value) { setField(group_, std::move(value), {"Group"}); }
    const Text& Host() const noexcept { return host_; }
    void SetHost(Text value) { setField(host_, std::move(value), {"Host"}); }
    std::int32_t Port() const noexcept { return port_; }
    void SetPort(std::int32_t value) { setField(port_, value, {"Port"}); }
    const Text& Database() const noexcept { return database_; }
    void SetDatabase(Text value) { setField(database_, std::move(value), {"Database"}); }
    const Text& User() const noexcept { return user_; }
    void SetUser(Text value) { setField(user_, std::move(value), {"User"}); }
    const Text& Password() const noexcept { return password_; }
    void SetPassword(Text value) { setField(password_, std::move(value), {"Password"}); }
    const Text& FilePath() const noexcept { return file_path_; }
    void SetFilePath(Text value) { setField(file_path_, std::move(value), {"FilePath"}); }
    bool IntegratedSecurity() const noexcept { return integrated_security_; }
    void SetIntegratedSecurity(bool value) { setField(integrated_security_, value, {"IntegratedSecurity"}); }
    const Text& Options() const noexcept { return options_; }
    void SetOptions(Text value) { setField(options_, std::move(value), {"Options"}); }
    bool SavePassword() const noexcept { return save_password_; }
    void SetSavePassword(bool value) { setField(save_password_, value, {"SavePassword"}); }
    bool UseSsh() const noexcept { return use_ssh_; }
    void SetUseSsh(bool value) { setField(use_ssh_, value, {"UseSsh"}); }
    const Text& SshHost() const noexcept { return ssh_host_; }
    void SetSshHost(Text value) { setField(ssh_host_, std::move(value), {"SshHost"}); }
    std::int32_t SshPort() const noexcept { return ssh_port_; }
    void SetSshPort(std::int32_t value) { setField(ssh_port_, value, {"SshPort"}); }
    const Text& SshUser() const noexcept { return ssh_user_; }
    void SetSshUser(Text value) { setField(ssh_user_, std::move(value), {"SshUser"}); }
    const Text& SshPassword() const noexcept { return ssh_password_; }
    void SetSshPassword(Text value) { setField(ssh_password_, std::move(value), {"SshPassword"}); }
    const Text& SshKeyPath() const noexcept { return ssh_key_path_; }
    void SetSshKeyPath(Text value) { setField(ssh_key_path_, std::move(value), {"SshKeyPath"}); }
    const Text& SshPassphrase() const noexcept { return ssh_passphrase_; }
    void SetSshPassphrase(Text value) { setField(ssh_passphrase_, std::move(value), {"SshPassphrase"}); }
    const Text& TestMessage() const noexcept { return test_message_; }
    void SetTestMessage(Text value) { setField(test_message_, std::move(value), {"TestMessage"}); }
    bool IsTesting() const noexcept { return is_testing_; }
    // Set once by the constructor when a stored secret could not be read.
    const Text& SecretsNotice() const noexcept { return secrets_notice_; }
    // The stored secrets that a save leaves as they are: those that could
    // not be read and have not been typed again (the password only while
    // "Save password" is on).
    core::connections::SecretFields KeptSecrets() const;

    QString Title() const;
    bool IsFileBased() const;
    bool IsServer() const { return !IsFileBased(); }
    bool SupportsSsh() const;
    bool IsSqlServer() const;

    mvvm::AsyncCommand* TestCommand();
    mvvm::AsyncCommand* BrowseFileCommand();
    mvvm::AsyncCommand* BrowseKeyCommand();

    // The first problem of the entered values, or none when they are complete.
    std::optional<QString> Validate() const;
    // Fresh records from the values on screen; only after Validate gave none.
    std::shared_ptr<core::connections::ConnectionProfile> ToProfile() const;
    core::connections::ConnectionSecrets ToSecrets() const;

    // Saves the values while the dialog is still open (the connection store's
    // Upsert with the secrets to keep, given by whoever shows the dialog). It
    // throws when nothing was saved; the form then stays as it is.
    using SaveHandler =
        std::function<QCoro::Task<>(std::shared_ptr<core::connections::ConnectionProfile>,
                                    core::connections::ConnectionSecrets, core::connections::SecretFields)>;
    void SetSaveHandler(SaveHandler handler) { save_handler_ = std::move(handler); }
    // Save of the dialog: Validate, then the save handler. True when the
    // dialog may close; otherwise TestMessage says why (the missing value,
    // or the error of the save) and everything typed stays.
    QCoro::Task<bool> SaveAsync();
    bool IsSaving() const noexcept { return is_saving_; }

    QCoro::Task<> Test();
    QCoro::Task<> BrowseFile();
    QCoro::Task<> BrowseKey();

private:
    void OnSelectedEngineChanged(const EnginePtr& previous, const EnginePtr& next);
    void SetIsTesting(bool value) { setField(is_testing_, value, {"IsTesting"}); }
    // Why a kept secret that the connection test would need cannot be had.
    std::optional<QString> KeptSecretInUse() const;
    mvvm::AsyncCommand* MakeCommand(std::unique_ptr<mvvm::AsyncCommand>& slot, mvvm::AsyncCommand::Body body);

    const std::shared_ptr<services::IUiServices> ui_;
    std::shared_ptr<core::connections::ConnectionProfile> working_;
    const bool is_new_;
    std::vector<EnginePtr> engines_;
    QStringList groups_;

    EnginePtr selected_engine_;
    Text name_;
    Text group_;
    Text host_;
    std::int32_t port_ = 0;
    Text database_;
    Text user_;
    Text password_;
    Text file_path_;
    bool integrated_security_ = false;
    Text options_;
    bool save_password_ = true;
    bool use_ssh_ = false;
    Text ssh_host_;
    std::int32_t ssh_port_ = 22;
    Text ssh_user_;
    Text ssh_password_;
    Text ssh_key_path_;
    Text ssh_passphrase_;
    Text test_message_;
    bool is_testing_ = false;
    // The stored secrets not read, and their notices (password, SSH).
    core::connections::SecretFields unread_;
    Text password_unread_;
    Text ssh_unread_;
    Text secrets_notice_;
    bool is_saving_ = false;
    SaveHandler save_handler_;

    std::unique_ptr<mvvm::AsyncCommand> test_;
    std::unique_ptr<mvvm::AsyncCommand> browse_file_;
    std::unique_ptr<mvvm::AsyncCommand> browse_key_;
};

} // namespace dorvane::desktop::viewmodels
