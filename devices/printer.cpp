// The printer's receive state machine, the decoding of PRINT packets into
// grey rows and the numbered PNG pages.
//
// Pages are written beside their final name under a temporary one and moved
// into place only when whole, and never over an existing file: a name that
// is taken by then moves the page on to the next number.
#include "devices/printer.h"

#include <fcntl.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/gb.h"

const uint32_t PRINTER_SHADES[4] = {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000};

namespace {

namespace fs = std::filesystem;

enum : int32_t {
    RX_IDLE = 0,
    RX_MAGIC2 = 1,
    RX_COMMAND = 2,
    RX_COMPRESSION = 3,
    RX_LENGTH_LOW = 4,
    RX_LENGTH_HIGH = 5,
    RX_DATA = 6,
    RX_CHECKSUM_LOW = 7,
    RX_CHECKSUM_HIGH = 8,
    RX_ALIVE = 9,   // answers 0x81: a printer is connected
    RX_STATUS = 10, // answers the status byte, then the command runs
};
enum : uint8_t { MAGIC1 = 0x88, MAGIC2 = 0x33, ANSWER_ALIVE = 0x81, STATUS_READY = 0x00 };
constexpr uint8_t FEED_AFTER_MASK = 0x0F;  // params[1]: lines fed after printing

// Copies `text` whole when it fits `max` characters; false (nothing changed)
// when it is absent, empty or too long.
bool copy_whole(char* out, size_t max, const char* text) {
    if (!text || !*text) return false;
    const size_t n = std::strlen(text);
    if (n > max) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

bool is_prefix_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The number of a page's file name: prefix + "_" + decimal digits + ".png"
// exactly. -1 for any other name and for numbers beyond INT32_MAX.
int64_t page_number_of(const std::string& name, const std::string& prefix) {
    const std::string head = prefix + "_";
    const std::string tail = ".png";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    int64_t value = 0;
    for (size_t i = head.size(); i < name.size() - tail.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return -1;
    }
    return value;
}

// One more than the largest page number in the folder (1 when it holds none
// or cannot be listed); 0 when that largest number is INT32_MAX.
int32_t next_free_number(const printer_state* p) {
    int64_t largest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(p->folder, ec), end; !ec && it != end; it.increment(ec)) {
        const int64_t n = page_number_of(it->path().filename().string(), p->prefix);
        if (n > largest) largest = n;
    }
    return largest >= INT32_MAX ? 0 : int32_t(largest + 1);
}

std::string page_path(const printer_state* p, int64_t number) {
    char buf[PRINTER_PATH_MAX + 2];
    const int n = std::snprintf(buf, sizeof buf, "%s/%s_%04lld.png", p->folder, p->prefix, (long long)number);
    return n < 0 || size_t(n) > PRINTER_PATH_MAX ? std::string() : std::string(buf);
}

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// The page's bytes in a new temporary file of the folder; its name, or empty.
std::string write_temporary(const printer_state* p, const std::vector<uint8_t>& png) {
    std::string temp = std::string(p->folder) + "/." + p->prefix + ".page-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return std::string();
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < png.size();) {
        const ssize_t n = write(fd, png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    ok = ok && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok) {
        unlink(temp.c_str());
        return std::string();
    }
    return temp;
}

// Gives the temporary file its final name unless that name exists: 0 when
// placed, EEXIST when taken, another errno on failure.
int place_without_replacing(const std::string& temp, const std::string& path) {
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the no-replace rename: a new hard link fails just
    // the same on a taken name.
    if (link(temp.c_str(), path.c_str()) != 0) return errno;
    unlink(temp.c_str());
    return 0;
}

void drop_page(printer_state* p) {
    std::free(p->image);
    p->image = nullptr;
    p->image_rows = 0;
}

// Tile i of the data lies in band i / 40, tile row (i mod 40) / 20 and tile
// column (i mod 40) mod 20; each pixel's colour number picks its shade
// through the PRINT palette byte (two bits per colour, colour 0 lowest).
void decode_bands(printer_state* p, uint32_t* first_row, uint32_t bands) {
    const uint8_t palette = p->params[2];
    for (uint32_t i = 0; i < bands * 40; ++i) {
        const uint32_t band = i / 40, tile_row = (i % 40) / 20, tile_col = (i % 40) % 20;
        const uint8_t* tile = p->data + i * 16;
        for (uint32_t y = 0; y < 8; ++y) {
            const uint8_t low = tile[2 * y], high = tile[2 * y + 1];
            uint32_t* row = first_row + size_t(band * PRINTER_BAND_ROWS + tile_row * 8 + y) * PRINTER_WIDTH + tile_col * 8;
            for (uint32_t x = 0; x < 8; ++x) {
                const uint32_t colour = ((high >> (7 - x)) & 1u) << 1 | ((low >> (7 - x)) & 1u);
                row[x] = PRINTER_SHADES[(palette >> (2 * colour)) & 3u];
            }
        }
    }
}

void run_print(printer_state* p) {
    if (p->data_len >= PRINTER_BAND_BYTES) {
        const uint32_t bands = uint32_t(p->data_len / PRINTER_BAND_BYTES);
        const int64_t rows = int64_t(p->image_rows) + int64_t(bands) * PRINTER_BAND_ROWS;
        // A page past its bound takes the same road as a failed allocation:
        // this PRINT's bands are dropped, the rows already decoded stay.
        void* grown = rows <= PRINTER_MAX_ROWS
                          ? std::realloc(p->image, size_t(rows) * PRINTER_WIDTH * sizeof(uint32_t))
                          : nullptr;
        if (!grown) {
            std::fprintf(stderr, "[PRINTER] OOM growing pending image to %dx%d\n", int(PRINTER_WIDTH), int(rows));
        } else {
            p->image = static_cast<uint32_t*>(grown);
            decode_bands(p, p->image + size_t(p->image_rows) * PRINTER_WIDTH, bands);
            p->image_rows = int32_t(rows);
        }
    }
    p->data_len = 0;
    if (p->params[1] & FEED_AFTER_MASK) printer_save_png(p);
}

void run_command(printer_state* p) {
    switch (p->command) {
        case PRINTER_CMD_INIT: p->data_len = 0; break;
        case PRINTER_CMD_PRINT: run_print(p); break;
        default: break;  // DATA collects while it arrives; status and the rest change nothing
    }
}

// The answer to one consumed byte of a packet.
uint8_t receive(printer_state* p, uint8_t byte) {
    switch (p->state) {
        case RX_MAGIC2:
            if (byte == MAGIC2) {
                p->state = RX_COMMAND;
                p->param_count = 0;
            } else if (byte != MAGIC1) {
                p->state = RX_IDLE;
            }
            return 0;
        case RX_COMMAND: p->command = byte; p->state = RX_COMPRESSION; return 0;
        case RX_COMPRESSION: p->compression = byte; p->state = RX_LENGTH_LOW; return 0;
        case RX_LENGTH_LOW: p->length = byte; p->state = RX_LENGTH_HIGH; return 0;
        case RX_LENGTH_HIGH:
            p->length = uint16_t(p->length | byte << 8);
            p->received = 0;
            p->state = p->length != 0 ? RX_DATA : RX_CHECKSUM_LOW;
            return 0;
        case RX_DATA:
            if (p->command == PRINTER_CMD_DATA && p->compression == 0) {
                if (p->data_len < PRINTER_DATA_MAX) p->data[p->data_len++] = byte;
            } else if (p->command == PRINTER_CMD_PRINT) {
                if (p->param_count < sizeof p->params) p->params[p->param_count++] = byte;
            }
            // received < length <= 65,535 here, so the count cannot wrap.
            if (++p->received >= p->length) p->state = RX_CHECKSUM_LOW;
            return 0;
        case RX_CHECKSUM_LOW: p->state = RX_CHECKSUM_HIGH; return 0;
        case RX_CHECKSUM_HIGH: p->state = RX_ALIVE; return 0;
        case RX_ALIVE: p->state = RX_STATUS; return ANSWER_ALIVE;
        case RX_STATUS:
            p->state = RX_IDLE;
            run_command(p);
            return STATUS_READY;
        default:  // RX_IDLE: printer_receive_byte passes only the first magic byte
            p->state = RX_MAGIC2;
            return 0;
    }
}

}  // namespace

