#pragma once
// The view model of the table designer: a list of column rows for a new
// table or for the columns of an existing one, turned into DDL, previewed and
// run on the connection node's session.

#include "core/data/db_object_info.hpp"
#include "core/editing/column_design.hpp"
#include "desktop/mvvm/async_command.hpp"
#include "desktop/mvvm/command.hpp"
#include "desktop/mvvm/observable_list.hpp"
#include "desktop/mvvm/observable_object.hpp"
#include "desktop/services/i_ui_services.hpp"
#include "desktop/viewmodels/tree_node_view_model.hpp"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvane::desktop::viewmodels {

// One row of the designer's column grid.
class ColumnRowViewModel final : public mvvm::ObservableObject {
    Q_OBJECT
public:
    explicit ColumnRowViewModel(QStringList typeSuggestions) : suggestions_(std::move(typeSuggestions)) {}

    const QString& Name() const noexcept { return name_; }
    void SetName(QString value) { setField(name_, std::move(value), {"Name"}); }
    const QString& Type() const noexcept { return type_; }
    void SetType(QString value) { setField(type_, std::move(value), {"Type"}); }
    const QStringList& TypeSuggestions() const noexcept { return suggestions_; }
    bool Nullable() const noexcept { return nullable_; }
    void SetNullable(bool value) { setField(nullable_, value, {"Nullable"}); }
    bool PrimaryKey() const noexcept { return primary_key_; }
    void SetPrimaryKey(bool value) { setField(primary_key_, value, {"PrimaryKey"}); }
    const std::optional<QString>& Default() const noexcept { return default_; }
    void SetDefault(std::optional<QString> value) { setField(default_, std::move(value), {"Default"}); }

    // Set only for rows loaded from an existing table.
    const std::optional<std::string>& LoadedName() const noexcept { return loaded_name_; }
    const std::optional<std::string>& LoadedType() const noexcept { return loaded_type_; }
    // The loaded column numbers itself (auto-increment, identity, serial);
    // shown, not edited.
    bool Identity() const noexcept { return identity_; }
    const std::optional<std::string>& KeptClauses() const noexcept { return kept_clauses_; }
    // The loaded column's name, type and what only carries over: identity
    // and the clauses a restating statement repeats.
    void SetLoaded(const core::editing::ColumnDesign& loaded) {
        loaded_name_ = loaded.LoadedName;
        loaded_type_ = loaded.LoadedType;
        identity_ = loaded.Identity;
        kept_clauses_ = loaded.KeptClauses;
    }

    // Nothing trimmed here; the DDL generator trims what it writes.
    core::editing::ColumnDesign ToDesign() const;

private:
    const QStringList suggestions_;
    QString name_;
    QString type_;
    bool nullable_ = true;
    bool primary_key_ = false;
    std::optional<QString> default_;
    std::optional<std::string> loaded_name_;
    std::optional<std::string> loaded_type_;
    bool identity_ = false;
    std::optional<std::string> kept_clauses_;
};

class TableDesignerViewModel final : public mvvm::ObservableObject,
                                     public std::enable_shared_from_this<TableDesignerViewModel> {
    Q_OBJECT
public:
    using RowPtr = std::shared_ptr<ColumnRowViewModel>;

    // table: none designs a new table.
    TableDesignerViewModel(std::shared_ptr<ConnectionNodeViewModel> connection,
                           std::shared_ptr<services::IUiServices> ui,
                           std::optional<core::data::DbObjectInfo> table);

    mvvm::ObservableList<RowPtr>& Columns() noexcept { return columns_; }
    const QStringList& TypeSuggestions() const noexcept { return suggestions_; }
    const std::vector<core::editing::ColumnDesign>& LoadedColumns() const noexcept { return loaded_; }
    const std::shared_ptr<ConnectionNodeViewModel>& Connection() const noexcept { return connection_; }

    const std::optional<QString>& TableName() const noexcept { return table_name_; }
    void SetTableName(std::optional<QString> value) {
        setField(table_name_, std::move(value), {"TableName"});
    }
    const std::optional<QString>& Schema() const noexcept { return schema_; }
    void SetSchema(std::optional<QString> value) { setField(schema_, std::move(value), {"Schema"}); }
    const RowPtr& SelectedColumn() const noexcept { return selected_; }
    void SetSelectedColumn(RowPtr row) { setField(selected_, std::move(row), {"SelectedColumn"}); }
    const QString& Script() const noexcept { return script_; }
    const std::optional<QString>& Error() const noexcept { return error_; }
    bool IsBusy() const noexcept { return busy_; }
    bool Applied() const noexcept { return applied_; }

    bool IsNew() const noexcept { return !existing_; }
    QString Title() const;
    // The table as typed: trimmed name, a blank schema as none.
    core::data::DbObjectInfo Table() const;

    mvvm::Command* AddColumnCommand();
    mvvm::Command* RemoveColumnCommand();
    // Parameter: "up" moves up; anything else moves down.
    mvvm::Command* MoveCommand();
    mvvm::Command* PreviewCommand();
    mvvm::AsyncCommand* ApplyCommand();

    // Lists the existing table's columns; nothing for a new table.
    QCoro::Task<> LoadAsync();
    // The statements for the design; throws the generator's errors.
    std::vector<std::string> Generate() const;

    void AddColumn();
    void RemoveColumn();
    void Move(const std::optional<QString>& direction);
    void Preview();
    QCoro::Task<> Apply();

    static QString JoinScript(const std::vector<std::string>& statements);

signals:
    void CloseRequested();

private:
    void SetScript(QString value) { setField(script_, std::move(value), {"Script"}); }
    void SetError(std::optional<QString> value) { setField(error_, std::move(value), {"Error"}); }
    void SetIsBusy(bool value) { setField(busy_, value, {"IsBusy"}); }
    RowPtr NewRow() const { return std::make_shared<ColumnRowViewModel>(suggestions_); }

    const std::shared_ptr<ConnectionNodeViewModel> connection_;
    const std::shared_ptr<services::IUiServices> ui_;
    const std::optional<core::data::DbObjectInfo> existing_;
    std::vector<core::editing::ColumnDesign> loaded_;
    QStringList suggestions_;
    mvvm::ObservableList<RowPtr> columns_;
    std::optional<QString> table_name_;
    std::optional<QString> schema_;
    RowPtr selected_;
    QString script_;
    std::optional<QString> error_;
    bool busy_ = false;
    bool applied_ = false;

    std::unique_ptr<mvvm::RelayCommand> add_column_;
    std::unique_ptr<mvvm::RelayCommand> remove_column_;
    std::unique_ptr<mvvm::RelayCommand> move_;
    std::unique_ptr<mvvm::RelayCommand> preview_;
    std::unique_ptr<mvvm::AsyncCommand> apply_;
};

} // namespace dorvane::desktop::viewmodels
