; Hands off with the colour model's post-boot registers but Z clear.
        .area BOOT (ABS)
        .org 0x0000
post_boot_f = 0x00
        .include "cgb_handoff.inc"
