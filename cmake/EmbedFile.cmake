# morvik_embed_file(INPUT file OUTPUT source.cpp SYMBOL name): writes a C++ source that defines
# `const unsigned char name[]` with the file's bytes (no terminating zero) and
# `const std::size_t name_size`. Runs at configure time; a change of the input re-runs it.
function(morvik_embed_file)
  cmake_parse_arguments(E "" "INPUT;OUTPUT;SYMBOL" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${E_INPUT})
  file(READ ${E_INPUT} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  get_filename_component(name ${E_INPUT} NAME)
  file(CONFIGURE OUTPUT ${E_OUTPUT} @ONLY CONTENT
"// Generated from ${name} by the build; edit that file instead.
#include <cstddef>

extern const unsigned char @E_SYMBOL@[] = {
@bytes@
};
extern const std::size_t @E_SYMBOL@_size = sizeof @E_SYMBOL@;
")
endfunction()