printer_state* printer_create(void) {
    auto* p = static_cast<printer_state*>(std::calloc(1, sizeof(printer_state)));
    if (!p) return nullptr;
    std::strcpy(p->folder, "prints");
    std::strcpy(p->prefix, "print");
    return p;
}

void printer_free(printer_state* printer) {
    if (!printer) return;
    std::free(printer->image);
    std::free(printer);
}

bool printer_set_output(printer_state* printer, const char* folder, const char* prefix) {
    if (!printer) return false;
    bool ok = true;
    if (folder && *folder) ok = copy_whole(printer->folder, PRINTER_FOLDER_MAX, folder);
    if (prefix && *prefix) {
        bool safe = true;
        for (const char* c = prefix; *c; ++c) safe = safe && is_prefix_char(*c);
        ok = (safe && copy_whole(printer->prefix, PRINTER_PREFIX_MAX, prefix)) && ok;
    }
    printer->numbering_ready = 0;
    return ok;
}

bool printer_receive_byte(printer_state* printer, gb_context* ctx, uint8_t byte) {
    if (!printer) return false;
    if ((printer->state < RX_MAGIC2 || printer->state > RX_STATUS) && byte != MAGIC1) {
        printer->state = RX_IDLE;
        return false;
    }
    const uint8_t answer = receive(printer, byte);
    if (ctx) {
        ctx->serial_transfer.deferred = 1;  // taken: the core must not answer 0xFF
        gb_serial_complete(ctx, answer);
    }
    return true;
}

