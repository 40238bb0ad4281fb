// The run's one printer behind the serial_byte slot: the link cable gets
// each byte first, and the first byte after an attach names the pages'
// place (prints/ in the working folder, the prefix from the title).
#include "frontend/printer_hook.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/gb_context.h"
#include "net/link.h"

namespace {

printer_state* g_printer = nullptr;
bool g_output_set_up = false;

constexpr size_t TITLE_OFFSET = 0x134;
constexpr size_t TITLE_BYTES = 16;

// The folder is "prints" in the working folder, named in full so that a
// later change of folder does not move the pages.
void set_up_output(const gb_context* ctx) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    const std::string folder = ec ? std::string() : (cwd / "prints").string();
    char prefix[PRINTER_PREFIX_MAX + 1];
    printer_prefix_from_rom(ctx->rom, ctx->rom_size, prefix);
    printer_set_output(g_printer, folder.c_str(), prefix);
    std::fprintf(stderr, "[PRINTER] Output: %s/%s_NNNN.png\n", g_printer->folder, g_printer->prefix);
}

}  // namespace

void printer_create_once() {
    if (!g_printer) g_printer = printer_create();
}

void printer_reset_output_setup() { g_output_set_up = false; }

printer_state* printer_instance() { return g_printer; }

void printer_prefix_from_rom(const uint8_t* rom, size_t size, char out[PRINTER_PREFIX_MAX + 1]) {
    size_t n = 0;
    if (rom && size > TITLE_OFFSET + TITLE_BYTES - 1) {
        for (size_t i = 0; i < TITLE_BYTES && rom[TITLE_OFFSET + i] != 0; ++i) {
            const uint8_t c = rom[TITLE_OFFSET + i];
            if (c >= 'A' && c <= 'Z')
                out[n++] = char(c - 'A' + 'a');
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                out[n++] = char(c);
            else
                out[n++] = '_';
        }
        while (n > 0 && out[n - 1] == '_') --n;
    }
    if (n == 0) {
        std::strcpy(out, "print");
        return;
    }
    out[n] = 0;
}

void printer_serial_hook(gb_context* ctx, uint8_t sent) {
    if (!ctx) return;
    link_send_master(ctx, sent);
    if (ctx->serial_transfer.deferred) return;  // the link cable's peer answers later
    if (!g_output_set_up && g_printer && ctx->rom) {
        g_output_set_up = true;
        set_up_output(ctx);
    }
    printer_receive_byte(g_printer, ctx, sent);
}
