#include "core/data/provider_registry.hpp"
#include "providers/extra_providers.hpp"

#include <gtest/gtest.h>

namespace {

using dorvane::core::connections::DbKind;
using dorvane::core::data::ProviderRegistry;

TEST(ExtraProviders, RegisterAllOnceMakesRedisAvailable) {
    dorvane::providers::ExtraProviders::RegisterAll();
    const auto redis = ProviderRegistry::Get(DbKind::Redis);
    dorvane::providers::ExtraProviders::RegisterAll();
    // The second call registered nothing new: the same instance is served.
    EXPECT_EQ(ProviderRegistry::Get(DbKind::Redis), redis);
    EXPECT_EQ(redis->DisplayName(), "Redis");
    EXPECT_EQ(redis->DefaultPort(), 6379);
    EXPECT_FALSE(redis->IsFileBased());
    EXPECT_TRUE(redis->SupportsSsh());
    EXPECT_FALSE(redis->SupportsEditing());
    EXPECT_FALSE(redis->BatchSeparator().has_value());
}

} // namespace
