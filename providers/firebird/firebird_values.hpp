#pragma once
// Firebird message buffers: cells of an output message as DbValues, and the
// input message of a statement's parameters. Internal to the Firebird client.

#include "core/data/db_value.hpp"
#include "providers/firebird/firebird_handle.hpp"

#include <string>
#include <vector>

namespace dorvane::providers::firebird_detail {

// One column of an output message.
struct Column {
    std::string Name;
    unsigned Type = 0; // SQL_* without the nullable bit
    int SubType = 0;
    int Scale = 0;
    unsigned Length = 0;
    unsigned CharSet = 0;
    unsigned Offset = 0;
    unsigned NullOffset = 0;
};

std::vector<Column> ReadColumns(Firebird::ThrowStatusWrapper* status, Firebird::IMessageMetadata* meta);
// "INTEGER", "VARCHAR", "NUMERIC", ...
std::string TypeName(const Column& column);
core::data::ValueKind FieldType(const Column& column);

// A cell of buffer. Blobs are read whole through the transaction.
core::data::DbValue ReadCell(Handle& handle, Firebird::ThrowStatusWrapper* status,
                             Firebird::ITransaction* transaction, const Column& column,
                             const unsigned char* buffer);

// The input message of parameter values, in marker order: whole numbers as
// BIGINT, floating point as DOUBLE PRECISION, booleans as BOOLEAN, bytes as
// binary text, long texts as text blobs, everything else as UTF-8 text that
// the engine converts to the column's type.
class InputMessage {
public:
    InputMessage(Handle& handle, Firebird::ThrowStatusWrapper* status, Firebird::ITransaction* transaction,
                 const std::vector<const core::data::DbValue*>& values);
    InputMessage(const InputMessage&) = delete;
    InputMessage& operator=(const InputMessage&) = delete;
    ~InputMessage();

    Firebird::IMessageMetadata* Metadata() const noexcept { return meta_; }
    unsigned char* Buffer() noexcept { return buffer_.empty() ? nullptr : buffer_.data(); }

private:
    Firebird::IMessageMetadata* meta_ = nullptr;
    std::vector<unsigned char> buffer_;
};

} // namespace dorvane::providers::firebird_detail
