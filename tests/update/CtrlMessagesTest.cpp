/*
 * Checks the control messages in both directions. Outwards, a message is built on the handler,
 * filled in and encoded, and its bytes are compared with a literal packet or with the expected
 * type and body. Inwards, a framed packet goes into FakePacketPort::Receive, which passes it to
 * the registered handler; RecordingCtrl then notes which callback ran. SetUp has to register the
 * handler first, or nothing would arrive.
 */
#include "tests/support/ExpectPacket.h"
#include "tests/support/FakePacketPort.h"
#include "update/CCtrlMessageHandler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Callbacks put their name into calls and, where the message has fields, a copy into the slot of
// its type. A slot holds the latest message alone, so tests that receive several of one type reset
// it in between; otherwise an old value could pass for a new one.
class RecordingCtrl : public CCtrlMessageHandler {
public:
  using CCtrlMessageHandler::CCtrlMessageHandler;

  void OnCtrlValue32(const CtrlValue32& m) override { Keep("Value32", m, value32); }
  void OnCtrlGetVersion(const CtrlGetVersion& m) override { Keep("GetVersion", m, getVersion); }
  void OnCtrlStartCode(const CtrlStartCode& m) override { Keep("StartCode", m, startCode); }
  void OnCtrlReboot(const CtrlReboot& m) override { Keep("Reboot", m, reboot); }
  void OnCtrlGetProtocols(const CtrlGetProtocols&) override { calls.push_back("GetProtocols"); }
  void OnCtrlGetInfo(const CtrlGetInfo&) override { calls.push_back("GetInfo"); }
  void OnCtrlValue8(const CtrlValue8& m) override { Keep("Value8", m, value8); }
  void OnCtrlVersion(const CtrlVersion& m) override { Keep("Version", m, version); }
  void OnCtrlProtocols(const CtrlProtocols& m) override { Keep("Protocols", m, protocols); }
  void OnCtrlInfo(const CtrlInfo& m) override { Keep("Info", m, info); }

  std::vector<std::string> calls;
  std::optional<CtrlValue32> value32;
  std::optional<CtrlGetVersion> getVersion;
  std::optional<CtrlStartCode> startCode;
  std::optional<CtrlReboot> reboot;
  std::optional<CtrlValue8> value8;
  std::optional<CtrlVersion> version;
  std::optional<CtrlProtocols> protocols;
  std::optional<CtrlInfo> info;

private:
  template <class M>
  void Keep(const char* name, const M& m, std::optional<M>& slot) {
    calls.push_back(name);
    slot.emplace(m);
  }
};

class CtrlMessages : public ::testing::Test {
protected:
  void SetUp() override { port.Register(&ctrl); }
  void TearDown() override { port.Unregister(&ctrl); }

  // Declared before ctrl, which takes its address, and so destroyed after it.
  FakePacketPort port;
  RecordingCtrl ctrl{&port};
};

TEST_F(CtrlMessages, EncodeByteForByte) {
  CtrlReboot reboot(ctrl);
  reboot.mode = CtrlMode::kUpdate;
  // The first four bytes are the length of the whole packet, themselves and the two closing bytes
  // included: 0x12 is 18 for an empty body, 0x13 is 19 with the one byte of mode. The protocol
  // number 7 comes next, and the type stands last before the body.
  EXPECT_EQ(EncodeToBytes(CtrlGetInfo(ctrl)), (Bytes{0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x47, 0xD3}));
  EXPECT_EQ(EncodeToBytes(reboot), (Bytes{0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x04, 0x04, 0x1C, 0x02}));
}

