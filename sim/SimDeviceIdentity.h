#pragma once
// What a simulated device answers when the host identifies it, and the form of a configured
// answer that replaces the device's own.

#include "platform/DriverRequests.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Sim {

// One answer to a request: status 0 with the data (cut to what the host asked for), or an errno
// (EPIPE is a stall).
struct SimReply {
  std::int32_t status = 0;
  std::vector<std::uint8_t> data;
  // For tests of the host's time limits: the answer goes out this long after the request came
  // (the device answers nothing else meanwhile), or never, until the host cancels the request.
  std::uint32_t delayMs = 0;
  bool held = false;

  static SimReply Stall();
  static SimReply Bytes(std::vector<std::uint8_t> data);
  static SimReply Held();
  SimReply After(std::uint32_t ms) const;
};

struct SimDeviceIdentity {
  std::uint16_t vendorId = 0x7A11;
  std::uint16_t productId = 4;
  std::string manufacturer = "Morvik AB";
  std::string product = "Orla Tessa";
  std::string serialNumber = "OT-000001";
  std::string interfaceName = "Control";
  std::uint16_t interfaceNumber = 0;
  std::uint16_t interfaceKind = 0;                                // interface vendor request 9
  std::string interfaceDescription = "Orla Tessa main interface"; // interface vendor request 6
  std::uint16_t firmwareVersion = 112;                            // device vendor request 4
  std::uint16_t firmwareBuild = 228;                              // device vendor request 5
  std::uint16_t firmwareKind = 0;                                 // device vendor request 2
  std::uint16_t buildKind = 0;                                    // device vendor request 3
  std::uint16_t vendorValue0 = 0;                                 // device vendor request 0
  std::uint16_t vendorValue1 = 0;                                 // device vendor request 1
  std::uint32_t maxPacketSize = 4096;                             // device vendor request 8
  std::vector<std::uint8_t> inquiry{'O', 'R', 'L', 'A', ' ', 'T', 'E', 'S', 'S', 'A'};
};

// The device's answer to a request of the driver interface that asks who it is: the inquiry, the
// string indexes, the interface number and the control transfers of the identity sequence (cut to
// the length the setup packet asks for). EINVAL for any other request, or a setup packet too short.
SimReply AnswerIdentityRequest(const SimDeviceIdentity& identity, std::uint32_t code, const std::uint8_t* input,
                               std::size_t inputLength);

} // namespace Sim
