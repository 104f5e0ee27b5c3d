/*
 * Turns the raw bytes of one packet into a single readable line. DescribePacket checks the length,
 * reads the header, picks one of three describing handlers by protocol index and lets its Decode
 * parse the body. The handler's On... methods write the message name and fields into a string they
 * share with DescribePacket by reference. If that string stays empty, a generic line with type,
 * channel and body size takes its place.
 */
#include "sim/SimPacketText.h"

#include "display/CDisplayMessageHandler.h"
#include "image/ByteSum16.h"
#include "it/CITMessageHandler.h"
#include "msg/CPacketPort.h"
#include "msg/Crc16.h"
#include "update/CCtrlMessageHandler.h"

#include <cstdio>
#include <vector>

namespace Sim {

namespace {

constexpr std::uint32_t kBitsPerByte = 8;
// Counts source bytes, not printed characters: an escaped byte takes four characters, so 64 bytes
// can print as up to 256.
constexpr std::size_t kShownTextMax = 64;

// digits is a minimum width, padded with zeros: Hex(0x1F, 4) gives 0x001F. The callers pass 4 or
// 8, so the longest result is ten characters and fits the buffer.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Keeps the result on one line and its end unambiguous: quotes, backslashes and bytes outside
// printable ASCII become \xNN, so a newline shows as \x0A. With length 0 the pointer is not
// touched.
std::string Quoted(const char* text, std::size_t length) {
  std::string out = "\"";
  for (std::size_t i = 0; i < length && i < kShownTextMax; ++i) {
    // Without the unsigned type, a byte such as 0xE9 could be sign-extended when passed to
    // snprintf and print as FFFFFFE9.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  if (length > kShownTextMax)
    out += "...";
  return out + "\"";
}

// A port that only frames: the describing protocols decode through it, nothing is ever sent.
class CDescribePort : public CPacketPort {
public:
  void SendSync(CProtocol&, CBitStream&) override {}
  void SendAsync(CProtocol&, CBitStream&) override {}
  std::string GetErrorText(const ProtocolError&) const override { return ""; }
  // Fills the header field inherited from the port; DescribePacket calls it before Decode, so the
  // port already carries this packet's header while the body is parsed.
  void SetLastHeader(const PacketHeader& header) { m_lastHeader = header; }
};

// Each handler assigns m_out rather than appending to it, so the text is that of the last message
// decoded. The referenced string must outlive the object.
class CDescribeCtrl : public CCtrlMessageHandler {
public:
  CDescribeCtrl(CProtocolPort* port, std::string& out) : CCtrlMessageHandler(port), m_out(out) {}
  void OnCtrlValue32(const CtrlValue32& m) override { m_out = "CtrlValue32 value=" + std::to_string(m.value); }
  void OnCtrlGetVersion(const CtrlGetVersion& m) override { m_out = "CtrlGetVersion which=" + std::to_string(m.which); }
  void OnCtrlStartCode(const CtrlStartCode& m) override { m_out = "CtrlStartCode address=" + Hex(m.address, 8); }
  void OnCtrlReboot(const CtrlReboot& m) override { m_out = "CtrlReboot mode=" + std::to_string(m.mode); }
  void OnCtrlGetProtocols(const CtrlGetProtocols&) override { m_out = "CtrlGetProtocols"; }
  void OnCtrlGetInfo(const CtrlGetInfo&) override { m_out = "CtrlGetInfo"; }
  void OnCtrlValue8(const CtrlValue8& m) override { m_out = "CtrlValue8 value=" + std::to_string(m.value); }
  void OnCtrlVersion(const CtrlVersion& m) override {
    m_out = "CtrlVersion kind=" + std::to_string(m.kind) + " version=" + std::to_string(m.version) +
            " build=" + std::to_string(m.build);
  }
  void OnCtrlProtocols(const CtrlProtocols& m) override {
    m_out = "CtrlProtocols";
    // Lists just the entries marked present, as index:version; entry 2 at version 5 adds " 2:5".
    for (std::uint32_t i = 0; i < CtrlProtocols::kTableSize; ++i) {
      if (m.present[i])
        m_out += " " + std::to_string(i) + ":" + std::to_string(m.version[i]);
    }
  }
  // The numbering skips from field3 to field5, so the fourth value after "fields=" is field5.
  void OnCtrlInfo(const CtrlInfo& m) override {
    m_out = "CtrlInfo mode=" + std::to_string(m.mode) + " fields=" + std::to_string(m.field1) + "," +
            std::to_string(m.field2) + "," + std::to_string(m.field3) + "," + std::to_string(m.field5) + "," +
            std::to_string(m.field6) + "," + std::to_string(m.field7) + "," + std::to_string(m.field8);
  }

private:
  std::string& m_out;
};

class CDescribeIT : public CITMessageHandler {
public:
  CDescribeIT(CProtocolPort* port, std::string& out) : CITMessageHandler(port), m_out(out) {}
  void OnMsg12(const CITMsg12& m) override {
    m_out = "CITMsg12 " + std::to_string(m.value1) + "," + std::to_string(m.value2) + "," + Hex(m.value3, 8) + "," +
            Hex(m.value4, 8);
  }
  void OnMsg16(const CITMsg16& m) override {
    m_out = "CITMsg16 " + std::to_string(m.value1) + "," + std::to_string(m.value2) + "," + Hex(m.value3, 8) +
            " count=" + std::to_string(m.count);
  }
  void OnMsg14(const CITMsg14& m) override { m_out = "CITMsg14" + Range(m); }
  void OnMsg10(const CITMsg10&) override { m_out = "CITMsg10"; }
  void OnEraseBlock(const CITEraseBlock& m) override { m_out = "CITEraseBlock block=" + std::to_string(m.block); }
  void OnTransferEnd(const CITTransferEnd& m) override { m_out = "CITTransferEnd checksum=" + Hex(m.checksum, 4); }
  // Prints the byte count and a 16-bit sum in place of the data, which keeps the line short while
  // blocks with different sums can still be told apart.
  void OnDataBlock(const CITDataBlock& m) override {
    m_out = "CITDataBlock count=" + std::to_string(m.count) + " sum=" + Hex(ByteSum16(m.data, m.count), 4);
  }
  void OnTransferStart(const CITTransferStart& m) override { m_out = "CITTransferStart" + Range(m); }
  void OnMemoryInfoRequest(const CITMemoryInfoRequest&) override { m_out = "CITMemoryInfoRequest"; }
  void OnMsg13(const CITMsg13& m) override { m_out = "CITMsg13 " + std::to_string(m.value1) + "," + Hex(m.value2, 8); }
  void OnMsg17(const CITMsg17& m) override { m_out = "CITMsg17 " + std::to_string(m.value1) + "," + Hex(m.value2, 8); }
  void OnMsg15(const CITMsg15& m) override {
    m_out = "CITMsg15 result=" + std::to_string(m.value1) + " count=" + std::to_string(m.count);
  }
  // Five replies arrive in the same struct, so the name passed to Result is what tells them apart
  // in the line.
  void OnMsg11(const CITResultReply& m) override { Result("CITResultReply(11)", m); }
  void OnEraseBlockReply(const CITResultReply& m) override { Result("CITResultReply(9, erase)", m); }
  void OnTransferEndReply(const CITResultReply& m) override { Result("CITResultReply(7, end)", m); }
  void OnDataBlockReply(const CITResultReply& m) override { Result("CITResultReply(5, data)", m); }
  void OnTransferStartReply(const CITResultReply& m) override { Result("CITResultReply(3, start)", m); }
  void OnMemoryInfoReply(const CITMemoryInfoReply& m) override {
    m_out = "CITMemoryInfoReply";
    for (std::uint32_t l = 0; l < CITMemoryInfoReply::kListCount; ++l) {
      const auto& list = m.lists[l];
      m_out += " list" + std::to_string(l) + "[" + std::to_string(list.count) + "]";
      // The count in brackets is printed as received, but the loop also stops at kMaxEntries, so a
      // larger count shows fewer entries than it announces.
      for (std::uint32_t e = 0; e < list.count && e < CITMemoryInfoReply::kMaxEntries; ++e) {
        m_out += " " + Hex(list.entries[e].first, 8) + "," + Hex(list.entries[e].second, 8) + "," +
                 Hex(list.entries[e].third, 8);
      }
    }
  }

private:
  // Starts with a space because callers append it directly to the message name.
  static std::string Range(const CITRangeMessage& m) {
    return " destination=" + std::to_string(m.destination) + " address=" + Hex(m.address, 8) +
           " length=" + std::to_string(m.length);
  }
  void Result(const char* name, const CITResultReply& m) {
    m_out = std::string(name) + " result=" + std::to_string(m.result);
  }
  std::string& m_out;
};

class CDescribeDisplay : public CDisplayMessageHandler {
public:
  CDescribeDisplay(CProtocolPort* port, std::string& out) : CDisplayMessageHandler(port), m_out(out) {}
  void OnDisplayProgress(const DisplayProgress& m) override {
    m_out = "DisplayProgress target=" + std::to_string(m.target) + " flag=" + std::to_string(m.flag) +
            " percent=" + std::to_string(m.percent);
  }
  void OnDisplayText(const DisplayText& m) override {
    // A null text is passed with length 0, so it prints as empty quotes.
    m_out = "DisplayText target=" + std::to_string(m.target) + " " + Quoted(m.text, m.text ? m.length : 0);
  }
  void OnDisplayGetInfo(const DisplayGetInfo&) override { m_out = "DisplayGetInfo"; }
  void OnDisplayProgressResult(const DisplayProgressResult& m) override {
    m_out = "DisplayProgressResult result=" + std::to_string(m.result);
  }
  void OnDisplayTextResult(const DisplayTextResult& m) override {
    m_out = "DisplayTextResult result=" + std::to_string(m.result);
  }
  void OnDisplayInfo(const DisplayInfo& m) override {
    m_out = "DisplayInfo capabilities=" + std::to_string(m.capability0) + "," + std::to_string(m.capability1);
  }

private:
  std::string& m_out;
};

} // namespace

std::string DescribePacket(const std::uint8_t* data, std::size_t length) {
  const std::string size = std::to_string(length) + " bytes";
  if (length < Packet::kMinSize)
    return "malformed packet: " + size + ", too short for a header and a CRC";
  // The stream works on this copy, so the caller's bytes stay untouched; it must live as long as
  // the stream.
  std::vector<std::uint8_t> bytes(data, data + length);
  CBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size() * kBitsPerByte));
  const std::uint32_t declared = stream.Read32();
  // Past this check declared equals length and is at least kMinSize, so the subtractions below
  // cannot wrap around.
  if (declared != length)
    return "malformed packet: length field " + std::to_string(declared) + ", " + size;
  const std::uint32_t crcOffset = declared - Packet::kTrailerSize;
  // The CRC covers everything before the trailer, length field included. Peeking leaves the read
  // position at the protocol index, which the next Read32 needs.
  const bool crcOk = stream.PeekBits(crcOffset * kBitsPerByte, 16) == Crc16(bytes.data(), crcOffset, kCrc16Init);
  const std::uint32_t index = stream.Read32();
  const std::uint32_t channel = stream.Read32();
  const std::uint32_t type = stream.Read32();
  const PacketHeader header{index, channel, type, declared - Packet::kMinSize};

