/* Small-model MZ executable: one 64 KiB code segment, one 64 KiB segment
 * for data, bss, heap and stack (DS = ES = SS). No relocations: the loader
 * adds its load segment to CS and SS, and the code sets DS and ES from SS.
 * The header is written here, so objcopy -O binary gives the .EXE. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 16K;   /* stack at the top of the data segment */
STACK_TOP = 0xFFF0; /* SP at start; ESP's high half is 0 */

SECTIONS
{
  /* The MZ header: 28 bytes, padded to 2 paragraphs. */
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                   /* "MZ" */
    SHORT(FILE_SIZE % 512)                          /* bytes in the last page */
    SHORT((FILE_SIZE + 511) / 512)                  /* pages in the file */
    SHORT(0)                                        /* relocations */
    SHORT(HEADER_SIZE / 16)                         /* header paragraphs */
    SHORT((0x10000 - DATA_FILE_SIZE) / 16)          /* min paragraphs beyond the image */
    SHORT(0xFFFF)                                   /* max paragraphs: all, shrunk at start */
    SHORT(CODE_SIZE / 16)                           /* SS, relative to the load segment */
    SHORT(STACK_TOP)                                /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(_start)                                   /* IP */
    SHORT(0)                                        /* CS, relative to the load segment */
    SHORT(0x1C)                                     /* relocation table offset */
    SHORT(0)                                        /* overlay number */
    . = ALIGN(16);
  }
  HEADER_SIZE = SIZEOF(.header);

  /* Code at offset 0 of CS; the start-up comes first. */
  .text 0 : AT(HEADER_SIZE)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  CODE_SIZE = SIZEOF(.text);

  /* Data at offset 0 of DS. Its first 16 bytes stay zero and unused, so no
   * object has the address of a null pointer. */
  .data 0 : AT(HEADER_SIZE + CODE_SIZE)
  {
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  DATA_FILE_SIZE = SIZEOF(.data);
  FILE_SIZE = HEADER_SIZE + CODE_SIZE + DATA_FILE_SIZE;

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  __heap_start = __bss_end;
  __heap_end = STACK_TOP - STACK_SIZE;

  /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) *(.gnu*) }

  ASSERT(CODE_SIZE <= 0x10000, "code exceeds its 64 KiB segment")
  ASSERT(__heap_start <= __heap_end, "data and bss leave no room for the stack")
}
