// Commands that report the run and the machine without changing them:
// liveness and capabilities, run status, registers, counters, the canonical
// state hash, interpreter statistics, the dispatch history, the hardware
// model and the mapper and LCD registers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/gb.h"
#include "debug/commands.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"
#include "debug/io_registers.h"
#include "debug/reply_text.h"
#include "devices/ppu.h"
#include "guest/game_hooks.h"
#include "state/hash.h"
#include "state/snapshots.h"

namespace {

// SITES_BUFFER is small enough for the stack; the help text is larger and is allocated on the
// heap.
enum : size_t { SITES_BUFFER = 4096, HELP_BUFFER = 16384 };

unsigned long long sync_frame() { return (unsigned long long)debug_control.sync_frame; }
const char* json_bool(bool on) { return on ? "true" : "false"; }

}  // namespace

// Needs no context, so it also answers in the launcher phase.
void debug_cmd_ping(int32_t id, const char*) {
    debug_sendf("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, sync_frame());
}

// The command list is fixed text, not built from DEBUG_COMMANDS as the help reply is. A command
// added to that table appears in help but not here until this string is edited too.
void debug_cmd_capabilities(int32_t id, const char*) {
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"protocol\":\"kestrel-debug\",\"version\":1,\"system\":\"gbc\",\"cpu\":\"sm83\","
        "\"phase\":\"%s\",\"boot\":\"%s\",\"snapshots\":\"rb-engine\",\"frame_ring\":true,"
        "\"coverage_counters\":true,\"commands\":[\"registers\",\"read_mem\",\"set_keyinput\","
        "\"savestate_save\",\"savestate_load\",\"screenshot\",\"misses\",\"counters\",\"state_hash\","
        "\"run_status\",\"history\",\"dispatch_history\",\"frame_range\",\"rewind\",\"rewind_info\"]}",
        id, debug_context() ? "game" : "launcher", gb_boot_implementation());
}

void debug_cmd_run_status(int32_t id, const char*) {
    // The context may be null here, so each use of it below is guarded. With no game and no pause,
    // "running" and "paused" are both false and guest_frame is 0.
    const gb_context* ctx = debug_context();
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"running\":%s,\"paused\":%s,\"frame\":%llu,\"guest_frame\":%llu,"
        "\"preempt_replays\":%llu,\"boot_active\":%s,\"boot\":\"%s\"}",
        id, json_bool(ctx && !debug_control.paused), json_bool(debug_control.paused), sync_frame(),
        (unsigned long long)(ctx ? ctx->guest_frame : 0), (unsigned long long)runtime_preempt_replays(),
        json_bool(ctx && ctx->boot_rom_mapped), gb_boot_implementation());
}

void debug_cmd_registers(int32_t id, const char*) {
    if (debug_reply_no_context(id)) return;
    gb_context* ctx = debug_context();
    // The flags also live in separate fields (f_z, f_n, f_h, f_c), so they are packed before f is
    // read; otherwise f could be out of date. With only Z and C set, F is 0x90, sent here as 144.
    gb_pack_flags(ctx);
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"cpu\":\"sm83\",\"a\":%u,\"f\":%u,\"b\":%u,\"c\":%u,\"d\":%u,\"e\":%u,"
        "\"h\":%u,\"l\":%u,\"sp\":%u,\"pc\":%u,\"ime\":%u,\"rom_bank\":%u}",
        id, ctx->a, ctx->f, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, ctx->pc, ctx->ime, ctx->rom_bank);
}

