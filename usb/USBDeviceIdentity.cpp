/*
 * Finds a device interface by class and asks an attached device who it is. QueryDevice opens the
 * device and sends its requests in turn through one Inquiry, which holds the deadline and
 * remembers a timeout, so that later requests fail at once. ReadString and VendorRequest build on
 * it and turn raw answers into text and numbers. A value reaches the caller's record only after
 * its request succeeded, so the defaults put there beforehand survive a failure. The interface
 * requests need the interface number and therefore follow it.
 */
#include "usb/USBDeviceIdentity.h"
#include "platform/DeviceInterfaces.h"
#include "platform/SystemError.h"
#include "usb/USBDriverInterface.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace Ostra::USB {

namespace {

constexpr std::size_t DescriptorVendorIdOffset = 8;
constexpr std::size_t DescriptorProductIdOffset = 10;
constexpr std::size_t StringDescriptorHeader = 2;
// One less than the bytes requested, so a description that fills its whole answer without a zero
// is cut to 254 characters.
constexpr std::size_t InterfaceDescriptionMaxText = InterfaceDescriptionSize - 1;

// Works from the last byte down, since the last is the most significant: 34 12 (hex) gives 0x12,
// then 0x1234. A count of zero gives 0; above four, the high bytes are shifted out.
std::uint32_t LittleEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;)
    value = value << 8 | bytes[i];
  return value;
}

// The requests of one identification. Once a request has run out of time, or the whole has taken
// longer than IdentificationBudget, the device is asked nothing more: identification runs on the
// GUI thread, and a device that answers each request just in time would otherwise hold it for the
// time limit of every request in turn.
class Inquiry {
public:
  using Deadline = std::chrono::steady_clock::time_point;
  explicit Inquiry(Platform::DeviceHandle device,
                   Deadline deadline = std::chrono::steady_clock::now() + IdentificationBudget)
      : m_device(device), m_deadline(deadline) {}

  bool Ioctl(std::uint32_t code, std::uint8_t* output, std::size_t capacity, std::size_t& returned,
             const std::uint8_t* input = nullptr, std::size_t inputLength = 0) {
    returned = 0;
    // The clock is read only before a request; one already under way is not cut short here.
    if (!m_gaveUp && std::chrono::steady_clock::now() >= m_deadline)
      m_gaveUp = true;
    if (m_gaveUp)
      return false;
    if (Platform::DeviceIoControl(m_device, code, input, inputLength, output, capacity, &returned))
      return true;
    // Only a timeout ends the inquiry. After another error, such as a request the device refuses,
    // the next one is still sent. The error must be read before a further system call can replace
    // it.
    m_gaveUp = Platform::GetLastError() == Platform::Error::Timeout;
    return false;
  }

  bool Control(const USBSetupPacket& setup, std::uint8_t* buffer, std::size_t capacity, std::size_t& returned) {
    const auto packet = setup.Bytes();
    return Ioctl(IOCTL_CONTROL_TRANSFER, buffer, capacity, returned, packet.data(), packet.size());
  }

  bool GaveUp() const { return m_gaveUp; }

private:
  Platform::DeviceHandle m_device;
  std::chrono::steady_clock::time_point m_deadline;
  bool m_gaveUp = false;
};

// A vendor request counts only when it returns exactly the bytes asked for.
template <typename Field>
bool VendorRequest(Inquiry& inquiry, std::uint8_t requestType, std::uint8_t request, std::uint16_t index,
                   std::uint16_t length, Field& field) {
  // Room for the longest answer asked for, so length must not exceed 4.
  std::array<std::uint8_t, 4> answer{};
  std::size_t returned = 0;
  if (!inquiry.Control({requestType, request, 0, index, length}, answer.data(), length, returned) || returned != length)
    return false;
  field = static_cast<Field>(LittleEndian(answer.data(), length));
  return true;
}