TEST_F(CtrlMessages, EncodeEveryTypeWithItsLayout) {
  CtrlReboot rebootHighBit(ctrl);
  rebootHighBit.mode = 0x84;
  CtrlGetVersion getBoot(ctrl);
  getBoot.which = CtrlGetVersion::kBoot;
  CtrlStartCode startCode(ctrl);
  startCode.address = 0x30000400;
  CtrlVersion version(ctrl);
  version.kind = 1;
  version.version = 112;
  version.build = 228;
  // The fields take 1, 1, 2, 1, 1, 2, 2 and 4 bytes, 14 in all, and the encoder adds a zero byte.
  // The values run on from byte to byte, so a swapped field or byte order shows.
  CtrlInfo info(ctrl);
  info.field1 = 1;
  info.field2 = 2;
  info.field3 = 0x0304;
  info.mode = CtrlMode::kUpdate;
  info.field5 = 5;
  info.field6 = 0x0607;
  info.field7 = 0x0809;
  info.field8 = 0x0A0B0C0D;
  CtrlProtocols none(ctrl);
  CtrlProtocols three(ctrl);
  // The entries are set as 10, 2 and 6 but written by rising index, after a count, as pairs of
  // index and version. Version 0x1FF does not fit its one byte and goes out as 0xFF.
  three.present[10] = three.present[2] = three.present[6] = true;
  three.version[2] = 1;
  three.version[6] = 3;
  three.version[10] = 0x1FF;
  CtrlValue32 value32(ctrl);
  value32.value = 0xCAFEBABE;
  CtrlValue8 value8(ctrl);
  value8.value = 0x1FF;

  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t type;
    Bytes body;
  };
  const Case cases[] = {
      {"get info", EncodeToBytes(CtrlGetInfo(ctrl)), 0, {}},
      {"info", EncodeToBytes(info), 1, {1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D, 0}},
      {"get protocols", EncodeToBytes(CtrlGetProtocols(ctrl)), 2, {}},
      {"protocols, none", EncodeToBytes(none), 3, {0}},
      {"protocols, three in index order", EncodeToBytes(three), 3, {3, 2, 1, 6, 3, 10, 0xFF}},
      {"reboot drops bit 7", EncodeToBytes(rebootHighBit), 4, {0x04}},
      {"start code", EncodeToBytes(startCode), 5, {0x30, 0x00, 0x04, 0x00}},
      {"get boot version", EncodeToBytes(getBoot), 6, {0x04}},
      {"version", EncodeToBytes(version), 7, {0x01, 0x00, 0x70, 0x00, 0xE4}},
      {"value32", EncodeToBytes(value32), 8, {0xCA, 0xFE, 0xBA, 0xBE}},
      {"value8", EncodeToBytes(value8), 9, {0xFF}},
  };
  for (const Case& c : cases)
    ExpectPacket(port, c.name, c.bytes, 7, c.type, c.body);
}

TEST_F(CtrlMessages, EveryTypeReachesItsHandler) {
  const char* const handlers[] = {"GetInfo",   "Info",       "GetProtocols", "Protocols", "Reboot",
                                  "StartCode", "GetVersion", "Version",      "Value32",   "Value8"};
  // Fifteen bytes match the longest body tried above, and the shorter messages accept the surplus.
  // For the protocols message the leading zero is a count of no entries.
  const Bytes zeros(15, 0);
  for (uint32_t type = 0; type <= 9; ++type) {
    ctrl.calls.clear();
    EXPECT_EQ(port.Receive(Frame(7, type, zeros)), ProtocolError::kNone) << type;
    EXPECT_EQ(ctrl.calls, std::vector<std::string>{handlers[type]}) << type;
  }
}

TEST_F(CtrlMessages, OtherChannelsAndUnknownTypesAreDroppedSilently) {
  // Type 1 is known but comes on channel 1; type 10 is the first past the handled 0 to 9; the last
  // has its top bit set and no body. To the port, dropping them is not an error.
  EXPECT_EQ(port.Receive(Frame(7, 1, Bytes(15, 0), 1)), ProtocolError::kNone);
  EXPECT_EQ(port.Receive(Frame(7, 10, Bytes(15, 0))), ProtocolError::kNone);
  EXPECT_EQ(port.Receive(Frame(7, 0x80000000u, {})), ProtocolError::kNone);
  EXPECT_TRUE(ctrl.calls.empty());
}

