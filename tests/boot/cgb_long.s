; A 2304-byte colour-model image: its code runs from 0200, it takes A from
; the cartridge byte at 0150 (the cartridge shows through at 0100-01FF while
; the image is mapped) and hands off with the colour model's registers when
; that byte is 11.
        .area BOOT (ABS)
        .org 0x0000
        jp high

        .org 0x00FE
handoff:
        ldh (0x50), a

        .org 0x0150
        .db 0x22                ; hidden by the cartridge while mapped

        .org 0x0200
high:
        ld sp, #0xFFFE
        ld a, (0x0150)
        ld h, a
        ld l, #0x80
        push hl
        pop af                  ; A = cartridge byte, F = Z
        ld bc, #0x0000
        ld de, #0xFF56
        ld hl, #0x000D
        jp handoff
