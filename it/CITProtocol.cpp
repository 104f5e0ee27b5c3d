#include "it/CITProtocol.h"

#include "display/CDisplayProtocol.h"
#include "display/DisplayMessages.h"
#include "image/ByteSum16.h"
#include "image/Translation.h"
#include "msg/CProtocolPort.h"
#include "msg/SendRequest.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kFullPercent = 100;
// The instrument's display shows the erase as 0 to 29 and the data as 30 to 100.
constexpr double kEraseDisplayShare = 0.3;
constexpr double kDataDisplayShare = 0.7;
constexpr double kDataDisplayStart = 30;
const char* const kEraseText = "Erasing...";
const char* const kReceiveText = "Receiving...";
const char* const kTimeoutText = TrNoop("ERROR: Timeout: No reply from synth");

DisplayText TextRequest(CProtocol& framer, const char* text) {
  DisplayText request(framer);
  request.length = static_cast<uint8_t>(std::strlen(text));
  request.text = text;
  return request;
}

} // namespace

uint32_t CITProtocol::BlockSizeFor(const CProtocolPort* port, uint32_t packetSize) {
  if (!port)
    return 0;
  const uint64_t overhead = uint64_t(port->GetHeaderSize()) + port->GetTrailerSize() + kBlockCountSize;
  if (packetSize <= overhead)
    return 0;
  const uint64_t room = packetSize - overhead;
  return room >= kMaxBlockSize ? kMaxBlockSize : static_cast<uint32_t>(room);
}

std::string CITProtocol::NoRoomForDataText(uint32_t packetSize) {
  return TrFormat("ERROR: Packet size of %u bytes leaves no room for update data.", packetSize);
}

uint32_t CITProtocol::LargestRequest(CProtocol& framer) {
  static const uint8_t kOneByte = 0;
  CITDataBlock block(framer);
  block.count = 1;
  block.data = &kOneByte;
  const CITMemoryInfoRequest memoryInfo(framer);
  const CITEraseBlock erase(framer);
  const CITTransferStart start(framer);
  const CITTransferEnd end(framer);
  const DisplayGetInfo displayInfo(framer);
  const DisplayText eraseText = TextRequest(framer, kEraseText);
  const DisplayText receiveText = TextRequest(framer, kReceiveText);
  const DisplayProgress progress(framer);
  uint32_t largest = 0;
  for (const CMessage* request : std::initializer_list<const CMessage*>{
           &block, &memoryInfo, &erase, &start, &end, &displayInfo, &eraseText, &receiveText, &progress})
    largest = std::max(largest, EncodedSize(*request));
  return largest;
}

CITProtocol::CITProtocol(CProtocolPort* port, CITListener& owner, CUpdateDisplay& display, uint8_t* packetBuffer,
                         uint32_t packetSize, bool useDisplay, CTimerService& timers)
    : CITMessageHandler(port), CProtocolTimer(timers), m_display(display), m_owner(owner), m_port(port),
      m_blockSize(BlockSizeFor(port, packetSize)), m_packetBuffer(packetBuffer), m_packetSize(packetSize),
      m_useDisplay(useDisplay) {
  if (m_blockSize > 0)
    m_blockBuffer.reset(new uint8_t[m_blockSize]);
}

CITProtocol::~CITProtocol() {
  if (m_displayProtocol && m_port)
    m_port->Unregister(m_displayProtocol.get());
  m_displayProtocol.reset();
  m_blockBuffer.reset();
}

bool CITProtocol::SendData(const uint8_t* data, uint32_t size) {
  m_data = data;
  m_size = size;
  m_ownerWaiting = true;
  m_displayShowsText = false;
  m_displayInUse = m_useDisplay;
  // Both would leave nothing to send, and the percentages nothing to divide by.
  if (m_blockSize == 0) {
    Fail(NoRoomForDataText(m_packetSize));
    return true;
  }
  if (size == 0 || !data) {
    Fail(Tr("ERROR: No update data to send."));
    return true;
  }
  if (m_displayInUse)
    StartDisplay(OpeningDisplay);
  else
    RequestMemoryInfo();
  return true;
}

