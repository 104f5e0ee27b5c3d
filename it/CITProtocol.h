#pragma once

#include "display/CDisplayListener.h"
#include "image/CUpdateDisplay.h"
#include "it/CITMessageHandler.h"
#include "it/CITListener.h"
#include "msg/CProtocolTimer.h"

#include <cstdint>
#include <memory>
#include <string>

class CDisplayProtocol;

// Puts one block of bytes into the instrument's update memory (protocol 2): asks where it goes
// and how that memory is erased, erases it block by block, opens a transfer, sends the bytes in
// data blocks each acknowledged before the next, and closes the transfer with their 16-bit byte
// sum. Drives the window's gauge and status line, and mirrors texts and progress on the
// instrument's own display when it has one. Tells its owner once per transfer how it ended.
//
// Created by the control engine for each update, which registers it with the port and
// unregisters it before deleting it. Encodes into the control engine's packet buffer, which it
// does not own; that buffer may be replaced once the engine is Done or Failed, so nothing is sent
// from those states. GUI thread only.
class CITProtocol : public CITMessageHandler, public CDisplayListener, public CProtocolTimer {
public:
  // The numbers are fixed; the gaps are values no state uses.
  enum State {
    Idle = 0,
    Done = 1,
    Failed = 2,
    OpeningDisplay = 3,
    ShowingDataProgress = 4,
    ShowingEraseText = 5,
    ShowingEraseStart = 6,
    ShowingEraseProgress = 7,
    ShowingReceiveText = 8,
    AwaitMemoryInfo = 9,
    AwaitErase = 11,
    AwaitTransferStart = 12,
    AwaitDataAck = 14,
    AwaitTransferEnd = 15,
    // The pause after the last erase, on the timer: the GUI thread goes on meanwhile.
    PausingAfterErase = 20,
  };

  // The most data bytes one data block carries, whatever the packet size.
  static constexpr uint32_t kMaxBlockSize = 65536;
  // The byte count that precedes the data in a data block.
  static constexpr uint32_t kBlockCountSize = 4;
  // How long the instrument is given after the last erase before the transfer is opened.
  static constexpr uint32_t kAfterErasePauseMs = 50;

  // Data bytes per data block in packets of the given size: a full data block fills one packet.
  // 0 when such a packet has no room for data (or there is no port); no transfer can run then.
  static uint32_t BlockSizeFor(const CProtocolPort* port, uint32_t packetSize);
  // Why packets of that size cannot carry an update.
  static std::string NoRoomForDataText(uint32_t packetSize);
  // The length of the longest packet a transfer may send, the display's requests included,
  // framed by the given protocol's port.
  static uint32_t LargestRequest(CProtocol& framer);

  // useDisplay: the instrument offers the display protocol (6), which the engine then creates for
  // each transfer on the same port, buffer and timers.
  CITProtocol(CProtocolPort* port, CITListener& owner, CUpdateDisplay& display, uint8_t* packetBuffer,
              uint32_t packetSize, bool useDisplay, CTimerService& timers);
  ~CITProtocol() override;

  // Starts writing size bytes from data (kept, not copied: they must stay put until the owner
  // hears OnTransferDone). The outcome always comes through OnTransferDone, so the result is
  // always true. Nothing can be sent without room for data or without data: such a transfer ends
  // at once with an error text.
  bool SendData(const uint8_t* data, uint32_t size);

  State GetState() const { return m_state; }
  uint32_t GetBlockSize() const { return m_blockSize; }
  uint32_t GetEraseBlockCount() const { return m_eraseBlockCount; }
  uint32_t GetTargetAddress() const { return m_targetAddress; }
  // The display protocol of the last transfer that used the display; null before.
  CDisplayProtocol* GetDisplayProtocol() const { return m_displayProtocol.get(); }

  void OnError(const ProtocolError& error) override;
  // The owner hears of a lost instrument itself; the transfer just ends, silently.
  void OnDisconnected() override;

  void OnTextShown(ShowResult result) override;
  void OnProgressShown(ShowResult result) override;
  void OnDisplayReady(int capability0, int capability1) override;

  void OnMsg12(const CITMsg12& message) override;
  void OnMsg16(const CITMsg16& message) override;
  void OnMsg14(const CITMsg14& message) override;
  void OnMsg10(const CITMsg10& message) override;
  void OnEraseBlock(const CITEraseBlock& message) override;
  void OnTransferEnd(const CITTransferEnd& message) override;
  void OnDataBlock(const CITDataBlock& message) override;
  void OnTransferStart(const CITTransferStart& message) override;
  void OnMemoryInfoRequest(const CITMemoryInfoRequest& message) override;
  void OnMsg13(const CITMsg13& message) override;
  void OnMsg17(const CITMsg17& message) override;
  void OnMsg15(const CITMsg15& message) override;
  void OnMsg11(const CITResultReply& message) override;
  void OnEraseBlockReply(const CITResultReply& message) override;
  void OnTransferEndReply(const CITResultReply& message) override;
  void OnDataBlockReply(const CITResultReply& message) override;
  void OnTransferStartReply(const CITResultReply& message) override;
  void OnMemoryInfoReply(const CITMemoryInfoReply& message) override;

protected:
  void OnTimeout() override;

private:
  // Replaces the display protocol with a new, registered one and opens it; waits in `next`.
  void StartDisplay(State next);
  void RequestMemoryInfo();
  void FreeSpace();
  void EraseNextBlock();
  void SendUpdate();
  void SendNextBlock();
  // Carries on after an acknowledged data block (or the opened transfer, which counts as one).
  void OnDataAcknowledged();
  // Carries on once the pause after the last erase is over.
  void OnErasePauseOver();

  // Encodes, waits in `awaiting`, sends, and starts the reply time-out.
  void Request(const CMessage& message, State awaiting);
  // Shows the text (if any), fails, and tells the owner. Every way a transfer fails ends here,
  // except a protocol error while a reply is awaited: that one leaves the owner to the time-out.
  void Fail(const std::string& text);
  void Unexpected();
  // The text for a display request that the instrument did not show: the time-out's when it gave
  // no answer, otherwise the English format (one %d, the result) in the owner's language.
  static std::string DisplayFailureText(const char* format, ShowResult result);
  // The owner hears of a transfer once: a late reply after a time-out or after success is out of
  // step, but the transfer has already ended for the owner.
  void TellOwner(TransferOutcome outcome);

  uint32_t m_eraseBlockCount = 0;
  uint32_t m_eraseBlockIndex = 0;
  uint32_t m_targetAddress = 0;
  uint32_t m_checksum = 0;
  uint32_t m_bytesRemaining = 0;
  uint32_t m_bytesSent = 0;
  const uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
  CUpdateDisplay& m_display;
  CITListener& m_owner;
  CProtocolPort* m_port;
  State m_state = Idle;
  std::unique_ptr<CDisplayProtocol> m_displayProtocol;
  std::unique_ptr<uint8_t[]> m_blockBuffer;
  uint32_t m_blockSize;
  uint8_t* m_packetBuffer;
  uint32_t m_packetSize;
  bool m_useDisplay;
  bool m_displayShowsText = false;
  // The display takes part in this transfer: offered, and able to show something.
  bool m_displayInUse = false;
  // A transfer has started whose end the owner has not yet heard of.
  bool m_ownerWaiting = false;
};
