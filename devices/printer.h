// The printer on the serial port: its packet protocol (magic 88 33, command,
// compression flag, length, data, checksum, then two answer bytes), the image
// data of DATA packets, grey rows decoded on PRINT and each finished page
// written as a PNG numbered on from the pages already in its folder.
//
// Leaves out: the serial hook and the per-attach choice of folder and prefix
// (the front end's printer hook), checksums (never checked: an error status
// would change what a game sees) and compressed data (taken, then dropped).
#pragma once

#include <cstddef>
#include <cstdint>

struct gb_context;

enum : uint32_t {
    PRINTER_DATA_MAX = 5760,    // bytes of image data kept between PRINTs (nine bands)
    PRINTER_BAND_BYTES = 640,   // 40 tiles: 20 across, 2 tile rows
    PRINTER_BAND_ROWS = 16,
    PRINTER_WIDTH = 160,
    // Rows a pending page may hold: inside the PNG writer's int arithmetic
    // (160 x 4 x 32,768 bytes) with room to spare.
    PRINTER_MAX_ROWS = 32768,
    PRINTER_FOLDER_MAX = 511,  // characters of `folder`
    PRINTER_PREFIX_MAX = 63,   // characters of `prefix`
    PRINTER_PATH_MAX = 639,    // characters of a page's path
};

// Commands of the packet's third byte.
enum : uint8_t { PRINTER_CMD_INIT = 1, PRINTER_CMD_PRINT = 2, PRINTER_CMD_DATA = 4 };

// The four grey levels, lightest first, as 0xAARRGGBB.
extern const uint32_t PRINTER_SHADES[4];

struct printer_state {
    int32_t state;  // receive state 0-10
    uint8_t command;
    uint8_t compression;
    uint16_t length;
    uint16_t received;
    uint8_t params[4];  // PRINT: sheets, margins (feed in the low nibble), palette, exposure
    uint8_t param_count;
    uint8_t data[PRINTER_DATA_MAX];
    uint64_t data_len;
    uint32_t* image;  // the pending page: image_rows rows of 160 pixels, owned
    int32_t image_rows;
    char folder[PRINTER_FOLDER_MAX + 1];
    char prefix[PRINTER_PREFIX_MAX + 1];
    int32_t next_number;  // number of the next page; 0 once the numbers up to INT32_MAX are used
    uint8_t numbering_ready;  // next_number was looked up in the folder
    uint32_t saved_count;
};

// A zeroed record with folder "prints" and prefix "print"; null when memory
// is short.
printer_state* printer_create(void);
void printer_free(printer_state* printer);

// Replaces the folder and the prefix, each only when given and non-empty.
// One that does not fit its bound is refused (the old one stays; a cut path
// names another place), and so is a prefix with anything but a-z, 0-9 and
// "_", which could reach another folder. The next save scans the folder
// again. False when either was refused.
bool printer_set_output(printer_state* printer, const char* folder, const char* prefix);

// One byte of the serial exchange. Consumed bytes complete the transfer at
// once with the printer's answer through gb_serial_complete; an idle byte
// other than 0x88 is not consumed (false) and the core completes it with 0xFF.
bool printer_receive_byte(printer_state* printer, gb_context* ctx, uint8_t byte);

// Writes the pending page, if it holds rows, as the next numbered PNG and
// empties it (a failed write loses the page, with its message).
void printer_save_png(printer_state* printer);

uint32_t printer_saved_count(const printer_state* printer);