void printer_save_png(printer_state* printer) {
    printer_state* p = printer;
    if (!p || !p->image || p->image_rows <= 0) return;
    std::error_code ec;
    if (p->folder[0]) fs::create_directories(p->folder, ec);
    if (!p->numbering_ready) {
        p->numbering_ready = 1;
        p->next_number = next_free_number(p);
    }
    // 0: the largest number is in use, and the one after it does not fit.
    int64_t number = p->next_number != 0 ? p->next_number : int64_t(INT32_MAX) + 1;
    std::string path = page_path(p, number);
    std::vector<uint8_t> png;
    std::string temp;
    bool saved = false;
    if (number <= INT32_MAX && !path.empty() &&
        stbi_write_png_to_func(append_bytes, &png, int(PRINTER_WIDTH), p->image_rows, 4, p->image,
                               int(PRINTER_WIDTH * sizeof(uint32_t))) != 0)
        temp = write_temporary(p, png);
    while (!temp.empty()) {
        const int err = place_without_replacing(temp, path);
        if (err == 0) {
            saved = true;
            break;
        }
        if (err != EEXIST || number == INT32_MAX) break;
        path = page_path(p, ++number);
        if (path.empty()) break;
    }
    if (saved) {
        std::fprintf(stderr, "[PRINTER] Saved %s (%dx%d)\n", path.c_str(), int(PRINTER_WIDTH), int(p->image_rows));
        p->next_number = number == INT32_MAX ? 0 : int32_t(number + 1);
        p->saved_count += 1;
    } else {
        if (!temp.empty()) unlink(temp.c_str());
        std::fprintf(stderr, "[PRINTER] Failed to save %s\n", path.c_str());
    }
    drop_page(p);
}

uint32_t printer_saved_count(const printer_state* printer) { return printer ? printer->saved_count : 0; }
