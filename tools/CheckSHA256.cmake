# cmake -DFILE=... -DEXPECTED_FILE=... -DOUTPUT=... -P CheckSHA256.cmake
# Moves FILE to OUTPUT only when its SHA-256 equals the first word of EXPECTED_FILE, so that a
# drifted image fails the build and never reaches the program.
file(SHA256 "${FILE}" actual)
file(READ "${EXPECTED_FILE}" expected)
string(REGEX MATCH "^[0-9a-f]+" expected "${expected}")
if(NOT actual STREQUAL expected)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "The generated OS image has SHA-256 ${actual}, expected ${expected} "
                      "(${EXPECTED_FILE}).")
endif()
file(RENAME "${FILE}" "${OUTPUT}")
