/* Process start-up and the interrupt handlers the runtime installs.
 *
 * DOS enters at _start with CS:IP and SS:SP from the header, DS = ES = the
 * PSP. From here on DS = ES = SS (the data segment), ESP's high half is 0
 * (the compiled code addresses the stack through 32-bit ESP and EBP), the
 * memory past the data segment is given back to DOS, .bss is zero, int 23h
 * (Ctrl-C) ends the process with 255 (drive and directories put back) and
 * int 24h (critical error) fails the DOS call, which then returns an error
 * code, and the PSP's command tail
 * (a length byte, then the text up to CR) is in dos_command_tail. Then
 * dos_main runs. */
        .code16
        .section .text.start, "ax", @progbits
        .globl _start
_start:
        cli
        mov     %ss, %ax
        mov     %ax, %ds
        mov     %ax, %cs:dos_data_segment
        movl    $STACK_TOP, %esp
        sti
        cld

        /* Give back the memory past the data segment (DOS gives the program
         * all it has), so later allocations from DOS can succeed. Shrinking
         * within what the loader gave can't fail; if it did, the process
         * ends with 203, the status of exhausted memory. */
        add     $0x1000, %ax
        mov     %es, %bx                /* PSP segment */
        sub     %bx, %ax
        mov     %ax, %bx
        mov     $0x4A, %ah
        int     $0x21
        jnc     1f
        mov     $0x4CCB, %ax
        int     $0x21
1:      mov     %es, %bp                /* PSP segment, kept for the command tail */
        mov     %ds, %ax
        mov     %ax, %es

        /* Zero .bss. */
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb

        /* Copy the command tail, PSP:80h, 128 bytes, into the data segment. */
        push    %ds
        mov     %bp, %ds
        mov     $0x80, %si
        mov     $dos_command_tail, %di
        mov     $128, %cx
        rep movsb
        pop     %ds

        /* Install the handlers: int 21h/25h takes the vector in DS:DX. */
        push    %ds
        push    %cs
        pop     %ds
        mov     $0x2523, %ax
        mov     $dos_break_handler, %dx
        int     $0x21
        mov     $0x2524, %ax
        mov     $dos_critical_error_handler, %dx
        int     $0x21
        pop     %ds

        calll   dos_main                /* never returns */
        hlt

/* Ctrl-C or Ctrl-Break: the process ends at once with status 255, by way
 * of dos_interrupted, which first puts back the drive and directories the
 * program changed (they belong to the whole machine). It runs on the data
 * segment and on the top of the stack, whatever SS:SP DOS left: nothing
 * returns here. */
dos_break_handler:
        cli
        mov     %cs:dos_data_segment, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %ss
        movl    $STACK_TOP, %esp
        sti
        cld
        calll   dos_interrupted         /* never returns */
        hlt

/* The data segment, for the handler above. */
dos_data_segment:
        .word   0

/* A critical error (drive not ready, write-protected, ...): answer "fail",
 * so the DOS call returns with carry set and an error code. */
dos_critical_error_handler:
        mov     $3, %al
        iret

        .section .note.GNU-stack, "", @progbits
