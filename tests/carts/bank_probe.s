; Selects ROM bank 2 through the MBC1 bank register, reads its marker byte
; and leaves it in HRAM FF80 (and 0x42 in C000 to show it ran); then halts.
        .area CART (ABS)

        .org 0x0100
        nop
        jp start

        .org 0x0134
        .ascii "BANKPROBE"
        .org 0x0147
        .db 0x01                ; MBC1
        .db 0x01                ; 64 KiB
        .db 0x00                ; no RAM

        .org 0x0150
start:
        ld a, #0x42
        ld (0xC000), a
        ld a, #0x02
        ld (0x2000), a          ; ROM bank 2 at 4000-7FFF
        ld a, (0x4000)
        ldh (0x80), a
done:
        halt
        jr done

        .org 0x4000             ; bank 1
        .db 0xB1
        .org 0x8000             ; bank 2
        .db 0xB2
        .org 0xC000             ; bank 3
        .db 0xB3