// The same registers as hex text, with the flags listed singly. The names C_reg and H_reg keep
// registers C and H apart from the carry and half-carry flags, which take "C" and "H"; a JSON
// object should not repeat a name.
void debug_cmd_get_registers(int32_t id, const char*) {
    if (debug_reply_no_context(id)) return;
    gb_context* ctx = debug_context();
    gb_pack_flags(ctx);
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"A\":\"0x%02X\",\"F\":\"0x%02X\",\"B\":\"0x%02X\",\"C_reg\":\"0x%02X\","
        "\"D\":\"0x%02X\",\"E\":\"0x%02X\",\"H_reg\":\"0x%02X\",\"L\":\"0x%02X\",\"SP\":\"0x%04X\","
        "\"PC\":\"0x%04X\",\"Z\":%d,\"N\":%d,\"H\":%d,\"C\":%d,\"IME\":%d,\"rom_bank\":%d,\"ram_bank\":%d,"
        "\"frame\":%llu}",
        id, ctx->a, ctx->f, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, ctx->pc, ctx->f_z, ctx->f_n,
        ctx->f_h, ctx->f_c, ctx->ime, ctx->rom_bank, ctx->ram_bank, sync_frame());
}

// sync_frames comes from the debug server's control block, the rest from the machine's context, so
// the two frame counts are separate figures and need not agree.
void debug_cmd_counters(int32_t id, const char*) {
    if (debug_reply_no_context(id)) return;
    const gb_context* ctx = debug_context();
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"sync_frames\":%llu,\"guest_frame\":%llu,\"cycles_elapsed\":%u,"
        "\"dispatch_fallbacks\":%llu,\"interpreter_instructions\":%llu}",
        id, sync_frame(), (unsigned long long)ctx->guest_frame, ctx->cycles, (unsigned long long)ctx->total_fallbacks,
        (unsigned long long)ctx->total_instructions);
}

void debug_cmd_state_hash(int32_t id, const char*) {
    if (debug_reply_no_context(id)) return;
    const gb_context* ctx = debug_context();
    hash_state_parts parts{};
    // One call yields both the overall hash and its parts, so a client comparing two runs can see
    // from the parts which subsystem differs.
    const uint64_t hash = hash_state(ctx, &parts);
    // Forty bytes a part: the comma, colon, four quotes and 16 digits take 22, which leaves 18 for
    // the name, less one byte for the final NUL. A longer part name needs a larger figure.
    char buffer[HASH_STATE_PARTS * 40];
    debug_text subsystems(buffer, sizeof buffer);
    for (int i = 0; i < HASH_STATE_PARTS; ++i)
        subsystems.append("%s\"%s\":\"%016llx\"", i ? "," : "", hash_state_part_name(i),
                          (unsigned long long)hash_state_part(&parts, i));
    debug_sendf("{\"id\":%d,\"ok\":true,\"hash\":\"%016llx\",\"pc\":%u,\"subsystems\":{%s}}", id,
                (unsigned long long)hash, ctx->pc, buffer);
}

void debug_cmd_misses(int32_t id, const char*) {
    if (debug_reply_no_context(id)) return;
    const gb_context* ctx = debug_context();
    char buffer[SITES_BUFFER];
    debug_text sites(buffer, sizeof buffer);
    // The separator can't depend on the index, because unused entries are skipped: the first one
    // written may be anywhere in the table.
    bool first = true;
    for (const gb_interp_hotspot& h : ctx->hotspots) {
        if (h.entries == 0) continue;
        // The list ends at the first entry that append refuses, so "sites" may be shorter than the
        // table. The totals in the reply are read from the context and do not depend on how many
        // sites fitted.
        if (!sites.append("%s{\"bank\":%u,\"addr\":\"0x%04X\",\"entries\":%llu,\"instructions\":%llu,\"cycles\":%llu,"
                          "\"last_frame\":%llu}",
                          first ? "" : ",", h.bank, h.addr, (unsigned long long)h.entries,
                          (unsigned long long)h.instructions, (unsigned long long)h.cycles,
                          (unsigned long long)h.last_frame))
            break;
        first = false;
    }
    // The sites are already JSON and go in unescaped. The first and last fallback are written as
    // bank:address, so bank 1 at 0x4000 reads "001:4000". The opcode is sent as 0 unless
    // coverage_gap is set.
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"total_fallbacks\":%llu,\"total_entries\":%llu,\"total_instructions\":%llu,"
        "\"total_cycles\":%llu,\"frame_fallbacks\":%u,\"frame_first\":\"%03X:%04X\","
        "\"frame_last\":\"%03X:%04X\",\"unimplemented_opcode\":%u,\"sites\":[%s]}",
        id, (unsigned long long)ctx->total_fallbacks, (unsigned long long)ctx->total_entries,
        (unsigned long long)ctx->total_instructions, (unsigned long long)ctx->total_cycles, ctx->frame_fallbacks,
        ctx->frame_first_bank, ctx->frame_first_addr, ctx->frame_last_bank, ctx->frame_last_addr,
        ctx->coverage_gap ? ctx->coverage_gap_opcode : 0u, buffer);
}

