; Serial sums: a routine in ROM bank 1 keeps a running sum, which the main
; loop sends over the serial port once a frame and shows as the background
; scroll and the first colour of the background palette. The program tests run copies of this cartridge with
; the routine's ADD (file offset 0x4004) patched.
        .area CART (ABS)

        .org 0x0040             ; VBlank
        reti

        .org 0x0100
        nop
        jp start

        .org 0x0134
        .ascii "SERIALSUMS"
        .org 0x0143
        .db 0x80                ; colour supported
        .org 0x0147
        .db 0x01                ; MBC1
        .db 0x01                ; 64 KiB
        .db 0x00                ; no RAM

        .org 0x0150
start:
        di
        ld sp, #0xDFFE
        ; Set up with the LCD off: tile 0 striped, the whole map tile 0.
1$:     ldh a, (0x44)
        cp #144
        jr c, 1$
        xor a
        ldh (0x40), a
        ld hl, #0x8000
        ld b, #8
2$:     ld a, b
        ld (hl+), a
        cpl
        ld (hl+), a
        dec b
        jr nz, 2$
        ld a, #0x80
        ldh (0x68), a           ; BCPS: palette 0 from colour 0, increasing
        ld hl, #colours
        ld b, #8
4$:     ld a, (hl+)
        ldh (0x69), a
        dec b
        jr nz, 4$
        ld hl, #0x9800
        ld bc, #0x0400
3$:     xor a
        ld (hl+), a
        dec bc
        ld a, b
        or c
        jr nz, 3$
        ld a, #0x91
        ldh (0x40), a           ; LCD and background on, tiles at 8000
        xor a
        ld (0xC000), a          ; the sum
        ld a, #0x01
        ldh (0xFF), a           ; VBlank interrupt only
        xor a
        ldh (0x0F), a
        ei
loop:
        halt
        nop
        ld a, #0x01
        ld (0x2000), a          ; ROM bank 1
        call 0x4000             ; A = the next sum
        ldh (0x01), a           ; SB
        ldh (0x43), a           ; SCX
        ld b, a
        ld a, #0x80
        ldh (0x68), a
        ld a, b
        ldh (0x69), a           ; colour 0, low byte
        ld a, #0x81
        ldh (0x02), a           ; SC: an internal-clock transfer
        jr loop

colours:
        .dw 0x7FFF, 0x56B5, 0x294A, 0x0000

        .org 0x4000             ; bank 1
step:
        ld hl, #0xC000
        ld a, (hl)
        add a, #3               ; the instruction the tests patch
        ld (hl), a
        ret
