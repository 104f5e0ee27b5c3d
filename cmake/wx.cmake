# wxWidgets as one interface target, so that no folder repeats wx-config's flags.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS xrc html xml adv core base)
add_library(morvik_wx INTERFACE)
target_include_directories(morvik_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(morvik_wx INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(morvik_wx INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(morvik_wx INTERFACE ${wxWidgets_LIBRARIES})
add_library(morvik::wx ALIAS morvik_wx)
