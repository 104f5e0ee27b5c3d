#pragma once
// Finding a device interface of a class and asking an attached device who it is.

#include "platform/DeviceFile.h"
#include "platform/Guid.h"
#include "usb/CUSBDeviceInfo.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Ostra::USB {

// Any thread. True when the class lists an interface with exactly this path; a failed listing
// counts as absent.
bool IsDevicePresent(const Platform::Guid& interfaceClass, const std::string& devicePath);

// Any thread. Lists the class afresh and gives the path of member index; false when the listing
// fails or there is no such member.
bool GetDevicePath(const Platform::Guid& interfaceClass, std::size_t index, std::string& devicePath);

// How long one identification may take, its opening included; a device that takes longer is
// given up.
constexpr std::chrono::milliseconds IdentificationBudget{1000};

// Any thread. Opens the device briefly and fills values over the defaults the caller put in; a
// request that fails leaves its default. False when the device could not be opened, or when a
// request ran out of time or the budget was spent (the device is asked nothing more): such a
// device is not identified.
// A maximum packet size that IsUsableMaxPacketSize refuses is not taken.
bool QueryDevice(const std::string& devicePath, USBDeviceInfoValues& values);

// A largest packet that the packet link can use: at least its smallest packet, at most one bulk
// read.
bool IsUsableMaxPacketSize(std::uint32_t size);

// Any thread. Reads the string descriptor whose index the given index request names; the text
// is the low byte of each UTF-16LE unit. False when a step fails or nothing comes back.
bool ReadStringDescriptor(Platform::DeviceHandle device, std::uint32_t indexIoctl, std::string& text);

} // namespace Ostra::USB
