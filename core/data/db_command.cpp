#include "core/data/db_command.hpp"

#include "core/util/errors.hpp"

namespace dorvane::core::data {

void DbCommand::SetTimeout(int seconds) {
    if (seconds < 0) {
        throw util::ArgumentError("The command time-out must not be negative.", "seconds");
    }
    timeout_seconds_ = seconds;
}

void DbCommand::AddParameter(std::string name, DbValue value) {
    parameters_.push_back(DbParameter{std::move(name), std::move(value)});
}

void DbCommand::SetParameter(std::string_view name, DbValue value) {
    for (auto& p : parameters_) {
        if (p.Name == name) {
            p.Value = std::move(value);
            return;
        }
    }
    parameters_.push_back(DbParameter{std::string(name), std::move(value)});
}

std::int64_t DbCommand::ExecuteNonQuery(std::stop_token token) {
    auto reader = ExecuteReader(token);
    do {
        while (reader->Read(token)) {
        }
    } while (reader->NextResult(token));
    const std::int64_t affected = reader->RecordsAffected();
    reader->Close();
    return affected;
}

DbValue DbCommand::ExecuteScalar(std::stop_token token) {
    auto reader = ExecuteReader(token);
    DbValue value;
    if (reader->FieldCount() > 0 && reader->Read(token)) {
        value = reader->GetValue(0);
    }
    reader->Close();
    return value;
}

} // namespace dorvane::core::data
