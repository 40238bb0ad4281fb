// Headless ROM runner for the conformance tests: loads a cartridge image into
// a machine context the way the game glue does (gb_create, gb_load_rom,
// mbc_type from header byte 0x147, HLE boot), runs whole frames through the
// run loop, and watches the ways public test ROMs report a result:
//   - text on the serial port (blargg cpu_instrs, instr_timing, mem_timing);
//     no peer is attached, so every transfer completes at once with 0xFF;
//   - the Fibonacci registers at LD B,B (mooneye, SameSuite, AGE), seen by
//     the bus's read-watch hook at the opcode fetch; the mooneye builds also
//     send the six bytes over serial; AGE ends at its first LD B,B, passing
//     only with the pass pattern;
//   - blargg's signature in cartridge RAM (A001-A003 = DE B0 61, result code
//     at A000, text from A004);
//   - gbmicrotest's result byte at FF82 in HRAM;
//   - blargg's text console on screen: its font tiles are numbered by
//     character code, so the background map at 9800 reads as text (for ROMs
//     such as halt_bug.gb whose header declares no cartridge RAM).
// Whatever page table is active runs; with none, every instruction runs in
// the interpreter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/gb.h"

class rom_runner {
public:
    enum class verdict { running, passed, failed };

    rom_runner() = default;
    rom_runner(const rom_runner&) = delete;
    rom_runner& operator=(const rom_runner&) = delete;
    ~rom_runner() {
        if (ctx_) gb_destroy(ctx_);
        if (active() == this) {
            active() = nullptr;
            read_watch_hook = nullptr;
        }
    }

    // Loads and boots the image; `config` null means the built-in defaults
    // (monochrome hardware).
    bool load(const std::filesystem::path& path, const gb_config* config = nullptr) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
        return !image.empty() && load(image, config);
    }

    bool load(const std::vector<uint8_t>& image, const gb_config* config = nullptr) {
        if (ctx_) gb_destroy(ctx_);
        ctx_ = gb_create(config);
        if (!ctx_ || !gb_load_rom(ctx_, image.data(), image.size())) return false;
        if (image.size() > 0x147) ctx_->mbc_type = image[0x147];
        gb_reset(ctx_, true);
        platform_callbacks cb{};
        cb.serial_byte = &rom_runner::on_serial;
        gb_set_platform_callbacks(ctx_, &cb);
        interp_log_enabled = false;
        active() = this;
        read_watch_hook = &rom_runner::on_read;
        serial_.clear();
        fib_seen_ = false;
        any_seen_ = false;
        return true;
    }

    gb_context* ctx() const { return ctx_; }
    const std::string& serial() const { return serial_; }

    void run_frame() {
        gb_begin_frame(ctx_);
        gb_run_cycles(ctx_, 0);
    }

    // Runs frames until `done` answers true or `max_frames` have run;
    // returns whether `done` was met.
    template <typename Pred>
    bool run_until(Pred done, int max_frames) {
        for (int i = 0; i < max_frames; ++i) {
            run_frame();
            if (done(*this)) return true;
        }
        return false;
    }

    // blargg serial text: "Passed" / "Failed" end the run.
    verdict serial_verdict() const {
        if (serial_.find("Failed") != std::string::npos) return verdict::failed;
        if (serial_.find("Passed") != std::string::npos) return verdict::passed;
        return verdict::running;
    }

    // Fibonacci protocol: from the registers at LD B,B, the six serial bytes,
    // or the registers as they stand (generated code fetches no opcodes, so
    // its LD B,B is never seen; the tests keep the pattern while they idle).
    verdict fibonacci_verdict() const {
        static const uint8_t kPass[6] = {3, 5, 8, 13, 21, 34};
        static const uint8_t kFail[6] = {0x42, 0x42, 0x42, 0x42, 0x42, 0x42};
        if (fib_seen_) {
            if (std::memcmp(fib_regs_, kPass, 6) == 0) return verdict::passed;
            return verdict::failed;
        }
        const uint8_t regs[6] = {ctx_->b, ctx_->c, ctx_->d, ctx_->e, ctx_->h, ctx_->l};
        if (std::memcmp(regs, kPass, 6) == 0) return verdict::passed;
        if (std::memcmp(regs, kFail, 6) == 0) return verdict::failed;
        if (serial_.size() >= 6) {
            const auto* tail = reinterpret_cast<const uint8_t*>(serial_.data()) + serial_.size() - 6;
            if (std::memcmp(tail, kPass, 6) == 0) return verdict::passed;
            if (std::memcmp(tail, kFail, 6) == 0) return verdict::failed;
        }
        return verdict::running;
    }

    // Fibonacci protocol where the first LD B,B ends the test and any other
    // registers fail it (AGE).
    verdict fibonacci_any_verdict() const {
        static const uint8_t kPass[6] = {3, 5, 8, 13, 21, 34};
        if (any_seen_) return std::memcmp(any_regs_, kPass, 6) == 0 ? verdict::passed : verdict::failed;
        return fibonacci_verdict();
    }

    std::string registers_text() const {
        const uint8_t* r = any_seen_ ? any_regs_ : nullptr;
        const uint8_t now[6] = {ctx_->b, ctx_->c, ctx_->d, ctx_->e, ctx_->h, ctx_->l};
        if (!r) r = now;
        char text[96];
        std::snprintf(text, sizeof text, "%s B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X",
                      any_seen_ ? "at LD B,B" : "registers", r[0], r[1], r[2], r[3], r[4], r[5]);
        return text;
    }

    // blargg cartridge-RAM protocol: running while the signature is missing or
    // A000 reads 0x80; then 0 passes.
    verdict cart_ram_verdict() const {
        if (!ctx_->eram || ctx_->eram_size < 5) return verdict::running;
        const uint8_t* r = ctx_->eram;
        if (r[1] != 0xDE || r[2] != 0xB0 || r[3] != 0x61 || r[0] == 0x80) return verdict::running;
        return r[0] == 0 ? verdict::passed : verdict::failed;
    }

    std::string cart_ram_text() const {
        std::string text;
        if (!ctx_->eram) return text;
        for (uint64_t i = 4; i < ctx_->eram_size && ctx_->eram[i]; ++i) text += static_cast<char>(ctx_->eram[i]);
        return text;
    }

    // The visible 20x18 corner of the background map at 9800, one line per row.
    std::string screen_text() const {
        std::string text;
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 20; ++x) {
                const uint8_t t = ctx_->vram[0x1800 + y * 32 + x];
                text += (t >= 0x20 && t < 0x7F) ? static_cast<char>(t) : ' ';
            }
            text += '\n';
        }
        return text;
    }

    // gbmicrotest: FF82 holds 0x01 once the test passed, 0xFF once it failed.
    verdict hram_verdict() const {
        const uint8_t r = ctx_->hram[0x02];
        if (r == 0x01) return verdict::passed;
        if (r == 0xFF) return verdict::failed;
        return verdict::running;
    }

    std::string hram_text() const {
        char text[64];
        std::snprintf(text, sizeof text, "FF80 actual %02X, FF81 expected %02X, FF82 result %02X", ctx_->hram[0],
                      ctx_->hram[1], ctx_->hram[2]);
        return text;
    }

    verdict screen_verdict() const {
        const std::string text = screen_text();
        if (text.find("Failed") != std::string::npos) return verdict::failed;
        if (text.find("Passed") != std::string::npos) return verdict::passed;
        return verdict::running;
    }

