/*
 * Builds the answers a simulated device gives when the host asks who it is. AnswerIdentityRequest
 * is the way in: simple driver requests are answered straight from the identity, while a control
 * transfer has its setup packet decoded by Control, which passes standard descriptor requests on
 * to StandardControl. Replies are SimReply values that own their data, and nothing is kept between
 * calls. Numbers of more than one byte go out low byte first, as USB wants.
 */
#include "sim/SimDeviceIdentity.h"
#include "usb/USBDriverInterface.h"

#include <cerrno>

namespace Sim {

namespace {

namespace USB = Ostra::USB;

// String descriptor indexes this device hands out.
enum StringIndex : std::uint8_t { StringManufacturer = 1, StringProduct, StringSerial, StringInterface };

// Low byte first: 0x7A11 goes out as 11 7A.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// UTF-8 text as a USB string descriptor (UTF-16LE after the two header bytes).
std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
  std::vector<std::uint8_t> descriptor{0, Platform::DescriptorTypeString};
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t code = c;
    // The lead byte tells how many continuation bytes follow, and the mask below keeps its payload
    // bits. For C3 A9, extra is 1, C3 masked with 1F gives 3, and 3 shifted left by 6 with 29
    // (hex) added gives U+00E9.
    std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) {
      code = c & (0x3F >> extra);
      // A sequence cut off by the end of the text is decoded from the bytes there are, without
      // reading past the end.
      for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k)
        code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += extra + 1;
    if (code > 0xFFFF)
      code = '?'; // beyond one UTF-16 unit: not needed by any device we play
    // Stops before a unit that would not fit, so the text is cut between units.
    if (descriptor.size() + 2 > Platform::StringDescriptorMaxSize)
      break;
    PutU16(descriptor, static_cast<std::uint16_t>(code));
  }
  descriptor[0] = static_cast<std::uint8_t>(descriptor.size());
  return descriptor;
}

std::vector<std::uint8_t> U16Bytes(std::uint16_t value) {
  std::vector<std::uint8_t> out;
  PutU16(out, value);
  return out;
}

SimReply StandardControl(const SimDeviceIdentity& id, std::uint16_t value) {
  // The high byte names the descriptor type and the low byte its index, so 0x0302 asks for string
  // 2, the product name.
  const std::uint8_t type = static_cast<std::uint8_t>(value >> 8);
  const std::uint8_t index = static_cast<std::uint8_t>(value);
  if (type == Platform::DescriptorTypeDevice && index == 0) {
    // USB fixes the order and width of these fields, 18 bytes in all, so none can be added,
    // dropped or moved.
    std::vector<std::uint8_t> d{Platform::DeviceDescriptorSize, Platform::DescriptorTypeDevice};
    PutU16(d, 0x0200); // bcdUSB
    d.push_back(0xFF); // class: vendor specific
    d.push_back(0);    // subclass
    d.push_back(0);    // protocol
    d.push_back(64);   // bMaxPacketSize0
    PutU16(d, id.vendorId);
    PutU16(d, id.productId);
    PutU16(d, id.firmwareVersion);
    d.push_back(StringManufacturer);
    d.push_back(StringProduct);
    d.push_back(StringSerial);
    d.push_back(1); // bNumConfigurations
    return SimReply::Bytes(d);
  }
  if (type == Platform::DescriptorTypeString) {
    switch (index) {
    // String 0 is the list of supported languages, here just one, hence the length of 4: two
    // header bytes and one 16-bit code.
    case 0: {
      std::vector<std::uint8_t> languages{4, Platform::DescriptorTypeString};
      PutU16(languages, Platform::LanguageEnglishUS);
      return SimReply::Bytes(languages);
    }
    case StringManufacturer:
      return SimReply::Bytes(StringDescriptor(id.manufacturer));
    case StringProduct:
      return SimReply::Bytes(StringDescriptor(id.product));
    case StringSerial:
      return SimReply::Bytes(StringDescriptor(id.serialNumber));
    case StringInterface:
      return SimReply::Bytes(StringDescriptor(id.interfaceName));
    default:
      break;
    }
  }
  return SimReply::Stall();
}

