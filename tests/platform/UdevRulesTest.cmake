# The udev rule's lines for the build-time vendor ids, against lines written out; an id that is
# no 16-bit number stops the configuration. Run with cmake -P.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/UdevRules.cmake)

set(head "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==")
set(tail ", TAG+=\"uaccess\"\n")
morvik_udev_vendor_rules("0x1234;4660;0xAB;1;0xffff" rules)
set(expected "${head}\"1234\"${tail}${head}\"1234\"${tail}${head}\"00ab\"${tail}${head}\"0001\"${tail}${head}\"ffff\"${tail}")
if(NOT rules STREQUAL expected)
  message(FATAL_ERROR "rules:\n${rules}\nexpected:\n${expected}")
endif()

morvik_udev_vendor_rules("" rules)
if(NOT rules STREQUAL "")
  message(FATAL_ERROR "no ids, yet rules:\n${rules}")
endif()

foreach(bad 0x10000 -1)
  execute_process(COMMAND ${CMAKE_COMMAND} -DMORVIK_UDEV_IDS=${bad} -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/UdevRules.cmake
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(result EQUAL 0 OR NOT error MATCHES "not a 16-bit number")
    message(FATAL_ERROR "vendor id ${bad} was taken: ${error}")
  endif()
endforeach()
