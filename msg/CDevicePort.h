#pragma once

#include "msg/CPacketPort.h"

#include <cstdint>
#include <optional>
#include <string>

// What the control engine reads about the instrument behind a port: the identity the USB layer
// took from the device when it opened it.
struct PortDeviceInfo {
  uint16_t firmwareVersion = 0;
  uint16_t firmwareBuild = 0;
  std::string productName;
  // Where the USB layer gives them: the serial number ("(unknown)" when the device has none) and
  // the kind of firmware it runs (4: its update firmware; 0xFFFF: not known).
  std::string serialNumber = {};
  uint16_t firmwareKind = 0xFFFF;
  // The whole identity record the USB layer read, one "name: value" line per field, for reports
  // to support; empty where the transport keeps none.
  std::string identity = {};
};

// A packet port in front of one device that comes and goes. The USB packet port implements it
// from its USB port's slot and device information.
class CDevicePort : public CPacketPort {
public:
  // True while the port holds an open connection to the device.
  virtual bool IsDeviceOpen() const = 0;
  // The identity of the device the port is attached to; none once the port has given up its
  // slot, which happens before a removal reaches the protocols.
  virtual std::optional<PortDeviceInfo> GetDeviceInfo() const = 0;
  // true: until called with false, the port takes back only the device it holds now (by its
  // serial number) after that device leaves; others that arrive meanwhile are left alone. For the
  // length of an update, whose instrument restarts. A transport that serves one device may leave it.
  virtual void KeepToCurrentDevice(bool /*keep*/) {}
  // Whether an error the port reported says that the device has left (a transfer that found it
  // gone): its removal follows.
  virtual bool IsDeviceGone(const ProtocolError&) const { return false; }
};
