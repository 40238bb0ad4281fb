// An owning pointer to a machine context for tests.
#pragma once

#include <memory>
#include <vector>

#include "core/gb.h"

struct ctx_deleter {
    void operator()(gb_context* c) const { gb_destroy(c); }
};
using ctx_ptr = std::unique_ptr<gb_context, ctx_deleter>;

// A context of `config` with `rom` loaded (its mapper from the header's
// cartridge type) and reset into the built-in post-boot state.
inline ctx_ptr boot_context(const std::vector<uint8_t>& rom, const gb_config& config) {
    ctx_ptr c(gb_create(&config));
    if (!c) return c;
    gb_load_rom(c.get(), rom.data(), rom.size());
    if (rom.size() > 0x147) c->mbc_type = rom[0x147];
    gb_reset(c.get(), true);
    return c;
}
