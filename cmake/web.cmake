# The core compiled to WebAssembly with emscripten (configure through emcmake, see
# scripts/build-web.sh). Every emscripten setting of the project lives here; web/ adds only what
# the page itself needs at link time.
#
# Single-threaded: the page's event loop drives the core, so nothing here asks for pthreads.

# The core throws on bad input (damaged images, short messages) and its callers catch; emscripten
# leaves catching off unless asked, at compile and at link time alike. WebAssembly's own exception
# handling (Chromium 95 and later, node 17 and later) in place of emscripten's JavaScript one, which
# routes every call that may throw through JavaScript: a fifth off encoding a data block. Bulk
# memory (Chromium 75, node 12.5) copies blocks with one instruction instead of a loop.
add_compile_options(-fwasm-exceptions -mbulk-memory)
add_link_options(-fwasm-exceptions -mbulk-memory -sALLOW_MEMORY_GROWTH=1)

# Programs the build runs (the carried image's generator, the tests, the benchmarks) run under
# node. Node 18 and later have a global fetch(), which emscripten 3.1.6's loader then uses with a
# file path and fails; without it the loader reads the .wasm from disk.
find_program(MORVIK_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${MORVIK_NODE};--no-experimental-fetch")

# Link options of a program that runs under node and reads and writes the host's files (the
# carried image, a test's temporary folder) straight through node's fs; NodeDup.js mends dup()
# there, which GoogleTest's capture of stderr needs.
set(MORVIK_WEB_NODE_DUP ${CMAKE_CURRENT_LIST_DIR}/NodeDup.js)
set(MORVIK_WEB_NODE_LINK_OPTIONS -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
    "SHELL:--js-library ${MORVIK_WEB_NODE_DUP}")

# morvik_web_node_program(target): the target runs under node with the host's files.
function(morvik_web_node_program target)
  target_link_options(${target} PRIVATE ${MORVIK_WEB_NODE_LINK_OPTIONS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${MORVIK_WEB_NODE_DUP})
endfunction()

# GoogleTest is not in emscripten's sysroot: built here from Debian's sources, without pthreads,
# with the same names find_package(GTest) gives the native build.
function(morvik_web_googletest)
  if(TARGET GTest::gtest)
    return()
  endif()
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    # Its own warnings are not ours to fix.
    target_compile_options(${lib} PRIVATE -w)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endfunction()
