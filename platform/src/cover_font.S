/* The cover's font, built into the program (path from the build). */
    .section .rodata
    .global velvary_cover_font_start
    .global velvary_cover_font_end
    .balign 16
velvary_cover_font_start:
    .incbin VELVARY_COVER_FONT_FILE
velvary_cover_font_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