void CITProtocol::StartDisplay(State next) {
  if (m_displayProtocol) {
    m_port->Unregister(m_displayProtocol.get());
    m_displayProtocol.reset();
  }
  m_displayProtocol.reset(new CDisplayProtocol(m_port, *this, m_packetBuffer, m_packetSize, GetTimerService()));
  m_port->Register(m_displayProtocol.get());
  m_state = next;
  m_displayProtocol->Open();
}

void CITProtocol::Request(const CMessage& message, State awaiting) {
  m_state = awaiting;
  EncodeAndSend(message, m_packetBuffer, m_packetSize);
  StartTimeout(kReplyTimeoutMs);
}

void CITProtocol::RequestMemoryInfo() { Request(CITMemoryInfoRequest(*this), AwaitMemoryInfo); }

void CITProtocol::FreeSpace() {
  m_display.ShowMessage(Tr("Freeing space for update..."));
  m_display.SetProgress(0);
  m_owner.OnTransferPhase(TransferPhase::Erase);
  EraseNextBlock();
}

void CITProtocol::EraseNextBlock() {
  CITEraseBlock request(*this);
  request.block = m_eraseBlockIndex;
  Request(request, AwaitErase);
}

void CITProtocol::SendUpdate() {
  m_display.ShowMessage(Tr("Sending update..."));
  m_bytesRemaining = m_size;
  m_checksum = 0;
  m_bytesSent = 0;
  m_owner.OnTransferPhase(TransferPhase::Send);
  CITTransferStart request(*this);
  request.destination = CITTransferStart::kToUpdateMemory;
  request.address = m_targetAddress;
  request.length = m_size;
  Request(request, AwaitTransferStart);
}

void CITProtocol::SendNextBlock() {
  if (m_bytesRemaining > 0) {
    const uint32_t n = std::min(m_blockSize, m_bytesRemaining);
    m_checksum += CopyWithByteSum16(m_blockBuffer.get(), m_data + m_bytesSent, n, 0);
    CITDataBlock block(*this);
    block.count = n;
    block.data = m_blockBuffer.get();
    m_bytesSent += n;
    m_bytesRemaining -= n;
    Request(block, AwaitDataAck);
    return;
  }
  CITTransferEnd end(*this);
  end.checksum = static_cast<uint16_t>(m_checksum);
  Request(end, AwaitTransferEnd);
}

void CITProtocol::Fail(const std::string& text) {
  // The transfer is over for the owner; a reply still on its way would only be out of step.
  StopTimeout();
  if (!text.empty())
    m_display.ShowMessage(text);
  m_state = Failed;
  TellOwner(TransferOutcome::Failed);
}

// A failed transfer is over: whatever still comes for it is dropped without a word. Should a
// reply come after a protocol error, before its time-out, the owner hears of the end from it.
void CITProtocol::Unexpected() {
  if (m_state == Failed) {
    StopTimeout();
    TellOwner(TransferOutcome::Failed);
    return;
  }
  Fail(Tr("Unexpected message. State seems broken."));
}

// A display request without an answer is a request without a reply like any other.
std::string CITProtocol::DisplayFailureText(const char* format, ShowResult result) {
  if (result == ShowResult::NoAnswer)
    return Tr(kTimeoutText);
  return TrFormat(format, static_cast<int>(result));
}

void CITProtocol::TellOwner(TransferOutcome outcome) {
  if (!m_ownerWaiting)
    return;
  m_ownerWaiting = false;
  m_owner.OnTransferDone(outcome);
}

