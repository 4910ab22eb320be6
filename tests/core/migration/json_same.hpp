#pragma once
// Structural comparison of two parsed JSON values (numbers by value), for
// outputs whose text layout does not matter.

#include "core/json/json_node.hpp"

#include <gtest/gtest.h>
#include <string>

namespace dorvane::tests {

inline ::testing::AssertionResult SameJson(const core::json::JsonNode& a, const core::json::JsonNode& b,
                                           const std::string& at = "$") {
    using core::json::JsonNode;
    using core::json::JsonType;
    if (a.Type() != b.Type()) {
        return ::testing::AssertionFailure()
               << at << ": " << JsonNode::TypeName(a.Type()) << " vs " << JsonNode::TypeName(b.Type());
    }
    switch (a.Type()) {
    case JsonType::Null:
        return ::testing::AssertionSuccess();
    case JsonType::Bool:
        if (a.AsBool() != b.AsBool()) {
            return ::testing::AssertionFailure() << at << ": booleans differ";
        }
        return ::testing::AssertionSuccess();
    case JsonType::Number:
        if (a.AsDouble() != b.AsDouble()) {
            return ::testing::AssertionFailure() << at << ": " << a.NumberText() << " vs " << b.NumberText();
        }
        return ::testing::AssertionSuccess();
    case JsonType::String:
        if (a.AsString() != b.AsString()) {
            return ::testing::AssertionFailure()
                   << at << ": '" << a.AsString() << "' vs '" << b.AsString() << "'";
        }
        return ::testing::AssertionSuccess();
    case JsonType::Array:
        if (a.Items().size() != b.Items().size()) {
            return ::testing::AssertionFailure()
                   << at << ": " << a.Items().size() << " vs " << b.Items().size() << " elements";
        }
        for (std::size_t i = 0; i < a.Items().size(); ++i) {
            if (auto r = SameJson(a.Items()[i], b.Items()[i], at + "[" + std::to_string(i) + "]"); !r) {
                return r;
            }
        }
        return ::testing::AssertionSuccess();
    case JsonType::Object:
        // Order matters too: the converter writes members in payload order.
        if (a.Members().size() != b.Members().size()) {
            return ::testing::AssertionFailure()
                   << at << ": " << a.Members().size() << " vs " << b.Members().size() << " members";
        }
        for (std::size_t i = 0; i < a.Members().size(); ++i) {
            const auto& ma = a.Members()[i];
            const auto& mb = b.Members()[i];
            if (ma.Name != mb.Name) {
                return ::testing::AssertionFailure()
                       << at << ": member " << i << " is '" << ma.Name << "' vs '" << mb.Name << "'";
            }
            if (auto r = SameJson(ma.Value, mb.Value, at + "." + ma.Name); !r) {
                return r;
            }
        }
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << at << ": unknown type";
}

} // namespace dorvane::tests
