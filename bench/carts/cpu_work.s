; Benchmark cartridge: the CPU never halts. It runs a checksum over its own
; ROM (loads, ALU and rotates, 16-bit sums, calls and stack work) and, once
; per frame in VBlank, writes the four nibbles of the running sum into the
; background map, so the picture after a fixed number of frames shows
; whether two builds computed the same thing.

    .area CART (ABS)

    .org 0x0100
    nop
    jp start
    .db 0xCE,0xED,0x66,0x66,0xCC,0x0D,0x00,0x0B,0x03,0x73,0x00,0x83,0x00,0x0C,0x00,0x0D
    .db 0x00,0x08,0x11,0x1F,0x88,0x89,0x00,0x0E,0xDC,0xCC,0x6E,0xE6,0xDD,0xDD,0xD9,0x99
    .db 0xBB,0xBB,0x67,0x63,0x6E,0x0E,0xEC,0xCC,0xDD,0xDC,0x99,0x9F,0xBB,0xB9,0x33,0x3E
    .ascii "KESTRELCPU"
    .db 0, 0, 0, 0, 0
    .org 0x0143
    .db 0xC0                    ; colour only
    .db 0x30, 0x30              ; new licensee "00"
    .db 0x00                    ; no Super Game Boy functions
    .db 0x00                    ; ROM only
    .db 0x00                    ; 32 KiB ROM
    .db 0x00                    ; no RAM
    .db 0x01                    ; not Japanese
    .db 0x33                    ; licensee: see 0x144
    .db 0x00                    ; version

    LCDC = 0x40
    LY   = 0x44
    BCPS = 0x68
    BCPD = 0x69

    DRAWN = 0xFF80              ; this VBlank's nibbles are written
    MAP_LO = 0xFF81             ; next map entry to write (low, high)
    MAP_HI = 0xFF82

    .org 0x0150
start:
    di
    ld sp, #0xFFFE
1$: ldh a, (LY)
    cp #144
    jr c, 1$
    xor a
    ldh (LCDC), a
    ldh (DRAWN), a

    ; Background palette 0.
    ld a, #0x80
    ldh (BCPS), a
    ld hl, #palette
    ld b, #8
2$: ld a, (hl+)
    ldh (BCPD), a
    dec b
    jr nz, 2$

    ; Tile n (0-15): every row has low plane n * 0x11 and high plane its
    ; complement, a different stripe pattern per nibble value.
    ld hl, #0x8000
    ld c, #0
3$: ld a, c
    swap a
    or c
    ld d, a
    ld b, #8
4$: ld a, d
    ld (hl+), a
    cpl
    ld (hl+), a
    dec b
    jr nz, 4$
    inc c
    ld a, c
    cp #16
    jr nz, 3$

    ; Clear the background map.
    ld hl, #0x9800
    ld bc, #0x0400
5$: xor a
    ld (hl+), a
    dec bc
    ld a, b
    or c
    jr nz, 5$

    ld a, #0x00
    ldh (MAP_LO), a
    ld a, #0x98
    ldh (MAP_HI), a
    ld a, #0x91                 ; LCD on, tiles at 0x8000, background on
    ldh (LCDC), a

    ld bc, #0x1D0F              ; running sum
    ld de, #0x0000              ; second sum
pass:
    ld hl, #0x0000
byte:
    ld a, (hl+)
    xor c
    rlca
    ld c, a
    ld a, b
    adc a, (hl)
    ld b, a
    call mix
    ld a, l
    and #0x0F
    jr nz, byte
    call poll
    ld a, h
    cp #0x40                    ; the first 16 KiB, then again
    jr nz, byte
    jr pass

; de += bc * 2, rotated by one bit.
mix:
    push hl
    ld h, b
    ld l, c
    add hl, hl
    add hl, de
    ld a, h
    rra
    ld d, a
    ld a, l
    rra
    ld e, a
    pop hl
    ret

; Once per VBlank, write the sum's nibbles (b high to c low) at the next four
; map entries, wrapping within 0x9800-0x99FF.
poll:
    ldh a, (LY)
    cp #144
    jr nc, 1$
    xor a
    ldh (DRAWN), a
    ret
1$: ldh a, (DRAWN)
    or a
    ret nz
    inc a
    ldh (DRAWN), a
    push hl
    ldh a, (MAP_LO)
    ld l, a
    ldh a, (MAP_HI)
    ld h, a
    ld a, b
    swap a
    and #0x0F
    ld (hl+), a
    ld a, b
    and #0x0F
    ld (hl+), a
    ld a, c
    swap a
    and #0x0F
    ld (hl+), a
    ld a, c
    and #0x0F
    ld (hl+), a
    ld a, h
    cp #0x9A
    jr nz, 2$
    ld h, #0x98
2$: ld a, l
    ldh (MAP_LO), a
    ld a, h
    ldh (MAP_HI), a
    pop hl
    ret

palette:
    .dw 0x7FFF, 0x5294, 0x294A, 0x0000
