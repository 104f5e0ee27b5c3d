option(MORVIK_TOOLKIT "Build what needs wxWidgets" ON)
if(NOT MORVIK_TOOLKIT)
  # Only what needs no toolkit, for a first check of a new platform before its toolkit is built.
  # Every target that uses the toolkit calls morvik_wx_precompile, which keeps it out of the build.
  add_library(morvik_wx INTERFACE)
  add_library(morvik::wx ALIAS morvik_wx)
  function(morvik_wx_precompile target)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endfunction()
  return()
endif()

# wxWidgets as one interface target, so that no folder repeats wx-config's flags.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS xrc html xml adv core base)
if(WIN32)
  # The toolkit's link flags would make every program a windowed one; test programs write to the
  # console, and the program asks for the windowed subsystem itself.
  list(REMOVE_ITEM wxWidgets_LIBRARIES -mwindows -Wl,--subsystem,windows)
endif()
add_library(morvik_wx INTERFACE)
target_include_directories(morvik_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(morvik_wx INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(morvik_wx INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(morvik_wx INTERFACE ${wxWidgets_LIBRARIES})
add_library(morvik::wx ALIAS morvik_wx)

# morvik_wx_precompile(target): compiles the target against one shared precompiled wxWidgets header
# instead of parsing the toolkit's headers in every source file. Every target that uses the
# toolkit should call it; the header is built once per build tree.
function(morvik_wx_precompile target)
  if(NOT TARGET morvik_wx_pch)
    file(WRITE ${PROJECT_BINARY_DIR}/morvik_wx_pch.cpp "// The precompiled wxWidgets header's own unit.\n")
    add_library(morvik_wx_pch OBJECT ${PROJECT_BINARY_DIR}/morvik_wx_pch.cpp)
    target_link_libraries(morvik_wx_pch PRIVATE morvik::wx)
    target_precompile_headers(morvik_wx_pch PRIVATE
      <wx/wx.h> <wx/xrc/xmlres.h> <wx/fs_mem.h> <wx/image.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM morvik_wx_pch)
endfunction()
