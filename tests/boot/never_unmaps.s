; Spins at 0000 and never writes FF50.
        .area BOOT (ABS)
        .org 0x0000
spin:
        jr spin
