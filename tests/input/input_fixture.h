// Shared set-up of the input tests: SDL's event queue and game-controller
// subsystem without a display, a fresh state directory (rebinding and the
// shortcuts save runtime_prefs.ini there), a machine context whose joypad
// register the events reach, and the input module back at its defaults.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/gb.h"
#include "frontend/frame_driver.h"
#include "frontend/input.h"
#include "frontend/settings_menu.h"
#include "frontend/pacing.h"
#include "frontend/prefs.h"
#include "startup/temp_state.h"

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        state = std::make_unique<temp_state>();
        g_prefs = runtime_prefs{};
        pacing_reset();
        reset_input();
        ctx = gb_create(nullptr);
        ASSERT_NE(ctx, nullptr);
        select_groups(0x00);  // both groups selected
        ctx->io[0x0F] = 0;
    }
    void TearDown() override {
        reset_input();
        gb_destroy(ctx);
        state.reset();
        SDL_Quit();
    }
    static void reset_input() {
        input_close_controller();
        input_cancel_capture();
        ui_close_settings();
        ui_text_input = ui_popup_or_active = false;
        runtime_script_directions = runtime_script_buttons = 0xFF;
        input_reset_default_bindings();
        ui_menu_toggled();
        input_update_joypad_bits();
    }

    // P1 bits 4 (directions) and 5 (buttons): 0 selects the group.
    void select_groups(uint8_t p1) { gb_write8(ctx, 0xFF00, p1); }
    // The low nibble the game reads with only one group selected.
    uint8_t directions_read() {
        select_groups(0x20);
        return gb_read8(ctx, 0xFF00) & 0x0F;
    }
    uint8_t buttons_read() {
        select_groups(0x10);
        return gb_read8(ctx, 0xFF00) & 0x0F;
    }
    bool take_interrupt() {
        const bool raised = ctx->io[0x0F] & 0x10;
        ctx->io[0x0F] = 0;
        return raised;
    }

    // Pushes the event through SDL's queue and hands everything queued to
    // the input module, as the frame loop does. False when it asked to quit.
    bool deliver(SDL_Event e) {
        EXPECT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        return drain();
    }
    bool drain() {
        bool running = true;
        SDL_Event got;
        while (SDL_PollEvent(&got)) running = input_handle_event(&got, ctx) && running;
        return running;
    }
    bool key(SDL_Scancode sc, bool down, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        return deliver(e);
    }
    // Attaches a virtual game controller with every standard button and
    // axis, and lets the input module see it arrive. Returns SDL's device
    // index (negative on failure).
    int attach_controller(const char* name) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        const int device = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(device, 0) << SDL_GetError();
        drain();
        return device;
    }
    void tap(SDL_Scancode sc) {
        key(sc, true);
        key(sc, false);
    }

    std::unique_ptr<temp_state> state;
    gb_context* ctx = nullptr;
};
