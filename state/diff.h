// Differential tester: steps context A through generated code and context B
// through the interpreter in lockstep and compares the whole machine after
// every step. Also the pieces the other lockstep harnesses share: the input
// script, the full context comparison, the side-effect-free peek and dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/gb_context.h"
#include "state/automation.h"

struct diff_options {
    uint64_t steps = 10000;  // 0: 10000 when frames is 0 too, else no step limit
    uint64_t frames = 0;
    uint64_t log = 1000;
    uint8_t compare_memory = 1;
    uint8_t log_fallbacks = 0;
    uint8_t quiet = 0;
    uint8_t fail_on_fallback = 0;
    const char* input = nullptr;
};

struct diff_result {
    uint8_t matched;
    uint64_t steps;
    uint64_t frames;
    uint64_t failed_step;
    uint16_t pc;
    uint16_t bank;
    char message[256];
};

enum : uint32_t { DIFF_SCRIPT_MAX = 256 };

struct diff_script {
    input_event events[DIFF_SCRIPT_MAX];
    uint32_t count;
    uint64_t frame;
};

bool diff_run(gb_context* a, gb_context* b, const diff_options* options, diff_result* result);
bool diff_script_parse(const char* text, diff_script* script, char error[256]);
void diff_script_apply(const diff_script* script, gb_context* ctx, gb_joypad_lines* lines);
bool diff_compare_contexts(const gb_context* a, const gb_context* b, bool compare_memory, char message[256]);
bool diff_compare_bytes(const char* label, const uint8_t* a, const uint8_t* b, size_t length, char message[256]);
uint8_t diff_pack_flags(uint8_t z, uint8_t n, uint8_t h, uint8_t c);
uint8_t diff_peek8(const gb_context* ctx, uint16_t addr);
void diff_dump_regs(FILE* stream, const char* label, const gb_context* ctx);
void diff_dump_bytes(FILE* stream, const char* label, const gb_context* ctx, uint16_t addr);
char* diff_trim_spaces(char* text);