void CITProtocol::OnDisplayReady(int capability0, int capability1) {
  const bool opened = capability0 != kOpenFailed;
  m_displayShowsText = opened && capability0 != 0;
  if (m_state != OpeningDisplay)
    return Unexpected();
  // The display protocol opens with a request of its own; when that gets no answer in time, the
  // instrument has not replied to this transfer.
  if (!opened)
    return Fail(Tr(kTimeoutText));
  // A display with nothing to show on is left out, as if the instrument had not offered one.
  if (capability0 == 0 && capability1 == 0)
    m_displayInUse = false;
  RequestMemoryInfo();
}

void CITProtocol::OnMemoryInfoReply(const CITMemoryInfoReply& message) {
  StopTimeout();
  if (m_state != AwaitMemoryInfo)
    return Unexpected();
  const CITMemoryInfoReply::List& area = message.lists[0];
  if (area.count == 0)
    return Fail(Tr("ERROR: Synth reports no memory for the update."));
  // Such a list is carried without its entries.
  if (area.count > CITMemoryInfoReply::kMaxEntries)
    return Fail(TrFormat("ERROR: Synth reports %u memory areas; at most %u can be read.", unsigned(area.count),
                         unsigned(CITMemoryInfoReply::kMaxEntries)));
  const uint32_t eraseBlockSize = area.entries[0].third;
  if (eraseBlockSize == 0)
    return Fail(Tr("ERROR: Synth reports an erase block size of 0."));
  m_targetAddress = area.entries[0].first;
  m_eraseBlockCount = static_cast<uint32_t>(std::ceil(double(m_size) / double(eraseBlockSize)));
  m_eraseBlockIndex = 0;

  if (!m_displayInUse) {
    FreeSpace();
  } else if (m_displayShowsText) {
    m_state = ShowingEraseText;
    m_displayProtocol->ShowText(kEraseText);
  } else {
    m_state = ShowingEraseStart;
    m_displayProtocol->ShowProgress(0);
  }
}

void CITProtocol::OnEraseBlockReply(const CITResultReply& message) {
  StopTimeout();
  if (m_state != AwaitErase)
    return Unexpected();
  if (message.result != 0)
    return Fail(TrFormat("ERROR: Synth refused to erase block %u: %u", m_eraseBlockIndex, message.result));
  ++m_eraseBlockIndex;
  if (m_eraseBlockIndex < m_eraseBlockCount) {
    const int percent = static_cast<int>(double(m_eraseBlockIndex) / double(m_eraseBlockCount) * kFullPercent);
    m_display.SetProgress(percent);
    if (m_displayInUse) {
      m_state = ShowingEraseProgress;
      m_displayProtocol->ShowProgress(static_cast<int>(percent * kEraseDisplayShare));
    } else {
      EraseNextBlock();
    }
    return;
  }
  m_display.SetProgress(kFullPercent);
  // The instrument is given a moment after its last erase; the engine's timer ends it.
  m_state = PausingAfterErase;
  StartTimeout(kAfterErasePauseMs);
}

void CITProtocol::OnErasePauseOver() {
  if (m_displayInUse && m_displayShowsText) {
    m_state = ShowingReceiveText;
    m_displayProtocol->ShowText(kReceiveText);
  } else {
    SendUpdate();
  }
}

void CITProtocol::OnTransferStartReply(const CITResultReply& message) {
  StopTimeout();
  if (m_state != AwaitTransferStart)
    return Unexpected();
  if (message.result != 0)
    return Fail(Tr("ERROR: Unable to initiate data transfer."));
  // The first data block goes out the way every later one does, after a progress of 0 %.
  m_state = AwaitDataAck;
  OnDataAcknowledged();
}

void CITProtocol::OnDataBlockReply(const CITResultReply& message) {
  StopTimeout();
  if (m_state != AwaitDataAck)
    return Unexpected();
  if (message.result != 0)
    return Fail(TrFormat("ERROR: Synth refused a data block: %u", message.result));
  OnDataAcknowledged();
}

