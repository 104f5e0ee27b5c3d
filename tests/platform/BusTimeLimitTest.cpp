// The host end of the virtual bus against devices that do not keep to it: openings and control
// requests give up after the bus's time limit, bulk transfers keep waiting, and a device that
// comes back under its name is another instance.

#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/linux/VirtualBus.h"
#include "sim/CSimUSBDevice.h"
#include "tests/support/CHostileDevice.h"
#include "tests/support/CTempBusRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

using namespace Platform;
using TestSupport::BusTest;
using TestSupport::CHostileDevice;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Guid Generic{0xc7c4c4d3, 0x7b6b, 0x4ff5, {0xa9, 0xef, 0xbd, 0x3f, 0xae, 0x15, 0x9d, 0xc4}};
constexpr std::uint32_t IdentifyCode = 0x222080;

DeviceInstance InstanceOf(const std::string& path) {
  auto list = DeviceInterfaceList::Open(Generic);
  const DeviceInterfaceList::Member* member = list ? list->Find(path) : nullptr;
  EXPECT_NE(member, nullptr) << path;
  return member ? member->instance : DeviceInstance{};
}

} // namespace

TEST_F(BusTest, AnOpeningTheDeviceNeverTakesFailsAndNeverBlocks) {
  CHostileDevice device(Generic, "mute", CHostileDevice::Behaviour::NeverOpens);
  ASSERT_TRUE(device.IsPlugged());
  DeviceHandle first = OpenDevice(device.GetPath(), OpenMode::Plain);
  EXPECT_EQ(first, InvalidDevice);
  EXPECT_EQ(GetLastError(), Error::Timeout);
  // Openings the device never accepts fill its queue of connections; later ones fail at once
  // instead of waiting for room.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(OpenDevice(device.GetPath(), OpenMode::Plain), InvalidDevice) << i;
}

TEST_F(BusTest, AControlRequestWithoutAUsableReplyTimesOutAndIsCancelledWhileABulkReadWaitsOn) {
  for (auto behaviour : {CHostileDevice::Behaviour::OpenedThenMute, CHostileDevice::Behaviour::OversizedReplies}) {
    SCOPED_TRACE(behaviour == CHostileDevice::Behaviour::OpenedThenMute ? "no reply" : "oversized reply");
    CHostileDevice device(Generic, "dev", behaviour);
    DeviceHandle file = OpenDevice(device.GetPath(), OpenMode::Overlapped);
    ASSERT_NE(file, InvalidDevice);

    Overlapped read;
    read.Reset(false);
    Bytes buffer(64);
    EXPECT_FALSE(ReadDevice(file, buffer.data(), buffer.size(), &read, nullptr));
    EXPECT_EQ(GetLastError(), Error::IoPending);

    Bytes answer(255, 0xEE);
    std::size_t returned = 99;
    EXPECT_FALSE(DeviceIoControl(file, IdentifyCode, nullptr, 0, answer.data(), answer.size(), &returned));
    EXPECT_EQ(GetLastError(), Error::Timeout);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(answer, Bytes(255, 0xEE)); // nothing of a dropped reply is taken

    // The device hears the request withdrawn: CANCEL naming the request's tag.
    std::vector<Bytes> received;
    for (int round = 0; round < 500 && received.size() < 3; ++round) {
      received = device.Received();
      if (received.size() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0][0], VirtualBus::OpBulkIn);
    EXPECT_EQ(received[1][0], VirtualBus::OpIoctl);
    ASSERT_EQ(received[2].size(), 12u);
    EXPECT_EQ(received[2][0], VirtualBus::OpCancel);
    EXPECT_EQ(Bytes(received[2].begin() + 8, received[2].end()),
              Bytes(received[1].begin() + 4, received[1].begin() + 8));

    // A bulk transfer has no time limit of the bus: the read is still out.
    EXPECT_TRUE(read.IsPending());
    std::size_t transferred = 0;
    EXPECT_FALSE(GetOverlappedResult(file, &read, &transferred, false));
    EXPECT_EQ(GetLastError(), Error::IoIncomplete);
    EXPECT_TRUE(CloseDevice(file));
    EXPECT_FALSE(read.IsPending());
  }
}

TEST_F(BusTest, ADeviceBackUnderItsNameIsAnotherInstance) {
  Sim::CSimUSBDevice device(Generic, "orla");
  ASSERT_TRUE(device.Plug());
  const DeviceInstance before = InstanceOf(device.GetPath());
  EXPECT_EQ(InstanceOf(device.GetPath()), before); // the same file lists the same
  // The first file lives on under a hidden name, so that the new one cannot get its number.
  const std::string kept = std::filesystem::path(device.GetPath()).parent_path().string() + "/.kept";
  std::filesystem::create_hard_link(device.GetPath(), kept);
  device.Unplug();
  ASSERT_TRUE(device.Plug());
  EXPECT_NE(InstanceOf(device.GetPath()), before);
}
