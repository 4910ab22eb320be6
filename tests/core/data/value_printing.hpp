#pragma once
// Lets test failures show values as text.

#include "core/data/db_value.hpp"

#include <ostream>

namespace dorvane::core::data {

inline void PrintTo(const DbValue& v, std::ostream* os) {
    *os << ToText(v.Kind()) << "(" << v.ToString() << ")";
}

} // namespace dorvane::core::data
