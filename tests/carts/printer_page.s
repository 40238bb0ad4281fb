; Printing cartridge: talks to a printer on the serial port the way games do,
; one byte per internal-clock transfer: an INIT packet, a DATA packet of one
; band (640 bytes; byte k of the band is k mod 256), the empty DATA packet
; and a PRINT (one sheet, feed 3 after printing, palette E4). Every packet
; ends with two zero bytes whose answers must be 0x81 (a printer is there)
; and 0x00 (its status); the answers are kept at FF80-FF87 and the program
; stops before printing at the first wrong one. FF88 becomes 1 when the
; PRINT was answered.

    .area CART (ABS)

    .org 0x0100
    nop
    jp start
    .db 0xCE,0xED,0x66,0x66,0xCC,0x0D,0x00,0x0B,0x03,0x73,0x00,0x83,0x00,0x0C,0x00,0x0D
    .db 0x00,0x08,0x11,0x1F,0x88,0x89,0x00,0x0E,0xDC,0xCC,0x6E,0xE6,0xDD,0xDD,0xD9,0x99
    .db 0xBB,0xBB,0x67,0x63,0x6E,0x0E,0xEC,0xCC,0xDD,0xDC,0x99,0x9F,0xBB,0xB9,0x33,0x3E
    .ascii "KESTREL PRINT"
    .db 0, 0
    .org 0x0143
    .db 0x00                    ; monochrome
    .db 0x30, 0x30              ; new licensee "00"
    .db 0x00                    ; no Super Game Boy functions
    .db 0x00                    ; ROM only
    .db 0x00                    ; 32 KiB ROM
    .db 0x00                    ; no RAM
    .db 0x01                    ; not Japanese
    .db 0x33                    ; licensee: see 0x144
    .db 0x00                    ; version

    SB = 0x01
    SC = 0x02
    SC_START_INTERNAL = 0x81
    ANSWERS = 0xFF80
    RESULT = 0xFF88

    .org 0x0150
start:
    di
    ld sp, #0xFFFE
    xor a
    ldh (RESULT), a
    ld hl, #ANSWERS

    ld de, #init_packet
    ld b, #8
    call send_bytes
    call packet_end

    ld de, #data_header
    ld b, #6
    call send_bytes
    ld bc, #640
    ld e, #0
1$: ld a, e
    call transfer
    inc e
    dec bc
    ld a, b
    or c
    jr nz, 1$
    ld de, #data_checksum
    ld b, #2
    call send_bytes
    call packet_end

    ld de, #empty_data_packet
    ld b, #8
    call send_bytes
    call packet_end

    ld de, #print_packet
    ld b, #12
    call send_bytes
    call packet_end
    ld a, #1
    ldh (RESULT), a
done:
    jr done

; Sends b bytes from de.
send_bytes:
    ld a, (de)
    inc de
    call transfer
    dec b
    jr nz, send_bytes
    ret

; Clocks a out and waits for the byte that comes back, in a.
transfer:
    ldh (SB), a
    ld a, #SC_START_INTERNAL
    ldh (SC), a
1$: ldh a, (SC)
    and #0x80
    jr nz, 1$
    ldh a, (SB)
    ret

; The two answer bytes of a packet, kept at hl; stops at a wrong one.
packet_end:
    xor a
    call transfer
    ld (hl+), a
    cp #0x81
    jr nz, wrong_answer
    xor a
    call transfer
    ld (hl+), a
    or a
    jr nz, wrong_answer
    ret
wrong_answer:
    jr wrong_answer

; Magic, command, compression, length (little-endian), then data and the
; checksum of command to data.
init_packet:
    .db 0x88, 0x33, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00
data_header:
    .db 0x88, 0x33, 0x04, 0x00, 0x80, 0x02
data_checksum:
    .db 0x46, 0x1F
empty_data_packet:
    .db 0x88, 0x33, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00
print_packet:
    .db 0x88, 0x33, 0x02, 0x00, 0x04, 0x00, 0x01, 0x13, 0xE4, 0x40, 0x3E, 0x01
