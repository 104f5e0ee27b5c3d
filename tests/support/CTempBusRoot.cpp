#include "tests/support/CTempBusRoot.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace TestSupport {

namespace {
constexpr const char* BusVariable = "MORVIK_USB_BUS";
} // namespace

CTempBusRoot::CTempBusRoot() {
  if (const char* previous = std::getenv(BusVariable)) {
    m_hadPrevious = true;
    m_previous = previous;
  }
  // Short, under /tmp: socket paths below it must fit a socket address.
  std::string pattern = "/tmp/mvb-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) // mode 0700, as the bus wants its root
    throw std::runtime_error("cannot make a bus root");
  m_path = name.data();
  setenv(BusVariable, m_path.c_str(), 1);
}

CTempBusRoot::~CTempBusRoot() {
  std::error_code error;
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, error);
  std::filesystem::remove_all(m_path, error);
  if (m_hadPrevious)
    setenv(BusVariable, m_previous.c_str(), 1);
  else
    unsetenv(BusVariable);
}

std::string CTempBusRoot::ClassFolder(const Platform::Guid& interfaceClass) const {
  return m_path + "/" + interfaceClass.ToString();
}

} // namespace TestSupport
