#pragma once
// Everything that makes one simulated Orla Tessa differ from another: what it runs, how it
// answers, and the faults it plays. The program fills it from its options; tests fill it directly.

#include "sim/SimFault.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Sim {

struct SimProtocolEntry {
  std::uint8_t index = 0;
  std::uint8_t version = 1;
};

struct SimInstrumentConfig {
  static constexpr std::uint32_t kMaxPacketSizeLimit = 49152;
  static constexpr std::uint32_t kMaxMemorySize = 64u << 20;

  std::string deviceName = "orla-tessa";
  // What its string descriptors say; a host tells instruments apart by the serial number alone.
  std::string serialNumber = "OT-000001";
  std::string product = "Orla Tessa";

  // The OS it runs at start (version in hundredths), and its boot firmware, which is also the
  // firmware that runs in update mode.
  std::uint16_t osVersion = 110;
  std::uint16_t osBuild = 201;
  std::uint16_t bootVersion = 105;
  std::uint16_t bootBuild = 12;
  bool startInUpdateMode = false;
  bool noValidOs = false; // implies update mode: there is nothing else to run

  std::uint32_t rebootDelayMs = 1500;
  std::uint32_t maxPacketSize = 512;

  std::uint32_t memoryAddress = 0x00100000;
  std::uint32_t memorySize = 0x00100000;
  std::uint32_t eraseBlockSize = 0x00010000;

  // What CtrlProtocols lists in update mode; in its OS the instrument lists display and control.
  std::vector<SimProtocolEntry> updateProtocols{{2, 1}, {6, 1}, {7, 1}};
  std::vector<SimProtocolEntry> osProtocols{{6, 1}, {7, 1}};

  std::uint8_t displayCapability0 = 1;
  std::uint8_t displayCapability1 = 0;

  // After installing an image, report this build instead of the image's.
  bool overrideRestartBuild = false;
  std::uint16_t restartBuild = 0;
  // CtrlReboot is ignored: the instrument never leaves the bus for it.
  bool neverReboot = false;

  std::vector<SimFault> faults;
};

} // namespace Sim
