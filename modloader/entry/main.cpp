// Both mod loader programs come from this source: MODLOADER_THREE_CATEGORIES
// picks the three-category build's table, else the two-category one.
#include "modloader/entry/expected_digest.h"
#include "modloader/window/loader_window.h"

int main() {
#if MODLOADER_THREE_CATEGORIES
    return modloader_main(modloader_full_build, modloader_expected_sha256());
#else
    return modloader_main(modloader_basic_build, modloader_expected_sha256());
#endif
}
