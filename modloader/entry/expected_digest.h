// The SHA-256 digest the game program expects (that of the image its
// translation was made from), written in at build time from the same build
// configuration: 64 lower-case hex digits.
#pragma once

const char* modloader_expected_sha256();
