; Calls the cartridge's code at 0150 ten times while the image is still
; mapped (each call leaves the boot area), then unmaps the image.
        .area BOOT (ABS)
        .org 0x0000
        ld sp, #0xFFFE
        ld b, #10
again:
        call 0x0150             ; at 0005: returns to 0008
        dec b
        jr nz, again
        ld a, #0x01
        jp handoff

        .org 0x00FE
handoff:
        ldh (0x50), a
