/*
 * Backs a table design dialog. It builds its column rows either from the catalogue listing of an
 * existing table (LoadAsync) or as a single primary-key column for a new table, then lets the user
 * add, remove and reorder those rows. Generate turns the rows into ColumnDesign values and asks
 * TableDesigner for ALTER statements against loaded_ or for one CREATE statement. Preview shows
 * the joined script, and Apply runs the statements one by one on the connection's session. loaded_
 * is filled only by LoadAsync, so for an existing table Generate compares against whatever
 * LoadAsync read.
 */
#include "desktop/viewmodels/table_designer_view_model.hpp"

#include "core/data/provider_registry.hpp"
#include "core/editing/table_designer.hpp"
#include "core/query/query_executor.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"
#include "desktop/localization/loc.hpp"
#include "desktop/mvvm/run_on_pool.hpp"
#include "desktop/viewmodels/text_conv.hpp"

#include <QCoroFuture>

namespace dorvane::desktop::viewmodels {

namespace data = core::data;
namespace editing = core::editing;
using localization::Loc;

namespace {

// Runs on the pool inside runOnPool. A session without a connection becomes an exception, which
// the catch blocks of LoadAsync and Apply pass to SetError.
std::shared_ptr<data::DbConnection> OpenLink(const ConnectionNodeViewModel::SessionPtr& session) {
    auto link = session->Connection();
    if (!link) {
        throw core::util::InvalidOperationError("The session is closed.");
    }
    return link;
}

} // namespace

// Besides the edited values, the row carries what was loaded (name, type, identity, kept clauses)
// so that the ALTER generation can tell what changed. An unset default stays unset rather than
// becoming an empty string.
editing::ColumnDesign ColumnRowViewModel::ToDesign() const {
    editing::ColumnDesign design;
    design.Name = name_.toStdString();
    design.DataType = type_.toStdString();
    design.Nullable = nullable_;
    design.PrimaryKey = primary_key_;
    if (default_) {
        design.Default = default_->toStdString();
    }
    design.LoadedName = loaded_name_;
    design.LoadedType = loaded_type_;
    design.Identity = identity_;
    design.KeptClauses = kept_clauses_;
    return design;
}

// Type suggestions for the profile's kind are filled first because the starting row uses them. For
// an existing table, only the name and schema are taken here, and its columns come later from
// LoadAsync. A new table starts with one column, id, which is not null, is the primary key and has
// the first suggested type (empty when there are no suggestions).
TableDesignerViewModel::TableDesignerViewModel(std::shared_ptr<ConnectionNodeViewModel> connection,
                                               std::shared_ptr<services::IUiServices> ui,
                                               std::optional<data::DbObjectInfo> table)
    : connection_(std::move(connection)), ui_(std::move(ui)), existing_(std::move(table)) {
    for (const auto& type : editing::TableDesigner::TypeSuggestions(connection_->Profile()->Kind)) {
        suggestions_.append(FromUtf8(type));
    }
    if (existing_) {
        table_name_ = FromUtf8(existing_->Name);
        if (existing_->Schema) {
            schema_ = FromUtf8(*existing_->Schema);
        }
        return;
    }
    auto row = NewRow();
    row->SetName(QStringLiteral("id"));
    row->SetType(suggestions_.value(0));
    row->SetNullable(false);
    row->SetPrimaryKey(true);
    columns_.append(std::move(row));
}

// Yields "<designer> — <subject> (<profile name>)". Trailing dots of the localized new-table text
// are cut, so a text ending in "..." loses all of them.
QString TableDesignerViewModel::Title() const {
    QString subject;
    if (existing_) {
        subject = FromUtf8(existing_->QualifiedName());
    } else {
        subject = Loc::T("D_NewTable");
        while (subject.endsWith(u'.')) {
            subject.chop(1);
        }
    }
    return Loc::T("D_TableDesigner") + QStringLiteral(" \u2014 ") + subject + QStringLiteral(" (") +
           FromUtf8(connection_->Profile()->DisplayName()) + u')';
}

data::DbObjectInfo TableDesignerViewModel::Table() const {
    data::DbObjectInfo table;
    // A blank schema is left unset; otherwise both the schema and the name are trimmed, so "
    // sales " becomes "sales". An unset name gives an empty string.
    if (schema_ && !core::util::IsBlank(schema_->toStdString())) {
        table.Schema = core::util::Trim(schema_->toStdString());
    }
    table.Name = table_name_ ? core::util::Trim(table_name_->toStdString()) : std::string();
    table.Type = data::DbObjectType::Table;
    return table;
}

mvvm::Command* TableDesignerViewModel::AddColumnCommand() {
    if (!add_column_) {
        add_column_ = std::make_unique<mvvm::RelayCommand>([this](const QVariant&) { AddColumn(); });
    }
    return add_column_.get();
}

mvvm::Command* TableDesignerViewModel::RemoveColumnCommand() {
    if (!remove_column_) {
        remove_column_ = std::make_unique<mvvm::RelayCommand>([this](const QVariant&) { RemoveColumn(); });
    }
    return remove_column_.get();
}

mvvm::Command* TableDesignerViewModel::MoveCommand() {
    if (!move_) {
        move_ = std::make_unique<mvvm::RelayCommand>([this](const QVariant& direction) {
            // An invalid or null parameter becomes nullopt, which Move treats as a move down.
            Move(direction.isValid() && !direction.isNull() ? std::optional<QString>(direction.toString())
                                                            : std::nullopt);
        });
    }
    return move_.get();
}

mvvm::Command* TableDesignerViewModel::PreviewCommand() {
    if (!preview_) {
        preview_ = std::make_unique<mvvm::RelayCommand>([this](const QVariant&) { Preview(); });
    }
    return preview_.get();
}

mvvm::AsyncCommand* TableDesignerViewModel::ApplyCommand() {
    if (!apply_) {
        apply_ = std::make_unique<mvvm::AsyncCommand>([this](QVariant) { return Apply(); }, nullptr, nullptr,
                                                      std::weak_ptr<void>(weak_from_this()));
    }
    return apply_.get();
}

QCoro::Task<> TableDesignerViewModel::LoadAsync() {
    if (!existing_) {
        co_return;
    }
    // Holds the view model alive across the awaits below.
    auto self = shared_from_this();
    SetIsBusy(true);
    try {
        const auto table = *existing_;
        // The column listing runs on the pool through the connection's session.
        const auto listed = co_await connection_->WithSessionAsync<std::vector<data::DbObjectInfo>>(
            [table](
                ConnectionNodeViewModel::SessionPtr session) -> QCoro::Task<std::vector<data::DbObjectInfo>> {
                co_return co_await mvvm::runOnPool([session, table] {
                    const auto link = OpenLink(session);
                    return session->Provider()->GetColumnsAsync(*link, table, {});
                });
            });
        // The rows start as the catalogue describes the columns, so that
        // statements which restate a column (MySQL's MODIFY, SQL Server's
        // ALTER COLUMN) keep its NOT NULL, default and auto-increment. An
        // engine whose listing does not report nullability leaves a column
        // nullable.
        for (const auto& column : listed) {
            // The listing's Detail serves as the column type; when it is missing the type is
            // empty.
            const std::string type = column.Detail.value_or(std::string());
            editing::ColumnDesign design;
            design.Name = column.Name;
            design.DataType = type;
            design.Default = column.DefaultValue;
            design.LoadedName = column.Name;
            design.LoadedType = type;
            design.Nullable = column.Nullable.value_or(true);
            design.PrimaryKey = column.PrimaryKey;
            design.Identity = column.Identity;
            design.KeptClauses = column.KeptClauses;
            // loaded_ keeps the listing as read, while each row also gets the same design through
            // SetLoaded, so its ToDesign can report the loaded name and type.
            loaded_.push_back(design);
            auto row = NewRow();
            row->SetName(FromUtf8(column.Name));
            row->SetType(FromUtf8(type));
            row->SetNullable(design.Nullable);
            row->SetPrimaryKey(design.PrimaryKey);
            if (design.Default) {
                row->SetDefault(FromUtf8(*design.Default));
            }
            row->SetLoaded(design);
            columns_.append(std::move(row));
        }
    } catch (...) {
        // Any failure, a closed session included, is shown as the dialog's error; the busy flag is
        // cleared below on both paths.
        SetError(MessageOf(std::current_exception()));
    }
    SetIsBusy(false);
}

// Rows are taken in their current grid order. May throw; Preview and Apply catch the exception and
// show it.
std::vector<std::string> TableDesignerViewModel::Generate() const {
    const auto provider = data::ProviderRegistry::Get(connection_->Profile()->Kind);
    std::vector<editing::ColumnDesign> designs;
    designs.reserve(columns_.items().size());
    for (const auto& row : columns_) {
        designs.push_back(row->ToDesign());
    }
    if (existing_) {
        return editing::TableDesigner::AlterTableSql(*provider, *existing_, loaded_, designs);
    }
    return {editing::TableDesigner::CreateTableSql(*provider, Table(), designs)};
}

void TableDesignerViewModel::AddColumn() {
    auto row = NewRow();
    // The number is the row count plus one, so with three rows the new one is named column4.
    row->SetName(QStringLiteral("column") + QString::number(columns_.size() + 1));
    // Prefers the second suggested type, then the first, then an empty type.
    row->SetType(suggestions_.size() > 1 ? suggestions_.at(1) : suggestions_.value(0));
    columns_.append(row);
    // Selecting the new row makes Remove and Move act on it.
    SetSelectedColumn(std::move(row));
}

void TableDesignerViewModel::RemoveColumn() {
    if (selected_) {
        // The grid's selection follows through its binding.
        columns_.remove(selected_);
    }
}

void TableDesignerViewModel::Move(const std::optional<QString>& direction) {
    if (!selected_) {
        return;
    }
    const int from = columns_.indexOf(selected_);
    // The selected row may no longer be in the list.
    if (from < 0) {
        return;
    }
    // Only "up" moves one place earlier; any other value, or none, moves one place later. Moving
    // the first row up or the last row down does nothing.
    const int to = direction && *direction == QStringLiteral("up") ? from - 1 : from + 1;
    if (to < 0 || to >= columns_.size()) {
        return;
    }
    // Keeps the row so that it is selected again after the list moves it.
    auto row = selected_;
    columns_.move(from, to);
    SetSelectedColumn(std::move(row));
}

// {"A", "B"} becomes "A;\r\n\r\nB;". An empty list gives ";".
QString TableDesignerViewModel::JoinScript(const std::vector<std::string>& statements) {
    QString script;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (i > 0) {
            script += QStringLiteral(";\r\n\r\n");
        }
        script += FromUtf8(statements[i]);
    }
    return script + u';';
}

