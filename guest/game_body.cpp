// Selection of the game body that runs guest code. The selection runs once
// per process; a chosen body with a dispatch function takes over how the
// dispatch loop enters guest code for every machine context.
#include <cstdio>

#include "core/gb.h"
#include "guest/game_hooks.h"

namespace {
game_body* active_body = nullptr;
bool selection_ran = false;
}  // namespace

game_body* gb_body_active(void) { return active_body; }

const char* gb_body_active_name(void) { return active_body ? active_body->name : nullptr; }

game_body* gb_body_select(game_body* default_body) {
    if (selection_ran) return active_body;
    active_body = default_body;
    selection_ran = true;

    int count = 0;
    game_body** list = game_bodies(&count);
    if (!list || count <= 0) return active_body;

    int index = game_select_body(list, count);
    if (index >= 0 && index < count && list[index]) {
        active_body = list[index];
        if (active_body->dispatch) gb_set_body_dispatch(active_body->dispatch, active_body->call_dispatch);
        return active_body;
    }
    const char* name = active_body && active_body->name ? active_body->name : "(none)";
    std::fprintf(stderr, "[body] game_select_body() returned %d for %d body/bodies; falling back to %s\n", index,
                 count, name);
    return active_body;
}
