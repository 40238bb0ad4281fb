// Headless ROM runner for the conformance tests: loads a cartridge image into
// a machine context the way the game glue does (gb_create, gb_load_rom,
// mbc_type from header byte 0x147, HLE boot), runs whole frames through the
// run loop, and watches the three ways public test ROMs report a result:
//   - text on the serial port (blargg cpu_instrs, instr_timing, mem_timing);
//     no peer is attached, so every transfer completes at once with 0xFF;
//   - the Fibonacci registers at LD B,B (mooneye, SameSuite, AGE), seen by
//     the bus's read-watch hook at the opcode fetch; the mooneye builds also
//     send the six bytes over serial;
//   - blargg's signature in cartridge RAM (A001-A003 = DE B0 61, result code
//     at A000, text from A004);
//   - blargg's text console on screen: its font tiles are numbered by
//     character code, so the background map at 9800 reads as text (for ROMs
//     such as halt_bug.gb whose header declares no cartridge RAM).
// Whatever page table is active runs; with none, every instruction runs in
// the interpreter.
#pragma once

#include <cstdint>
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
        gb_interp_log_enabled = false;
        active() = this;
        read_watch_hook = &rom_runner::on_read;
        serial_.clear();
        fib_seen_ = false;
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

    // Fibonacci protocol: from the registers at LD B,B or the six serial bytes.
    verdict fibonacci_verdict() const {
        static const uint8_t kPass[6] = {3, 5, 8, 13, 21, 34};
        static const uint8_t kFail[6] = {0x42, 0x42, 0x42, 0x42, 0x42, 0x42};
        if (fib_seen_) {
            if (std::memcmp(fib_regs_, kPass, 6) == 0) return verdict::passed;
            return verdict::failed;
        }
        if (serial_.size() >= 6) {
            const auto* tail = reinterpret_cast<const uint8_t*>(serial_.data()) + serial_.size() - 6;
            if (std::memcmp(tail, kPass, 6) == 0) return verdict::passed;
            if (std::memcmp(tail, kFail, 6) == 0) return verdict::failed;
        }
        return verdict::running;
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
        // Only an LD B,B with one of the two result patterns ends the test.
        const uint8_t regs[6] = {ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l};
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
};