void TableDesignerViewModel::Preview() {
    try {
        SetScript(JoinScript(Generate()));
        // The error is cleared only once a script was generated.
        SetError(std::nullopt);
    } catch (...) {
        SetError(MessageOf(std::current_exception()));
    }
}

QCoro::Task<> TableDesignerViewModel::Apply() {
    auto self = shared_from_this();
    std::vector<std::string> statements;
    try {
        statements = Generate();
    } catch (...) {
        SetError(MessageOf(std::current_exception()));
        co_return;
    }
    SetError(std::nullopt);
    // Nothing to change: the dialog closes without touching the session.
    if (statements.empty()) {
        emit CloseRequested();
        co_return;
    }
    // The script is shown before it runs, so that a failure below can be read against it.
    SetScript(JoinScript(statements));
    SetIsBusy(true);
    try {
        // No transaction: statements that ran before a failing one stay.
        auto failure = co_await connection_->WithSessionAsync<std::optional<QString>>(
            [statements](ConnectionNodeViewModel::SessionPtr session) -> QCoro::Task<std::optional<QString>> {
                // Statements run in order, each on the pool, and the loop returns at the first
                // that the engine refuses.
                for (const auto& statement : statements) {
                    auto result = co_await mvvm::runOnPool([session, statement] {
                        const auto link = OpenLink(session);
                        return core::query::QueryExecutor::ExecuteOneAsync(*link, statement, 0, 60, {});
                    });
                    if (result.Error) {
                        // The error names the failing statement, then the engine's message on the
                        // next line.
                        co_return FromUtf8(statement) + QStringLiteral("\r\n") + FromUtf8(*result.Error);
                    }
                }
                co_return std::nullopt;
            });
        if (failure) {
            SetError(std::move(failure));
        } else {
            // applied_ is set only when every statement ran.
            applied_ = true;
            emit CloseRequested();
        }
    } catch (...) {
        SetError(MessageOf(std::current_exception()));
    }
    SetIsBusy(false);
}

} // namespace dorvane::desktop::viewmodels
