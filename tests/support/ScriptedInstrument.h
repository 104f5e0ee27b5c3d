#pragma once

// The instrument's side of the image-transfer (2) and display (6) protocols, played on a fake
// port: Run answers every request the tool has sent, and those its answers cause, with replies
// built around bodies written out here, and records what arrived. Control packets (7) are left to
// the test. Shared by the tests of the image-transfer engine and of the update workflow.

#include "it/CITProtocol.h"
#include "msg/CManualTimerService.h"
#include "tests/support/FakePacketPort.h"

#include <cstdint>
#include <string>
#include <vector>

class ScriptedInstrument {
public:
  static constexpr uint32_t kIT = 2;
  static constexpr uint32_t kDisplay = 6;

  // The nth request (from 0) of this protocol and type gets this non-zero result.
  struct Refusal {
    uint32_t index, type, nth;
    uint16_t result;
  };

  // With the engine's clock, Run also lets the engine's pause after the last erase pass.
  explicit ScriptedInstrument(FakePacketPort& port, CManualTimerService* clock = nullptr)
      : m_port(port), m_clock(clock) {}

  // A memory-info reply body: list 0 with one entry {first, 0, third}, lists 1 and 2 empty.
  static Bytes MemoryInfo(uint32_t address, uint32_t eraseBlockSize) {
    Bytes body{0x00, 0x01};
    Put32(body, address);
    Put32(body, 0);
    Put32(body, eraseBlockSize);
    body.insert(body.end(), {0x00, 0x00, 0x00, 0x00});
    return body;
  }

  // Answers until the tool waits for nothing more, or for the request numbered holdAt (counting
  // every packet the tool has sent), which stays unanswered. Control packets are passed over.
  void Run() {
    for (;;) {
      bool lastWasErase = false;
      while (m_next < m_port.sent.size() && m_next != holdAt) {
        const Bytes request = m_port.sent[m_next++].bytes;
        const uint32_t index = Get32(request, 4);
        const uint32_t type = Get32(request, 12);
        lastWasErase = index == kIT && type == 8;
        if (index == kIT || index == kDisplay)
          Answer(index, type, Bytes(request.begin() + 16, request.end() - 2));
      }
      // Silent after an erase's reply: the tool pauses (or has failed); only its clock moves it on.
      if (!m_clock || !lastWasErase || m_next != m_port.sent.size())
        return;
      m_clock->Advance(CITProtocol::kAfterErasePauseMs);
      if (m_next == m_port.sent.size())
        return;
    }
  }

  // What the instrument should answer.
  Bytes memoryInfo = MemoryInfo(0x30000400, 0x10000);
  uint8_t capability0 = 1, capability1 = 0;
  std::vector<Refusal> refusals;
  size_t holdAt = SIZE_MAX;

  // What arrived: one line per request, in order; the data blocks' bytes are also gathered.
  std::vector<std::string> log;
  std::vector<uint32_t> blockSizes;
  Bytes data;

private:
  static void Put32(Bytes& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
  static uint32_t Get32(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  }

  uint16_t ResultFor(uint32_t index, uint32_t type) {
    const uint32_t nth = m_counts[index][type]++;
    for (const Refusal& r : refusals)
      if (r.index == index && r.type == type && r.nth == nth)
        return r.result;
    return 0;
  }
  void Reply(uint32_t index, uint32_t type, const Bytes& body) { m_port.Receive(Frame(index, type, body)); }
  void ReplyResult(uint32_t index, uint32_t type) {
    const uint16_t result = ResultFor(index, type);
    Reply(index, type + 1, {uint8_t(result >> 8), uint8_t(result)});
  }

  void Answer(uint32_t index, uint32_t type, const Bytes& body) {
    if (index == kDisplay) {
      switch (type) {
      case 0:
        log.push_back("display info");
        return Reply(index, 1, {capability0, capability1});
      case 2:
        log.push_back("text " + std::to_string(body[0]) + " " + std::string(body.begin() + 5, body.end()));
        return ReplyResult(index, type);
      case 4:
        log.push_back("progress " + std::to_string(body[0]) + " " + std::to_string(body[3]));
        return ReplyResult(index, type);
      }
      return;
    }
    switch (type) {
    case 0:
      log.push_back("memory info");
      return Reply(index, 1, memoryInfo);
    case 8:
      log.push_back("erase " + std::to_string(Get32(body, 4)));
      return ReplyResult(index, type);
    case 2:
      log.push_back("start " + std::to_string(Get32(body, 4)) + " " + std::to_string(Get32(body, 8)));
      return ReplyResult(index, type);
    case 4:
      log.push_back("data " + std::to_string(Get32(body, 0)));
      blockSizes.push_back(Get32(body, 0));
      data.insert(data.end(), body.begin() + 4, body.end());
      return ReplyResult(index, type);
    case 6:
      log.push_back("end " + std::to_string(uint32_t(body[0]) << 8 | body[1]));
      return ReplyResult(index, type);
    }
  }

  FakePacketPort& m_port;
  CManualTimerService* m_clock;
  size_t m_next = 0;
  uint32_t m_counts[11][18] = {};
};