// Reads the first six bytes of setup unchecked, so the caller must have tested its length. A
// request it does not recognise ends in a stall, and so does an interface request for another
// interface number.
SimReply Control(const SimDeviceIdentity& id, const std::uint8_t* setup) {
  const std::uint8_t requestType = setup[0];
  const std::uint8_t request = setup[1];
  const std::uint16_t value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
  const std::uint16_t index = static_cast<std::uint16_t>(setup[4] | setup[5] << 8);

  if (requestType == Platform::RequestTypeStandardDeviceIn && request == Platform::RequestGetDescriptor)
    return StandardControl(id, value);
  if (requestType == Platform::RequestTypeVendorDeviceIn) {
    switch (request) {
    case USB::DEVICE_REQUEST_VENDOR_VALUE_0:
      return SimReply::Bytes(U16Bytes(id.vendorValue0));
    case USB::DEVICE_REQUEST_VENDOR_VALUE_1:
      return SimReply::Bytes(U16Bytes(id.vendorValue1));
    case USB::DEVICE_REQUEST_FIRMWARE_KIND:
      return SimReply::Bytes(U16Bytes(id.firmwareKind));
    case USB::DEVICE_REQUEST_BUILD_KIND:
      return SimReply::Bytes(U16Bytes(id.buildKind));
    case USB::DEVICE_REQUEST_FIRMWARE_VERSION:
      return SimReply::Bytes(U16Bytes(id.firmwareVersion));
    case USB::DEVICE_REQUEST_FIRMWARE_BUILD:
      return SimReply::Bytes(U16Bytes(id.firmwareBuild));
    case USB::DEVICE_REQUEST_MAX_PACKET_SIZE: {
      std::vector<std::uint8_t> size;
      // The 32-bit size goes out as two halves, low half first: 4096 becomes 00 10 00 00.
      PutU16(size, static_cast<std::uint16_t>(id.maxPacketSize));
      PutU16(size, static_cast<std::uint16_t>(id.maxPacketSize >> 16));
      return SimReply::Bytes(size);
    }
    default:
      return SimReply::Stall();
    }
  }
  if (requestType == Platform::RequestTypeVendorInterfaceIn && index == id.interfaceNumber) {
    if (request == USB::INTERFACE_REQUEST_KIND)
      return SimReply::Bytes(U16Bytes(id.interfaceKind));
    if (request == USB::INTERFACE_REQUEST_DESCRIPTION) {
      std::vector<std::uint8_t> text(id.interfaceDescription.begin(), id.interfaceDescription.end());
      text.push_back(0);
      if (text.size() > USB::InterfaceDescriptionSize)
        text.resize(USB::InterfaceDescriptionSize);
      return SimReply::Bytes(text);
    }
  }
  return SimReply::Stall();
}

} // namespace

SimReply SimReply::Stall() { return SimReply{EPIPE, {}}; }

SimReply SimReply::Bytes(std::vector<std::uint8_t> data) { return SimReply{0, std::move(data)}; }

SimReply SimReply::Held() {
  SimReply reply;
  reply.held = true;
  return reply;
}

SimReply SimReply::After(std::uint32_t ms) const {
  SimReply later = *this;
  later.delayMs = ms;
  return later;
}

SimReply AnswerIdentityRequest(const SimDeviceIdentity& id, std::uint32_t code, const std::uint8_t* input,
                               std::size_t inputLength) {
  switch (code) {
  case Platform::IoctlIdentify: {
    std::vector<std::uint8_t> answer = id.inquiry;
    if (answer.size() > Platform::IdentifyAnswerSize)
      answer.resize(Platform::IdentifyAnswerSize);
    return SimReply::Bytes(answer);
  }
  case Platform::IoctlManufacturerIndex:
    return SimReply::Bytes({StringManufacturer});
  case Platform::IoctlProductIndex:
    return SimReply::Bytes({StringProduct});
  case Platform::IoctlSerialIndex:
    return SimReply::Bytes({StringSerial});
  case Platform::IoctlInterfaceIndex:
    return SimReply::Bytes({StringInterface});
  case Platform::IoctlInterfaceNumber:
    return SimReply::Bytes(U16Bytes(id.interfaceNumber));
  case Platform::IoctlControlTransfer: {
    // Control and the length below read the setup packet up to input[7], so a shorter one must be
    // refused first.
    if (inputLength < Platform::SetupPacketSize)
      return SimReply{EINVAL, {}};
    SimReply answer = Control(id, input);
    // The length in the setup packet is only an upper limit: a host asking for 8 bytes of the
    // 18-byte device descriptor gets the first 8, while a shorter answer goes out as it is.
    const std::size_t wanted = input[6] | input[7] << 8;
    if (answer.status == 0 && answer.data.size() > wanted)
      answer.data.resize(wanted);
    return answer;
  }
  default:
    return SimReply{EINVAL, {}};
  }
}

} // namespace Sim
