#pragma once
// What the result grid needs from an edit session: whether it may change
// cells now, the write of one cell's text, and the edit marks it shows. The
// query document's edit session implements it; the grid knows nothing else.

#include "core/data/db_value.hpp"

#include <QString>
#include <optional>

namespace dorvane::desktop::views {

class IResultEditing {
public:
    virtual ~IResultEditing() = default;

    // True while no cell may change: not in edit mode, or a save or an export
    // is reading the rows.
    virtual bool IsReadOnly() const = 0;
    // A cell that may not change even in edit mode (its shown text was cut).
    virtual bool IsCellReadOnly(const core::data::ResultRow& /*row*/, int /*column*/) const { return false; }
    // Writes the text into the cell. nullopt when it was taken; otherwise the
    // reason it was refused (the cell keeps its value).
    virtual std::optional<QString> SetCellText(const core::data::ResultRow& row, int column, const QString& text) = 0;
    // Edit marks: a changed cell, and every cell of an added row.
    virtual bool IsModified(const core::data::ResultRow& row, int column) const = 0;
    virtual bool IsInserted(const core::data::ResultRow& row) const = 0;
};

} // namespace dorvane::desktop::views