// Takes three requests: the driver names the descriptor's index, a two-byte read fetches its
// header, and a second read fetches the whole.
bool ReadString(Inquiry& inquiry, std::uint32_t indexIoctl, std::string& text) {
  std::uint8_t index = 0;
  std::size_t returned = 0;
  if (!inquiry.Ioctl(indexIoctl, &index, 1, returned) || returned < 1)
    return false;

  const auto value = static_cast<std::uint16_t>(DESCRIPTOR_STRING | index);
  std::array<std::uint8_t, STRING_DESCRIPTOR_BUFFER> descriptor{};
  if (!inquiry.Control(
          {REQUEST_TYPE_STANDARD_DEVICE_IN, REQUEST_GET_DESCRIPTOR, value, LANGUAGE_ENGLISH_US, StringDescriptorHeader},
          descriptor.data(), StringDescriptorHeader, returned) ||
      returned < 1)
    return false;

  // The first byte of a descriptor is its full length, header included: 10 means a header and four
  // two-byte units.
  const std::uint16_t length = descriptor[0];
  if (!inquiry.Control({REQUEST_TYPE_STANDARD_DEVICE_IN, REQUEST_GET_DESCRIPTOR, value, LANGUAGE_ENGLISH_US, length},
                       descriptor.data(), descriptor.size(), returned))
    return false;
  if (returned == 0) {
    text.clear();
    return false;
  }
  text.clear();
  // Skips the header and takes every second byte, so 10 bytes give those at 2, 4, 6 and 8. An
  // answer of the header alone gives an empty text and still succeeds.
  for (std::size_t i = StringDescriptorHeader; i < returned; i += 2)
    text += static_cast<char>(descriptor[i]);
  return true;
}

} // namespace

bool IsDevicePresent(const Platform::Guid& interfaceClass, const std::string& devicePath) {
  auto list = Platform::DeviceInterfaceList::Open(interfaceClass);
  return list && list->Find(devicePath) != nullptr;
}

bool GetDevicePath(const Platform::Guid& interfaceClass, std::size_t index, std::string& devicePath) {
  auto list = Platform::DeviceInterfaceList::Open(interfaceClass);
  return list && list->GetMember(index, devicePath);
}

// Both ends count: 18 and 49152 are usable, 17 and 49153 are not.
bool IsUsableMaxPacketSize(std::uint32_t size) { return size >= SmallestPacketSize && size <= BulkReadSize; }

bool ReadStringDescriptor(Platform::DeviceHandle device, std::uint32_t indexIoctl, std::string& text) {
  Inquiry inquiry(device);
  return ReadString(inquiry, indexIoctl, text);
}

