# Cross-compiling for 64-bit Windows with Debian's mingw-w64. The -posix variant of the compilers:
# the win32 one has no std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MORVIK_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVIK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVIK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVIK_MINGW_HOST}-windres)
# Libraries are looked for only among mingw-w64's own and the cross-built ones named in
# MORVIK_WIN_PREFIXES, never among the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVIK_MINGW_HOST} ${MORVIK_WIN_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine when CTest starts them.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Programs that need nothing beside them: the C++ runtime and the thread library linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
