/*
 * Works out where the device sockets live, checks names and folders there, and builds datagram
 * headers. The root is read from the environment anew on each call, so ClassFolder follows a
 * changed variable. Folder creation and the folder check agree on one rule: the owner has access,
 * group and others have none.
 */
#include "platform/linux/VirtualBus.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform::VirtualBus {

namespace {
constexpr mode_t PrivateFolderMode = 0700;
constexpr mode_t GroupOrOtherBits = 0077;
} // namespace

std::string BusRoot() {
  std::string root;
  const char* bus = std::getenv("MORVIK_USB_BUS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as unset, and the next choice is tried.
  if (bus && *bus)
    root = bus;
  else if (runtime && *runtime)
    root = std::string(runtime) + "/morvik-usb";
  else
    root = "/tmp/morvik-usb-" + std::to_string(getuid());
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(root, error);
  return error ? root : absolute.lexically_normal().string();
}

bool IsDeviceName(const std::string& name) {
  if (name.empty() || name.size() > MaxNameLength || name[0] == '.')
    return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

bool IsTrustedFolder(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself, so a symbolic link to a folder fails the S_ISDIR test.
  if (lstat(path.c_str(), &info) != 0)
    return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & GroupOrOtherBits) == 0;
}

bool EnsureFolder(const std::string& path) {
  if (mkdir(path.c_str(), PrivateFolderMode) == 0 || errno == EEXIST)
    return true;
  if (errno != ENOENT)
    return false;
  // ENOENT means a parent is missing: for a/b/c this makes a/b first, then tries again. The parent
  // == path test ends the recursion at the root.
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent.empty() || parent == path || !EnsureFolder(parent))
    return false;
  return mkdir(path.c_str(), PrivateFolderMode) == 0 || errno == EEXIST;
}

std::string ClassFolder(const std::string& classText) { return BusRoot() + "/" + classText; }

std::vector<std::uint8_t> MakeHeader(Op op, std::uint32_t tag) {
  std::vector<std::uint8_t> header{op, 0, 0, 0};
  // PutU32 appends the low byte first: tag 0x0102 adds 02 01 00 00, which fills the header to
  // HeaderSize.
  PutU32(header, tag);
  return header;
}

} // namespace Platform::VirtualBus