bool QueryDevice(const std::string& devicePath, USBDeviceInfoValues& values) {
  // Taken before the opening, so a slow opening leaves less time for the requests.
  const Inquiry::Deadline deadline = std::chrono::steady_clock::now() + IdentificationBudget;
  Platform::DeviceHandle device = Platform::OpenDevice(devicePath, Platform::OpenMode::Plain);
  if (device == Platform::InvalidDevice)
    return false;
  Inquiry inquiry(device, deadline);

  std::array<std::uint8_t, IdentifyAnswerSize> identify{};
  std::size_t returned = 0;
  // The outcome is not looked at, but a timeout here still makes every later request fail.
  inquiry.Ioctl(IOCTL_IDENTIFY, identify.data(), identify.size(), returned);

  std::array<std::uint8_t, DEVICE_DESCRIPTOR_SIZE> descriptor{};
  // Only bytes the device sent are read: a short descriptor keeps the defaults.
  if (inquiry.Control(
          {REQUEST_TYPE_STANDARD_DEVICE_IN, REQUEST_GET_DESCRIPTOR, DESCRIPTOR_DEVICE, 0, DEVICE_DESCRIPTOR_SIZE},
          descriptor.data(), descriptor.size(), returned) &&
      returned >= DescriptorProductIdOffset + 2) {
    values.productId = LittleEndian(&descriptor[DescriptorProductIdOffset], 2);
    values.vendorId = static_cast<std::uint16_t>(LittleEndian(&descriptor[DescriptorVendorIdOffset], 2));
  }

  std::string text;
  if (ReadString(inquiry, IOCTL_MANUFACTURER_INDEX, text))
    values.manufacturer = text;
  if (ReadString(inquiry, IOCTL_PRODUCT_INDEX, text))
    values.productName = text;
  if (ReadString(inquiry, IOCTL_INTERFACE_INDEX, text))
    values.interfaceName = text;

  std::array<std::uint8_t, 2> number{};
  // Both interface requests carry this number as their index, so without a complete one they are
  // skipped.
  if (inquiry.Ioctl(IOCTL_INTERFACE_NUMBER, number.data(), number.size(), returned) && returned == number.size()) {
    values.interfaceNumber = static_cast<std::uint16_t>(LittleEndian(number.data(), 2));
    VendorRequest(inquiry, REQUEST_TYPE_VENDOR_INTERFACE_IN, INTERFACE_REQUEST_KIND, values.interfaceNumber, 2,
                  values.interfaceKind);

    std::array<std::uint8_t, InterfaceDescriptionSize> description{};
    if (inquiry.Control({REQUEST_TYPE_VENDOR_INTERFACE_IN, INTERFACE_REQUEST_DESCRIPTION, 0, values.interfaceNumber,
                         InterfaceDescriptionSize},
                        description.data(), description.size(), returned)) {
      // The text ends at the first zero or at the limit: 20 bytes with a zero at position 4 give
      // four characters.
      const std::size_t limit = std::min(returned, InterfaceDescriptionMaxText);
      const std::uint8_t* begin = description.data();
      const std::uint8_t* end = std::find(begin, begin + limit, 0);
      values.interfaceDescription.assign(begin, end);
    }
  }

  // A size no packet fits in, or one larger than a bulk read, is not taken: everything sized
  // from the record sees only sizes a transfer can carry.
  std::uint32_t maxPacketSize = 0;
  // Read into a local first, because VendorRequest writes its field before the range is checked.
  if (VendorRequest(inquiry, REQUEST_TYPE_VENDOR_DEVICE_IN, DEVICE_REQUEST_MAX_PACKET_SIZE, 0, 4, maxPacketSize) &&
      IsUsableMaxPacketSize(maxPacketSize))
    values.maxPacketSize = maxPacketSize;
  VendorRequest(inquiry, REQUEST_TYPE_VENDOR_DEVICE_IN, DEVICE_REQUEST_FIRMWARE_VERSION, 0, 2, values.firmwareVersion);
  VendorRequest(inquiry, REQUEST_TYPE_VENDOR_DEVICE_IN, DEVICE_REQUEST_FIRMWARE_BUILD, 0, 2, values.firmwareBuild);
  if (ReadString(inquiry, IOCTL_SERIAL_INDEX, text))
    values.serialNumber = text;
  VendorRequest(inquiry, REQUEST_TYPE_VENDOR_DEVICE_IN, DEVICE_REQUEST_FIRMWARE_KIND, 0, 2, values.firmwareKind);
  VendorRequest(inquiry, REQUEST_TYPE_VENDOR_DEVICE_IN, DEVICE_REQUEST_BUILD_KIND, 0, 2, values.buildKind);
  VendorRequest(inquiry, REQUEST_TYPE_VENDOR_DEVICE_IN, DEVICE_REQUEST_VENDOR_VALUE_1, 0, 2, values.vendorValue1);
  VendorRequest(inquiry, REQUEST_TYPE_VENDOR_DEVICE_IN, DEVICE_REQUEST_VENDOR_VALUE_0, 0, 2, values.vendorValue0);

  Platform::CloseDevice(device);
  // Failures other than a timeout do not count: a device that refuses requests is still
  // identified, with defaults in those fields. On false, values may be partly filled.
  return !inquiry.GaveUp();
}

} // namespace Ostra::USB