void debug_cmd_dispatch_history(int32_t id, const char*) {
    if (debug_reply_no_context(id)) return;
    const gb_context* ctx = debug_context();
    const uint64_t total = ctx->dispatch_count;
    // A record with ten digits of cycles, five each for pc and sp, three for the bank and one for
    // each flag takes 86 bytes with its comma, so 100 leaves some room. A new field must be
    // counted in here.
    char buffer[GB_DISPATCH_RING_SIZE * 100];
    debug_text records(buffer, sizeof buffer);
    // Walks the newest records, oldest first. With a ring of 4 and a total of 10, i runs from 6 to
    // 9 and reads slots 2, 3, 0, 1. The comparison keeps the unsigned subtraction from wrapping
    // while the ring is not yet full.
    for (uint64_t i = total > GB_DISPATCH_RING_SIZE ? total - GB_DISPATCH_RING_SIZE : 0; i < total; ++i) {
        const gb_dispatch_record& r = ctx->dispatch_ring[i % GB_DISPATCH_RING_SIZE];
        records.append("%s{\"cycles\":%u,\"pc\":%u,\"sp\":%u,\"bank\":%u,\"boot_active\":%u,\"dma_active\":%u}",
                       records.length ? "," : "", r.cycles, r.pc, r.sp, r.bank, r.boot_rom_mapped, r.dma_active);
    }
    debug_sendf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"records\":[%s]}", id, (unsigned long long)total, buffer);
}

void debug_cmd_help(int32_t id, const char*) {
    // The deleter must be std::free to match std::malloc; it releases the buffer on each return.
    std::unique_ptr<char, decltype(&std::free)> text((char*)std::malloc(HELP_BUFFER), &std::free);
    if (!text) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    static const char tail[] =
        "],\"docs\":\"kestrel/docs/DEBUG_SERVER.md\",\"note\":\"unknown commands fall through to "
        "game_handle_debug_cmd()\"}";
    // The writer is given a smaller limit than the buffer really has, holding back room for the
    // tail and its NUL. However many commands there are, the closing text still fits.
    debug_text out(text.get(), HELP_BUFFER - sizeof tail);
    out.append("{\"id\":%d,\"ok\":true,\"commands\":[", id);
    // The table ends at an entry with a null name. Names and summaries are inserted without
    // escaping, so they must contain no quotes or backslashes. If the space runs out, the loop
    // stops and the tail closes the array after what was written.
    for (const debug_command* c = DEBUG_COMMANDS; c->name; ++c)
        if (!out.append("%s{\"name\":\"%s\",\"summary\":\"%s\"}", c == DEBUG_COMMANDS ? "" : ",", c->name, c->summary))
            break;
    // Copied over the NUL at the end of the list; sizeof includes the tail's own NUL, which ends
    // the whole text.
    std::memcpy(text.get() + out.length, tail, sizeof tail);
    debug_send_line(text.get());
}

// Needs no context. The function name is escaped since it is placed inside a JSON string.
void debug_cmd_frame(int32_t id, const char*) {
    char last_func[DEBUG_JSON_ESCAPE_SIZE];
    debug_json_escape(debug_control.last_function, last_func);
    debug_sendf("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"last_func\":\"%s\"}", id, sync_frame(), last_func);
}

