; Demo cartridge: a colour-only MBC5 cartridge with battery RAM.
; It scrolls a checkered background, shows a window strip along the bottom,
; moves a sprite with the direction pad, plays a tone on A and keeps a
; counter in battery RAM (incremented at every start and on every A press).
; The counter's low byte is drawn in binary at the left of the window.

    .area CART (ABS)

; ---- vectors -------------------------------------------------------------
    .org 0x0040                 ; VBlank
    reti

    .org 0x0100
    nop
    jp start
    .db 0xCE,0xED,0x66,0x66,0xCC,0x0D,0x00,0x0B,0x03,0x73,0x00,0x83,0x00,0x0C,0x00,0x0D
    .db 0x00,0x08,0x11,0x1F,0x88,0x89,0x00,0x0E,0xDC,0xCC,0x6E,0xE6,0xDD,0xDD,0xD9,0x99
    .db 0xBB,0xBB,0x67,0x63,0x6E,0x0E,0xEC,0xCC,0xDD,0xDC,0x99,0x9F,0xBB,0xB9,0x33,0x3E
    .ascii "KESTRELDEMO"
    .db 0, 0, 0, 0
    .org 0x0143
    .db 0xC0                    ; colour only
    .db 0x30, 0x30              ; new licensee "00"
    .db 0x00                    ; no Super Game Boy functions
    .db 0x1B                    ; MBC5 + RAM + battery
    .db 0x00                    ; 32 KiB ROM
    .db 0x02                    ; 8 KiB RAM
    .db 0x01                    ; not Japanese
    .db 0x33                    ; licensee: see 0x144
    .db 0x00                    ; version

; ---- constants ----------------------------------------------------------
    LCDC = 0x40
    STAT = 0x41
    SCY  = 0x42
    SCX  = 0x43
    LY   = 0x44
    BGP  = 0x47
    WY   = 0x4A
    WX   = 0x4B
    VBK  = 0x4F
    BCPS = 0x68
    BCPD = 0x69
    OCPS = 0x6A
    OCPD = 0x6B
    IF   = 0x0F
    IE   = 0xFF
    P1   = 0x00
    NR10 = 0x10
    NR11 = 0x11
    NR12 = 0x12
    NR13 = 0x13
    NR14 = 0x14
    NR50 = 0x24
    NR51 = 0x25
    NR52 = 0x26

    SHADOW_OAM = 0xC100
    DMA_ROUTINE = 0xFF80
    VAR_KEYS = 0xC000           ; buttons held last frame
    VAR_X = 0xC001
    VAR_Y = 0xC002
    VAR_COUNT = 0xC003          ; low byte of the battery counter (copy)

    .org 0x0150
start:
    di
    ld sp, #0xFFFE

    ; Wait for VBlank, then switch the LCD off for set-up.
wait_vblank:
    ldh a, (LY)
    cp #144
    jr c, wait_vblank
    xor a
    ldh (LCDC), a

    ; Sound on, a start-up tone on channel 1.
    ld a, #0x80
    ldh (NR52), a
    ld a, #0x77
    ldh (NR50), a
    ld a, #0xFF
    ldh (NR51), a
    call play_tone

    ; Background palette 0 and 1, object palette 0 (BGR555 little-endian).
    ld a, #0x80
    ldh (BCPS), a
    ld hl, #bg_palettes
    ld b, #16
1$: ld a, (hl+)
    ldh (BCPD), a
    dec b
    jr nz, 1$
    ld a, #0x80
    ldh (OCPS), a
    ld hl, #obj_palettes
    ld b, #8
2$: ld a, (hl+)
    ldh (OCPD), a
    dec b
    jr nz, 2$

    ; Tiles 0-3 at 0x8000.
    ld hl, #0x8000
    ld de, #tiles
    ld b, #64
3$: ld a, (de)
    ld (hl+), a
    inc de
    dec b
    jr nz, 3$

    ; Background map: tile ((x ^ y) & 1) + 1 over 32 x 32 entries.
    ld hl, #0x9800
    ld d, #0                    ; y
4$: ld e, #0                    ; x
5$: ld a, e
    xor d
    and #1
    inc a
    ld (hl+), a
    inc e
    ld a, e
    cp #32
    jr nz, 5$
    inc d
    ld a, d
    cp #32
    jr nz, 4$

    ; Window map: solid tile 2; its attributes (VRAM bank 1) use palette 1.
    ld hl, #0x9C00
    ld bc, #0x0400
6$: ld a, #2
    ld (hl+), a
    dec bc
    ld a, b
    or c
    jr nz, 6$
    ld a, #1
    ldh (VBK), a
    ld hl, #0x9C00
    ld bc, #0x0400
7$: ld a, #1
    ld (hl+), a
    dec bc
    ld a, b
    or c
    jr nz, 7$
    xor a
    ldh (VBK), a

    ; OAM DMA routine into high RAM.
    ld hl, #DMA_ROUTINE
    ld de, #dma_code
    ld b, #10
8$: ld a, (de)
    ld (hl+), a
    inc de
    dec b
    jr nz, 8$

    ; Shadow OAM: clear, then one 8x8 sprite.
    ld hl, #SHADOW_OAM
    ld b, #160
    xor a
