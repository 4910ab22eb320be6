/*
 * Implements member lookups on decoded classes and id lookup on payloads.
 */
#include "core/migration/nrbf_payload.hpp"

namespace dorvane::core::migration {

// A member holding a string or boxed primitive record yields that record's Value, so inline and
// boxed primitives look alike. Other records come back as Record, and null members as neither.
// index must be below Members.size().
NrbfRawValue NrbfClass::RawValue(std::size_t index) const noexcept {
    const NrbfValue& v = Members[index];
    if (const auto* p = std::get_if<NrbfPrimitive>(&v)) {
        return {p, nullptr};
    }
    if (const auto* r = std::get_if<const NrbfRecord*>(&v)) {
        if ((*r)->Kind == NrbfRecordKind::Primitive) {
            return {&(*r)->Value, nullptr};
        }
        return {nullptr, *r};
    }
    return {};
}

std::optional<std::size_t> NrbfClass::IndexOf(std::string_view name) const noexcept {
    const auto& names = Layout->MemberNames;
    for (std::size_t i = 0; i < names.size() && i < Members.size(); ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

const NrbfRecord* NrbfPayload::Find(std::int32_t id) const noexcept {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
}

} // namespace dorvane::core::migration
