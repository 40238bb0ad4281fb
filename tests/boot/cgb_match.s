; Hands off with the colour model's post-boot registers (Z set).
        .area BOOT (ABS)
        .org 0x0000
post_boot_f = 0x80
        .include "cgb_handoff.inc"
