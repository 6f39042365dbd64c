# Real-mode MS-DOS build with the host's g++ and binutils (Debian:
# g++-multilib): freestanding 16-bit code (-m16) for a 386, linked by the
# runtime's own linker script into a small-model MZ .EXE (dos/runtime/).
# No C library: the runtime in dos/runtime/ provides what the code needs,
# and only the header-only parts of the C++ library can be used.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(B1TOB2_DOS ON)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_AR gcc-ar)
set(CMAKE_RANLIB gcc-ranlib)
# The compiler checks can't link a program without the runtime.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -march=i386: without it, -m16 code may use instructions a 386 (and
# DOSBox) lacks. The 32-bit C++ headers come from the multilib directory,
# which -m16 doesn't pick by itself. -faligned-new=8: the runtime's new
# aligns to 8 bytes. -finline-limit=110 with
# -fno-inline-functions-called-once: with the whole program optimized at
# once (-flto, below), inlining functions of up to a hundred or so
# instructions lets it drop what their callers never use (2.5 KiB of the
# 64 KiB code segment; a lower limit, as without -flto, costs that much),
# but no large one is inlined merely because it has a single caller.
# -mrtd: the called function pops its stack arguments,
# once, not every caller after each call (1 KiB); the runtime, whose
# helpers the compiler calls, is built with it too, and its assembly calls
# only functions without arguments. -flto with
# -flto-partition=one: the program is optimized as a whole, in one piece,
# at the link (4 KiB); the static libraries hold its intermediate code, so
# they are made with gcc-ar and gcc-ranlib. A few runtime files stay out
# of it (dos/CMakeLists.txt). -flive-range-shrinkage: fewer registers
# spilled to the stack frame (0x100 bytes).
set(B1TOB2_DOS_FLAGS
  "-m16 -march=i386 -ffreestanding -fno-pic -fno-exceptions -fno-rtti -fno-threadsafe-statics"
  "-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fcf-protection=none"
  "-fno-delete-null-pointer-checks -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections"
  "-faligned-new=8 -mregparm=3 -finline-limit=110 -fno-inline-functions-called-once"
  "-mrtd -flto -flto-partition=one -flive-range-shrinkage")
string(JOIN " " B1TOB2_DOS_FLAGS ${B1TOB2_DOS_FLAGS})
execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE B1TOB2_GXX_MAJOR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -dumpmachine OUTPUT_VARIABLE B1TOB2_GXX_MACHINE OUTPUT_STRIP_TRAILING_WHITESPACE)
string(APPEND B1TOB2_DOS_FLAGS " -isystem /usr/include/${B1TOB2_GXX_MACHINE}/c++/${B1TOB2_GXX_MAJOR}/32")
set(CMAKE_CXX_FLAGS_INIT "${B1TOB2_DOS_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m16")
# CMake appends its own -O3 to a _RELEASE_INIT: the dos preset sets
# CMAKE_CXX_FLAGS_RELEASE to -Os itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-m16 -nostdlib -static -no-pie -Wl,--gc-sections,--build-id=none,-z,noexecstack")
