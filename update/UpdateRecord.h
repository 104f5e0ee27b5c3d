#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One update as the journal keeps it: what was installed into which instrument, how long each
// phase took and how it ended. Made by the control engine, so that every front end writes the
// same record.
struct UpdateRecord {
  static constexpr uint16_t kUnknown = 0xFFFF;

  // UTC, "2026-12-16T20:15:00Z".
  std::string start;
  std::string end;
  std::string toolVersion;
  uint16_t imageVersion = kUnknown;
  uint16_t imageBuild = kUnknown;
  std::string imageSha256;
  std::string product;
  std::string serialNumber;
  // What the instrument ran when the update began: "os", "update" or "unknown".
  std::string modeBefore = "unknown";
  uint16_t osVersionBefore = kUnknown;
  uint16_t osBuildBefore = kUnknown;
  uint16_t osVersionAfter = kUnknown;
  uint16_t osBuildAfter = kUnknown;
  uint32_t packetSize = 0;
  // Empty where the platform does not know it.
  std::string usbSpeed;
  // Milliseconds per phase, in the order they ran: "rebootToUpdateMode", "erase", "send",
  // "restart".
  std::vector<std::pair<std::string, uint64_t>> phasesMs;
  // "done", "failed" or "interrupted".
  std::string result;
  // The text on the status line when the update failed, and the phase it failed in.
  std::string failure;
  std::string failedIn;
  // What else support should know: an earlier record that could not be written, a computer that
  // could not be kept awake.
  std::vector<std::string> notes;

  // The duration of a phase; 0 when the record has none.
  uint64_t PhaseMs(const std::string& phase) const;
};