TEST_F(CtrlMessages, InfoDecodesFromFourteenBodyBytesOrMore) {
  const Bytes fields = {1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D};
  Bytes withPad = fields;
  withPad.push_back(0);
  for (const Bytes& body : {fields, withPad}) {
    ctrl.info.reset();
    ASSERT_EQ(port.Receive(Frame(7, 1, body)), ProtocolError::kNone) << body.size();
    ASSERT_TRUE(ctrl.info);
    EXPECT_EQ(ctrl.info->field1, 1);
    EXPECT_EQ(ctrl.info->field3, 0x0304);
    EXPECT_EQ(ctrl.info->mode, 4);
    EXPECT_EQ(ctrl.info->field5, 5);
    EXPECT_EQ(ctrl.info->field8, 0x0A0B0C0Du);
  }
  // One byte short: 13 bytes do not reach the end of field8.
  EXPECT_EQ(port.Receive(Frame(7, 1, Bytes(fields.begin(), fields.end() - 1))), ProtocolError::kBufferSizeError);
}

TEST_F(CtrlMessages, ProtocolsTable) {
  struct Case {
    const char* name;
    Bytes body;
    std::vector<std::pair<int, int>> expect; // (index, version) of the present entries
  };
  // A body is a count followed by pairs of index and version. The table has 11 entries, so in the
  // third case 11 and 255 fall outside while 10 is the last that fits.
  const Case cases[] = {
      {"none", {0}, {}},
      {"image transfer and display", {2, 2, 1, 6, 3}, {{2, 1}, {6, 3}}},
      {"indices beyond the table are skipped", {3, 11, 9, 255, 9, 10, 7}, {{10, 7}}},
      {"a later entry for the same index wins", {2, 2, 1, 2, 5}, {{2, 5}}},
  };
  for (const Case& c : cases) {
    ctrl.protocols.reset();
    ASSERT_EQ(port.Receive(Frame(7, 3, c.body)), ProtocolError::kNone) << c.name;
    ASSERT_TRUE(ctrl.protocols) << c.name;
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < 11; ++i)
      if (ctrl.protocols->present[i])
        got.emplace_back(i, ctrl.protocols->version[i]);
    EXPECT_EQ(got, c.expect) << c.name;
  }
  // The count promises two pairs and one follows.
  EXPECT_EQ(port.Receive(Frame(7, 3, {2, 2, 1})), ProtocolError::kBufferSizeError);
}

TEST_F(CtrlMessages, FieldsDecodeAsWritten) {
  CtrlVersion fresh(ctrl);
  EXPECT_EQ(fresh.kind, 3);
  EXPECT_EQ(fresh.version, 0xFFFF);
  EXPECT_EQ(fresh.build, 0xFFFF);
  EXPECT_EQ(CtrlValue8(ctrl).value, 0);

  ASSERT_EQ(port.Receive(Frame(7, 7, {0x00, 0x00, 0x70, 0x00, 0xE4})), ProtocolError::kNone);
  EXPECT_EQ(ctrl.version->kind, 0);
  EXPECT_EQ(ctrl.version->version, 112);
  EXPECT_EQ(ctrl.version->build, 228);
  ASSERT_EQ(port.Receive(Frame(7, 4, {0x84})), ProtocolError::kNone);
  // Bit 7 survives decoding, though encoding drops it: 0x84 stays 0x84 here and goes out as 0x04.
  EXPECT_EQ(ctrl.reboot->mode, 0x84);
  ASSERT_EQ(port.Receive(Frame(7, 6, {0xFF})), ProtocolError::kNone);
  EXPECT_EQ(ctrl.getVersion->which, 255);
  ASSERT_EQ(port.Receive(Frame(7, 5, {0x30, 0x00, 0x04, 0x00})), ProtocolError::kNone);
  EXPECT_EQ(ctrl.startCode->address, 0x30000400u);

  EXPECT_EQ(port.Receive(Frame(7, 7, {0x00, 0x00})), ProtocolError::kBufferSizeError);
}

} // namespace