private:
    static rom_runner*& active() {
        static rom_runner* runner = nullptr;
        return runner;
    }

    static void on_serial(gb_context* ctx, uint8_t sent) {
        rom_runner* r = active();
        if (r && r->ctx_ == ctx) r->serial_ += static_cast<char>(sent);
    }

    // The opcode fetch is the read at `pc` itself; operand reads happen with
    // `pc` already past them.
    static void on_read(gb_context* ctx, uint16_t addr) {
        rom_runner* r = active();
        if (!r || r->ctx_ != ctx || r->fib_seen_ || addr != ctx->pc || addr >= 0x8000 || !ctx->rom) return;
        const uint64_t offset = addr < 0x4000 ? addr : uint64_t(ctx->rom_bank) * 0x4000 + (addr - 0x4000);
        if (offset >= ctx->rom_size || ctx->rom[offset] != 0x40) return;
        const uint8_t regs[6] = {ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l};
        if (!r->any_seen_) {
            r->any_seen_ = true;
            std::memcpy(r->any_regs_, regs, 6);
        }
        // Only an LD B,B with one of the two result patterns ends the test.
        static const uint8_t kPass[6] = {3, 5, 8, 13, 21, 34};
        static const uint8_t kFail[6] = {0x42, 0x42, 0x42, 0x42, 0x42, 0x42};
        if (std::memcmp(regs, kPass, 6) != 0 && std::memcmp(regs, kFail, 6) != 0) return;
        r->fib_seen_ = true;
        std::memcpy(r->fib_regs_, regs, 6);
    }

    gb_context* ctx_ = nullptr;
    std::string serial_;
    bool fib_seen_ = false;
    uint8_t fib_regs_[6] = {};
    bool any_seen_ = false;  // the first LD B,B of any registers
    uint8_t any_regs_[6] = {};
};
