#pragma once
// A private virtual-bus root for one test: a fresh folder (mode 0700) named in MORVIK_USB_BUS for
// the test's lifetime, removed with everything in it afterwards. Make it before the test starts
// any thread: it changes the environment.

#include "platform/Guid.h"

#include <gtest/gtest.h>

#include <string>

namespace TestSupport {

class CTempBusRoot {
public:
  CTempBusRoot();
  ~CTempBusRoot();
  CTempBusRoot(const CTempBusRoot&) = delete;
  CTempBusRoot& operator=(const CTempBusRoot&) = delete;

  const std::string& GetPath() const { return m_path; }
  std::string ClassFolder(const Platform::Guid& interfaceClass) const;

private:
  std::string m_path;
  std::string m_previous;
  bool m_hadPrevious = false;
};

// A test fixture with its own bus root.
class BusTest : public ::testing::Test {
protected:
  CTempBusRoot m_bus;
};

} // namespace TestSupport
