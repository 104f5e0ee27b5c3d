#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

// The image the build generated for the program to carry (path given by the build).
inline std::vector<uint8_t> LoadCarriedImage() {
  std::ifstream in(MORVIK_OS_IMAGE, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