9$: ld (hl+), a
    dec b
    jr nz, 9$
    ld a, #72
    ld (VAR_Y), a
    ld a, #80
    ld (VAR_X), a
    xor a
    ld (VAR_KEYS), a

    ; Battery counter: count this start.
    call bump_counter

    ; Window strip at the bottom, LCD on: BG and window tiles at 8000,
    ; sprites, window with map 9C00.
    ld a, #120
    ldh (WY), a
    ld a, #7
    ldh (WX), a
    ld a, #0xF3
    ldh (LCDC), a

    ld a, #0x01
    ldh (IE), a
    xor a
    ldh (IF), a
    ei

main_loop:
    halt
    nop
    call DMA_ROUTINE
    ldh a, (SCX)
    inc a
    ldh (SCX), a
    call read_pad              ; a = held buttons: bits 0-3 A B Select Start, 4-7 R L U D
    ld b, a
    ld a, (VAR_KEYS)
    cpl
    and b                      ; newly pressed
    ld c, a
    ld a, b
    ld (VAR_KEYS), a
    ; Move with the direction pad.
    bit 4, b
    jr z, 10$
    ld hl, #VAR_X
    inc (hl)
10$:
    bit 5, b
    jr z, 11$
    ld hl, #VAR_X
    dec (hl)
11$:
    bit 6, b
    jr z, 12$
    ld hl, #VAR_Y
    dec (hl)
12$:
    bit 7, b
    jr z, 13$
    ld hl, #VAR_Y
    inc (hl)
13$:
    ; A pressed: a tone and one more on the counter.
    bit 0, c
    jr z, 14$
    call play_tone
    call bump_counter
14$:
    ; Sprite 0 from the position.
    ld hl, #SHADOW_OAM
    ld a, (VAR_Y)
    ld (hl+), a
    ld a, (VAR_X)
    ld (hl+), a
    ld a, #3
    ld (hl+), a
    xor a
    ld (hl), a
    call draw_counter
    jr main_loop

; Joypad: returns the held lines, 1 = pressed.
read_pad:
    ld a, #0x20                ; directions
    ldh (P1), a
    ldh a, (P1)
    ldh a, (P1)
    cpl
    and #0x0F
    swap a
    ld b, a
    ld a, #0x10                ; buttons
    ldh (P1), a
    ldh a, (P1)
    ldh a, (P1)
    ldh a, (P1)
    cpl
    and #0x0F
    or b
    ld b, a
    ld a, #0x30
    ldh (P1), a
    ld a, b
    ret

play_tone:
    xor a
    ldh (NR10), a
    ld a, #0x80                ; duty 50%
    ldh (NR11), a
    ld a, #0xF3                ; full volume, decaying
    ldh (NR12), a
    ld a, #0xD6                ; 1750: about 440 Hz
    ldh (NR13), a
    ld a, #0x86                ; trigger, frequency high bits 6
    ldh (NR14), a
    ret

; Counter in battery RAM at A000-A001 (little-endian), with a signature at
; A002-A003 so a blank RAM starts from 0.
bump_counter:
    xor a
    ld (0x4000), a             ; RAM bank 0
    ld a, #0x0A
    ld (0x0000), a             ; RAM on
    ld a, (0xA002)
    cp #0x4B
    jr nz, 20$
    ld a, (0xA003)
    cp #0x53
    jr z, 21$
20$:
    xor a
    ld (0xA000), a
    ld (0xA001), a
    ld a, #0x4B
    ld (0xA002), a
    ld a, #0x53
    ld (0xA003), a
21$:
    ld hl, #0xA000
    inc (hl)
    jr nz, 22$
    inc hl
    inc (hl)
22$:
    ld a, (0xA000)
    ld (VAR_COUNT), a
    xor a
    ld (0x0000), a             ; RAM off
    ret

; The counter's low byte in binary: tiles 1 (one) and 0 (zero) in the first
; eight window columns. Runs at the start of VBlank.
draw_counter:
    ld a, (VAR_COUNT)
    ld c, a
    ld hl, #0x9C00
    ld b, #8
30$:
    sla c
    ld a, #0
    jr nc, 31$
    ld a, #3
31$:
    ld (hl+), a
    dec b
    jr nz, 30$
    ret

dma_code:                      ; copied to FF80
    .db 0x3E, 0xC1             ; ld a, #0xC1
    .db 0xE0, 0x46             ; ldh (0x46), a
    .db 0x3E, 0x28             ; ld a, #40
    .db 0x3D                   ; dec a
    .db 0x20, 0xFD             ; jr nz, -3
    .db 0xC9                   ; ret

bg_palettes:
    .dw 0x7FFF, 0x5294, 0x2D6B, 0x0000     ; palette 0: greys
    .dw 0x7E00, 0x03E0, 0x001F, 0x7C1F     ; palette 1: blue, green, red, magenta
obj_palettes:
    .dw 0x0000, 0x03FF, 0x001F, 0x0000     ; palette 0: yellow and red

tiles:
    ; 0: blank
    .db 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0
    ; 1: checker of colours 1 and 2
    .db 0xF0,0x0F, 0xF0,0x0F, 0xF0,0x0F, 0xF0,0x0F, 0x0F,0xF0, 0x0F,0xF0, 0x0F,0xF0, 0x0F,0xF0
    ; 2: solid colour 3
    .db 0xFF,0xFF, 0xFF,0xFF, 0xFF,0xFF, 0xFF,0xFF, 0xFF,0xFF, 0xFF,0xFF, 0xFF,0xFF, 0xFF,0xFF
    ; 3: ball
    .db 0x3C,0x3C, 0x7E,0x42, 0xFF,0x81, 0xFF,0x81, 0xFF,0x81, 0xFF,0x81, 0x7E,0x42, 0x3C,0x3C
