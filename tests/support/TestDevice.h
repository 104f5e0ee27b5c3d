#pragma once
// The simulated device that the USB manager's tests plug in, on the bus of the system they run
// on: the virtual bus on Linux, each test with a private bus root; the stand-in driver under Wine,
// whose bus the whole Wine prefix shares. Both devices take the same calls, and the system errors
// a test expects are named here for each.

#include "platform/SystemError.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "tests/windows/standin/host/CStandInDevice.h"

#include <windows.h>
#else
#include "sim/CSimUSBDevice.h"
#include "tests/support/CTempBusRoot.h"

#include <cerrno>
#endif

namespace TestSupport {

#ifdef _WIN32
using CTestDevice = StandIn::CStandInDevice;
using CTestBulkHandler = StandIn::CStandInBulkHandler;

// The bus is installed and this process hears its notices before the test begins.
class BusTest : public ::testing::Test {
protected:
  BusTest() { StandIn::SharedHost(); }
};

namespace DeviceError {
constexpr Platform::ErrorCode Stall = ERROR_BROKEN_PIPE;
constexpr Platform::ErrorCode TransferTooLarge = ERROR_MORE_DATA;
constexpr Platform::ErrorCode Unplugged = ERROR_FILE_NOT_FOUND;
} // namespace DeviceError
#else
using CTestDevice = Sim::CSimUSBDevice;
using CTestBulkHandler = Sim::CSimBulkHandler;

namespace DeviceError {
constexpr Platform::ErrorCode Stall = EPIPE;
constexpr Platform::ErrorCode TransferTooLarge = EMSGSIZE;
constexpr Platform::ErrorCode Unplugged = ENOENT;
} // namespace DeviceError
#endif

} // namespace TestSupport
