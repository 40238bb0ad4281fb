// Request lines of the debug server as a client sends them, run against a
// machine: the JSON reader and every command handler. The reader's answers
// agree with one another, and its copies always fit their buffers.
#include <SDL2/SDL.h>

#include <cstring>

#include "support/cart_builder.h"
#include "core/gb.h"
#include "debug/commands.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "debug/server_state.h"
#include "fuzz_support.h"

namespace {

gb_context* machine() {
    static gb_context* ctx = [] {
        interp_log_enabled = false;
        fuzz_state_dir();  // files that commands write land in the scratch folder
        SDL_Init(SDL_INIT_EVENTS);
        const std::vector<uint8_t> rom = cart::builder().type(0x03).ram_code(2).code(0x150, {0x18, 0xFE}).build();
        gb_context* c = gb_create(nullptr);
        gb_load_rom(c, rom.data(), rom.size());
        c->mbc_type = rom[0x147];
        gb_reset(c, true);
        debug_set_context(c);
        return c;
    }();
    return ctx;
}

void check_reader(const char* line) {
    const bool valid = debug_json_valid(line);
    char small[8], big[256];
    for (const char* key : {"cmd", "id", "addr", "buttons", "frames"}) {
        std::memset(small, 'x', sizeof small);
        const bool got = debug_json_get(line, key, small, sizeof small);
        FUZZ_CHECK(!got || (valid && std::memchr(small, 0, sizeof small)));
        if (debug_json_get(line, key, big, sizeof big)) {
            FUZZ_CHECK(std::memchr(big, 0, sizeof big));
            char escaped[DEBUG_JSON_ESCAPE_SIZE];
            std::memset(escaped, 'x', sizeof escaped);
            debug_json_escape(big, escaped);
            FUZZ_CHECK(std::memchr(escaped, 0, sizeof escaped));
            (void)debug_parse_hex(big);
        }
    }
}

// The command a line names, as the server reads it: quit ends the process,
// so it is not run here.
bool names_quit(const char* line) {
    char name[64];
    if (!debug_json_get(line, "cmd", name, sizeof name)) {
        std::strncpy(name, line, sizeof name - 1);
        name[sizeof name - 1] = 0;
        for (size_t n = std::strlen(name); n > 0 && (name[n - 1] == '\r' || name[n - 1] == ' '); --n) name[n - 1] = 0;
    }
    return std::strcmp(name, "quit") == 0;
}

}  // namespace

std::vector<fuzz_input> fuzz_seeds() {
    std::vector<fuzz_input> seeds;
    int id = 1;
    for (const debug_command* c = DEBUG_COMMANDS; c->name; ++c)
        seeds.push_back(fuzz_bytes("{\"id\":" + std::to_string(id++) + ",\"cmd\":\"" + c->name + "\"}\n"));
    seeds.push_back(fuzz_bytes(
        "{\"id\":90,\"cmd\":\"watch\",\"addr\":\"0xC000\"}\n{\"id\":91,\"cmd\":\"press\",\"buttons\":\"AB\","
        "\"frames\":3}\n{\"id\":92,\"cmd\":\"frame_range\",\"start\":0,\"end\":5}\n"
        "{\"id\":93,\"cmd\":\"set_input\",\"buttons\":\"0x0F\"}\r\nping\n"
        "{\"id\":94,\"cmd\":\"get_frame\",\"frame\":-1,\"nested\":{\"a\":[1,2.5e3,true,null,\"\\u00e9\"]}}\n"));
    seeds.push_back(fuzz_bytes(
        "{\"id\":95,\"cmd\":\"poke\",\"addr\":\"A000\",\"hex\":\"0102\",\"ram_bank\":524288}\n"
        "{\"id\":96,\"cmd\":\"peek\",\"addr\":\"4000\",\"len\":300,\"rom_bank\":2147483647}\n"
        "{\"id\":97,\"cmd\":\"save_state\",\"path\":\"a/../s.state\"}\n"
        "{\"id\":98,\"cmd\":\"screenshot\",\"path\":\"s.ppm\",\"recompose\":1}\n"
        "{\"id\":99,\"cmd\":\"sdl_event\",\"type\":\"text\",\"text\":\"\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9"
        "\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\"}\n"
        "{\"id\":100,\"cmd\":\"mouse\",\"button\":\"right\",\"x\":5,\"y\":5}\n"));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine();
    debug_frame_end();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // Lines as the server cuts them: at LF, without a CR before it, at most
    // one buffer long.
    std::string line;
    auto run = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        check_reader(line.c_str());
        if (!names_quit(line.c_str())) debug_run_line(line.c_str());
        line.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') run();
        else if (line.size() < DEBUG_LINE_BUFFER_SIZE - 2) line += char(data[i]);
    }
    if (!line.empty()) run();
    return 0;
}
