; Link cartridge: two copies trade one byte over the serial port. A copy
; whose player holds A when it has run ten frames sends 0xA5 with the
; internal clock, again once a frame until the answer is not 0xFF (a line
; without a partner floats high); any other copy arms an external-clock
; transfer of 0x5A and waits for the other side's clock. Each keeps the
; byte it got at A000 in battery RAM and shows it in the top row of the
; screen: eight tiles, most significant bit first, black for 1, white for 0.

    .area CART (ABS)

    .org 0x0100
    nop
    jp start

    .org 0x0134
    .ascii "KESTREL LINK"
    .org 0x0143
    .db 0x00                    ; monochrome
    .org 0x0147
    .db 0x03                    ; MBC1 with battery-backed RAM
    .db 0x00                    ; 32 KiB ROM
    .db 0x02                    ; 8 KiB RAM

    P1 = 0x00
    SB = 0x01
    SC = 0x02
    LCDC = 0x40
    LY = 0x44
    BGP = 0x47
    SC_INTERNAL = 0x81
    SC_EXTERNAL = 0x80
    RECEIVED = 0xA000

    .org 0x0150
start:
    di
    ld sp, #0xDFFE
    ld a, #0x0A
    ld (0x0000), a              ; external RAM on
    call lcd_off
    ld hl, #0x8000              ; tile 0 white, tile 1 black
    ld b, #16
1$: xor a
    ld (hl+), a
    dec b
    jr nz, 1$
    ld b, #16
2$: ld a, #0xFF
    ld (hl+), a
    dec b
    jr nz, 2$
    ld hl, #0x9800              ; the whole map tile 0
    ld bc, #0x0400
3$: xor a
    ld (hl+), a
    dec bc
    ld a, b
    or c
    jr nz, 3$
    ld a, #0xE4
    ldh (BGP), a
    ld a, #0x91
    ldh (LCDC), a               ; LCD and background on, tiles at 8000
    ld b, #10
4$: call next_frame
    dec b
    jr nz, 4$
    ld a, #0x10                 ; select the buttons
    ldh (P1), a
    ldh a, (P1)
    ldh a, (P1)
    bit 0, a                    ; A pressed reads 0
    jr nz, wait_for_clock

send:
    ld a, #0xA5
    ldh (SB), a
    ld a, #SC_INTERNAL
    ldh (SC), a
5$: ldh a, (SC)
    bit 7, a
    jr nz, 5$
    ldh a, (SB)
    cp #0xFF
    jr nz, keep
    call next_frame
    jr send

wait_for_clock:
    ld a, #0x5A
    ldh (SB), a
    ld a, #SC_EXTERNAL
    ldh (SC), a
6$: ldh a, (SC)
    bit 7, a
    jr nz, 6$
    ldh a, (SB)

keep:
    ld (RECEIVED), a
    ld c, a
    call lcd_off
    ld hl, #0x9800
    ld b, #8
7$: xor a
    sla c                       ; the next bit into carry
    rla                         ; ... and into bit 0: tile 0 or 1
    ld (hl+), a
    dec b
    jr nz, 7$
    ld a, #0x91
    ldh (LCDC), a
done:
    jr done

; Waits for VBlank and turns the LCD off.
lcd_off:
    ldh a, (LY)
    cp #144
    jr c, lcd_off
    xor a
    ldh (LCDC), a
    ret

; Returns at the start of the next VBlank.
next_frame:
    ldh a, (LY)
    cp #144
    jr z, next_frame
1$: ldh a, (LY)
    cp #144
    jr nz, 1$
    ret
