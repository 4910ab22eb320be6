#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace dorvane::desktop::localization {

// Reads one string table (the Desktop XML tables and the ResX 2.0 Legacy
// tables share the layout: `data name=…` elements with a `value` child).
// Comments are skipped, so the examples in a ResX header are not read. A
// document type definition is refused: the tables never need one and entity
// expansion is the classic way to make a small file huge.
struct StringTableReader {
    // Adds every text entry to `into`, replacing earlier texts of the same key.
    // Throws InvalidDataError for malformed XML or a DTD; `source` names the
    // table in the message.
    static void Read(const QByteArray& xml, QHash<QString, QString>& into, const QString& source);
};

} // namespace dorvane::desktop::localization