void debug_cmd_hw_state(int32_t id, const char*) {
    if (debug_reply_no_context(id)) return;
    const gb_context* ctx = debug_context();
    // Only model 1 is reported as "cgb"; any other value reads "dmg".
    const bool cgb = ctx->config.model == 1;
    const game_body* body = gb_body_active();
    char body_name[DEBUG_JSON_ESCAPE_SIZE];
    // No active body and a body without a name both give an empty string.
    debug_json_escape(body && body->name ? body->name : "", body_name);
    // 64 palette bytes at two digits each, plus a NUL. Starting as empty strings, both stay
    // printable when the loop is skipped, as on a DMG or without a PPU.
    char bg[129] = "", obj[129] = "";
    if (cgb && ctx->ppu)
        for (int i = 0; i < 64; ++i) {
            // Each call writes two digits and a NUL, which the next call overwrites. The last one,
            // at offset 126, puts its NUL in byte 128, the end of the array.
            std::snprintf(bg + 2 * i, 3, "%02X", ctx->ppu->bg_palette_ram[i]);
            std::snprintf(obj + 2 * i, 3, "%02X", ctx->ppu->obj_palette_ram[i]);
        }
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"model\":\"%s\",\"cgb\":%d,\"cgb_compat\":%d,\"body\":\"%s\",\"rom_size\":%u,"
        "\"mbc\":\"0x%02X\",\"bgpi\":\"0x%02X\",\"obpi\":\"0x%02X\",\"bg_palette\":\"%s\","
        "\"obj_palette\":\"%s\"}",
        id, cgb ? "cgb" : "dmg", cgb ? 1 : 0, ctx->config.cgb_compatibility_mode, body_name, (uint32_t)ctx->rom_size,
        ctx->mbc_type, ctx->ppu ? ctx->ppu->bgpi : 0, ctx->ppu ? ctx->ppu->obpi : 0, bg, obj);
}

// Reports the banking fields as the context holds them, in decimal; debug_cmd_hw_state gives the
// same mbc_type in hex.
void debug_cmd_mapper_state(int32_t id, const char*) {
    if (debug_reply_no_context(id)) return;
    const gb_context* ctx = debug_context();
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"rom_bank\":%d,\"ram_bank\":%d,\"mbc_type\":%d,\"ram_enabled\":%d,"
        "\"mbc_mode\":%d}",
        id, ctx->rom_bank, ctx->ram_bank, ctx->mbc_type, ctx->ram_enabled, ctx->mbc_mode);
}

void debug_cmd_ppu_state(int32_t id, const char*) {
    const gb_context* ctx = debug_context();
    // This command tests for itself because it needs the I/O array as well as the context; lacking
    // either gives the same error.
    if (!ctx || !ctx->io) {
        debug_reply_error(id, "no context");
        return;
    }
    // The registers are taken straight from the stored I/O bytes, indexed by the DEBUG_IO_
    // constants, and not through an emulated memory read.
    const uint8_t* io = ctx->io;
    debug_sendf(
        "{\"id\":%d,\"ok\":true,\"LCDC\":\"0x%02X\",\"STAT\":\"0x%02X\",\"SCY\":%d,\"SCX\":%d,\"LY\":%d,"
        "\"LYC\":%d,\"WY\":%d,\"WX\":%d,\"BGP\":\"0x%02X\",\"OBP0\":\"0x%02X\",\"OBP1\":\"0x%02X\"}",
        id, io[DEBUG_IO_LCDC], io[DEBUG_IO_STAT], io[DEBUG_IO_SCY], io[DEBUG_IO_SCX], io[DEBUG_IO_LY], io[DEBUG_IO_LYC],
        io[DEBUG_IO_WY], io[DEBUG_IO_WX], io[DEBUG_IO_BGP], io[DEBUG_IO_OBP0], io[DEBUG_IO_OBP1]);
}