void CITProtocol::OnDataAcknowledged() {
  const int percent = static_cast<int>(double(m_size - m_bytesRemaining) / double(m_size) * kFullPercent);
  m_display.SetProgress(percent);
  m_owner.OnDataAcknowledged(m_size - m_bytesRemaining, m_size);
  if (m_displayInUse) {
    m_state = ShowingDataProgress;
    m_displayProtocol->ShowProgress(static_cast<int>(percent * kDataDisplayShare + kDataDisplayStart));
  } else {
    SendNextBlock();
  }
}

void CITProtocol::OnTransferEndReply(const CITResultReply& message) {
  StopTimeout();
  if (m_state != AwaitTransferEnd)
    return Unexpected();
  if (message.result != 0)
    return Fail(TrFormat("ERROR: Synth refused to end the transfer: %u", message.result));
  m_state = Done;
  TellOwner(TransferOutcome::Done);
}

void CITProtocol::OnTextShown(ShowResult result) {
  if (m_state != ShowingEraseText && m_state != ShowingReceiveText)
    return Unexpected();
  if (result != ShowResult::Shown)
    return Fail(DisplayFailureText(TrNoop("ERROR: Text sending failed: %d"), result));
  if (m_state == ShowingEraseText) {
    m_state = ShowingEraseStart;
    m_displayProtocol->ShowProgress(0);
  } else {
    SendUpdate();
  }
}

void CITProtocol::OnProgressShown(ShowResult result) {
  if (m_state != ShowingEraseStart && m_state != ShowingEraseProgress && m_state != ShowingDataProgress)
    return Unexpected();
  if (result != ShowResult::Shown)
    return Fail(DisplayFailureText(TrNoop("ERROR: Progress sending failed: %d"), result));
  switch (m_state) {
  case ShowingEraseStart:
    FreeSpace();
    break;
  case ShowingEraseProgress:
    EraseNextBlock();
    break;
  default:
    SendNextBlock();
    break;
  }
}

// Only stops a running time-out; the tool never asks for this reply.
void CITProtocol::OnMsg11(const CITResultReply&) { StopTimeout(); }

void CITProtocol::OnTimeout() {
  if (m_state == PausingAfterErase)
    return OnErasePauseOver();
  m_state = Failed;
  m_display.ShowMessage(Tr(kTimeoutText));
  TellOwner(TransferOutcome::Failed);
}

// The time-out keeps running: if a reply was awaited and none comes, the time-out tells the owner.
// A transfer that has already failed shows the cause it failed of, not a later error.
void CITProtocol::OnError(const ProtocolError& error) {
  if (m_state == Done || m_state == Failed)
    return;
  m_display.ShowMessage(TrFormat("CITProtocol::OnError %u (%s)", error.code, ErrorText(error).c_str()));
  m_state = Failed;
}

// Also a transfer that failed on a protocol error waits no longer for its reply.
void CITProtocol::OnDisconnected() {
  if (m_state == Idle || m_state == Done)
    return;
  StopTimeout();
  m_state = Failed;
  m_ownerWaiting = false;
}

// The instrument's side of the protocol and the unused types: nothing for the tool to do.
void CITProtocol::OnMsg12(const CITMsg12&) {}
void CITProtocol::OnMsg16(const CITMsg16&) {}
void CITProtocol::OnMsg14(const CITMsg14&) {}
void CITProtocol::OnMsg10(const CITMsg10&) {}
void CITProtocol::OnEraseBlock(const CITEraseBlock&) {}
void CITProtocol::OnTransferEnd(const CITTransferEnd&) {}
void CITProtocol::OnDataBlock(const CITDataBlock&) {}
void CITProtocol::OnTransferStart(const CITTransferStart&) {}
void CITProtocol::OnMemoryInfoRequest(const CITMemoryInfoRequest&) {}
void CITProtocol::OnMsg13(const CITMsg13&) {}
void CITProtocol::OnMsg17(const CITMsg17&) {}
void CITProtocol::OnMsg15(const CITMsg15&) {}
