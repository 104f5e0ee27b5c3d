#pragma once

#include <filesystem>
#include <random>
#include <string>

// A folder name of its own under the system's temporary folder (not created), removed with all
// it holds at the end.
class TempFolder {
public:
  TempFolder() {
    std::random_device random;
    path = std::filesystem::temp_directory_path() /
           ("morvik-test-" + std::to_string(random()) + "-" + std::to_string(random()));
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path path;
};
