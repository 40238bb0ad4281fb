#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/gb.h"

TEST(Context, CreateWithoutConfigIsMonochromeWithSerial) {
    gb_context* ctx = gb_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->config.model, 0u);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved1, 1);
    EXPECT_EQ(ctx->config.reserved2, 100u);
    EXPECT_EQ(ctx->boot_palette_index, -1);
    EXPECT_FALSE(gb_is_cgb_hardware(ctx));
    gb_destroy(ctx);
    gb_destroy(nullptr);
}
