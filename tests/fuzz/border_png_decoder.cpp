// The picture decoder that custom borders are read with, compiled from the
// system's header into the border harness: its definitions take the place
// of the system library's, so the fuzzer sees its branches and the
// sanitizers watch its reads and writes.
//
// Built without one check: for a PNG whose first image data chunk is empty
// the decoder copies nothing from its chunk buffer before it has allocated
// one (memcpy of 0 bytes to a null pointer). That is undefined by the letter
// but copies nothing, and it is the library's code, not ours; every other
// finding in it still stops the fuzzer.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