  // This prefix survives only when no handler has the index.
  std::string prefix = "protocol " + std::to_string(index) + " ";
  std::string text;
  CDescribePort port;
  port.SetLastHeader(header);
  CDescribeCtrl ctrl(&port, text);
  CDescribeIT it(&port, text);
  CDescribeDisplay display(&port, text);
  CProtocol* protocol = nullptr;
  if (index == ctrl.GetIndex()) {
    protocol = &ctrl;
    prefix = "ctrl ";
  } else if (index == it.GetIndex()) {
    protocol = &it;
    prefix = "it ";
  } else if (index == display.GetIndex()) {
    protocol = &display;
    prefix = "display ";
  }
  // Only channel 0 is decoded; on another channel even a known protocol gets the generic line,
  // such as "it type 4 channel 1 body 8 bytes".
  if (protocol && channel == 0) {
    protocol->Decode(stream, header);
    // Checked after Decode so that it replaces whatever a handler wrote from fields that ran past
    // the packet's end.
    if (stream.Overrun())
      text = "type " + std::to_string(type) + " truncated (body " + std::to_string(header.bodyLength) + " bytes)";
  }
  // Reached with no text when the protocol is unknown, the channel is not 0, or Decode led to no
  // handler that writes. Only the first case gets the closing remark.
  if (text.empty()) {
    text = "type " + std::to_string(type) + " channel " + std::to_string(channel) + " body " +
           std::to_string(header.bodyLength) + " bytes" + (protocol ? "" : " (not a protocol of this link)");
  }
  std::string line = prefix + text;
  // Added last, so it marks decoded, truncated and generic lines alike.
  if (!crcOk)
    line += " [CRC WRONG]";
  return line;
}

} // namespace Sim
