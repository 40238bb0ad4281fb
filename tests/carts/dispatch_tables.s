; Dispatch idioms whose targets no direct jump or call names, so that a
; translation must find them by itself: a table of addresses read through HL
; and reached by JP (HL); an RST to a routine that reads a table of addresses
; right after the RST; records of bank and address used by a routine that
; switches to the record's bank and calls the address; a table read from a
; bank that a constant selects; and a table whose two entries are followed by
; data (an address of bytes that do not decode, then the address of code that
; nothing reaches). Each of the twelve targets adds one to its own byte at
; C000-C00B; the program then halts with interrupts off.
;
; MBC1, 64 KiB. The addresses of the targets are fixed (tests use them).
        .area CART (ABS)

        .org 0x0000             ; RST 00: jump through the table after the RST
        jp rst_table
        .org 0x0008             ; RST 08: call HL
        jp (hl)
        .org 0x0010
        ret
        .org 0x0018
        ret
        .org 0x0020
        ret
        .org 0x0028
        ret
        .org 0x0030
        ret
        .org 0x0038
        ret
        .org 0x0040
        reti
        .org 0x0048
        reti
        .org 0x0050
        reti
        .org 0x0058
        reti
        .org 0x0060
        reti

        .org 0x0100
        nop
        jp start

        .org 0x0134
        .ascii "DISPATCH"
        .org 0x0147
        .db 0x01                ; MBC1
        .db 0x01                ; 64 KiB
        .db 0x00                ; no RAM

        .org 0x0150
start:
        di
        ld sp, #0xE000
        ld a, #0
        call hl_dispatch
        ld a, #1
        call hl_dispatch
        ld a, #2
        call hl_dispatch
        ld a, #0
        call rst_dispatch
        ld a, #1
        call rst_dispatch
        ld a, #2
        call rst_dispatch
        ld a, #0
        call far_dispatch
        ld a, #1
        call far_dispatch
        ld a, #0
        call bank3_dispatch
        ld a, #1
        call bank3_dispatch
        ld a, #0
        call short_dispatch
        ld a, #1
        call short_dispatch
done:
        halt
        nop
        jr done

        ; Targets of the HL table and of the table that ends in data.
        .org 0x0300
        ld hl, #0xC000
        inc (hl)
        ret
        .org 0x0308
        ld hl, #0xC001
        inc (hl)
        ret
        .org 0x0310
        ld hl, #0xC002
        inc (hl)
        ret
        .org 0x0340
        ld hl, #0xC009
        inc (hl)
        ret
        .org 0x0348
        ld hl, #0xC00A
        inc (hl)
        ret
        .org 0x0350             ; reached by nothing
lone_code:
        inc a
        ret
        .org 0x0358             ; not code
bad_code:
        .db 0xD3, 0xC9

        .org 0x0400
hl_dispatch:                    ; A: index
        ld hl, #hl_table
        add a, a
        ld e, a
        ld d, #0
        add hl, de
        ld a, (hl+)
        ld h, (hl)
        ld l, a
        jp (hl)
hl_table:
        .dw 0x0300, 0x0308, 0x0310

        .org 0x0440
short_dispatch:                 ; A: index, 0 or 1
        ld hl, #short_table
        add a, a
        ld e, a
        ld d, #0
        add hl, de
        ld a, (hl+)
        ld h, (hl)
        ld l, a
        jp (hl)
short_table:
        .dw 0x0340, 0x0348
        .dw bad_code, lone_code

        .org 0x0480
rst_table:                      ; A: index into the words after the RST
        pop hl
        add a, a
        add a, l
        ld l, a
        jr nc, 1$
        inc h
1$:     ld a, (hl+)
        ld h, (hl)
        ld l, a
        jp (hl)

        .org 0x04C0
rst_dispatch:                   ; A: index
        rst 0x00
        .dw 0x04C7, 0x04CC, 0x04D1
        .org 0x04C7
        ld hl, #0xC003
        inc (hl)
        ret
        .org 0x04CC
        ld hl, #0xC004
        inc (hl)
        ret
        .org 0x04D1
        ld hl, #0xC005
        inc (hl)
        ret

        .org 0x0500
far_dispatch:                   ; A: index into records of bank, address
        ld e, a
        add a, a
        add a, e
        ld hl, #far_table
        add a, l
        ld l, a
        adc a, h
        sub l
        ld h, a
        ld a, (hl+)
        ld (0x2000), a
        ld a, (hl+)
        ld h, (hl)
        ld l, a
        rst 0x08
        ld a, #1
        ld (0x2000), a
        ret
far_table:
        .db 2
        .dw 0x4100
        .db 3
        .dw 0x4140

        .org 0x0540
bank3_dispatch:                 ; A: index into a table in bank 3
        ld e, a
        ld a, #3
        ld (0x2000), a
        ld a, e
        add a, a
        ld hl, #0x4200
        ld e, a
        ld d, #0
        add hl, de
        ld a, (hl+)
        ld h, (hl)
        ld l, a
        rst 0x08
        ld a, #1
        ld (0x2000), a
        ret

        .org 0x8100             ; bank 2 at 0x4100
        ld hl, #0xC006
        inc (hl)
        ret

        .org 0xC100             ; bank 3 at 0x4100
        ld hl, #0xC007
        inc (hl)
        ret
        .org 0xC140             ; bank 3 at 0x4140
        ld hl, #0xC00B
        inc (hl)
        ret
        .org 0xC200             ; bank 3 at 0x4200: the table
        .dw 0x4100, 0x4300
        .org 0xC300             ; bank 3 at 0x4300
        ld hl, #0xC008
        inc (hl)
        ret
