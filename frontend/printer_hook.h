// The front end's side of the printer: the one printer of the run, the
// serial hook that offers every byte of an internal-clock transfer to the
// link cable first and then to the printer, and the choice of the pages'
// folder and file name prefix, made again for every context attached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/printer.h"

struct gb_context;

// Creates the run's printer the first time (later calls keep it).
void printer_create_once();
// The next byte that reaches the printer sets up its output place again.
void printer_reset_output_setup();
// The serial_byte slot of the platform callbacks.
void printer_serial_hook(gb_context* ctx, uint8_t sent);
// The run's printer; null before printer_create_once or when memory was short.
printer_state* printer_instance();

// The pages' file name prefix from the cartridge title (up to 16 bytes from
// 0x134, up to a 0 byte): A-Z become a-z, a-z and 0-9 stay, everything else
// becomes "_", trailing "_" go; "print" when nothing is left or the image is
// too short to hold a title.
void printer_prefix_from_rom(const uint8_t* rom, size_t size, char out[PRINTER_PREFIX_MAX + 1]);
