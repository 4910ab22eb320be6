#include "core/data/provider_registry.hpp"
#include "providers/extra_providers.hpp"

#include <gtest/gtest.h>

namespace {

using dorvane::core::connections::DbKind;
using dorvane::core::data::ProviderRegistry;

TEST(ExtraProviders, RegisterAllOnceMakesTheEnginesAvailable) {
    dorvane::providers::ExtraProviders::RegisterAll();
    const auto redis = ProviderRegistry::Get(DbKind::Redis);
    const auto firebird = ProviderRegistry::Get(DbKind::Firebird);
    dorvane::providers::ExtraProviders::RegisterAll();
    // The second call registered nothing new: the same instances are served.
    EXPECT_EQ(ProviderRegistry::Get(DbKind::Redis), redis);
    EXPECT_EQ(ProviderRegistry::Get(DbKind::Firebird), firebird);
    for (const DbKind kind : {DbKind::Firebird, DbKind::Oracle, DbKind::Dameng, DbKind::Redis}) {
        EXPECT_TRUE(ProviderRegistry::IsAvailable(kind)) << static_cast<int>(kind);
    }
    EXPECT_EQ(redis->DisplayName(), "Redis");
    EXPECT_EQ(redis->DefaultPort(), 6379);
    EXPECT_FALSE(redis->IsFileBased());
    EXPECT_TRUE(redis->SupportsSsh());
    EXPECT_FALSE(redis->SupportsEditing());
    EXPECT_FALSE(redis->BatchSeparator().has_value());
}

} // namespace
