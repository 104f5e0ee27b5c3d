#pragma once

#include <cstdint>

// How errors reach protocols: a code and a second value (the USB layer's detail for USB failures).
struct ProtocolError {
  // Codes of the framing layer.
  static constexpr uint32_t kNone = 0;
  static constexpr uint32_t kPortFailure = 1;
  static constexpr uint32_t kMessageCrcError = 2;
  static constexpr uint32_t kBufferSizeError = 3;
  static constexpr uint32_t kUnknownProtocol = 4;
  static constexpr uint32_t kUnregisteredProtocol = 5;
  static constexpr uint32_t kSendFailed = 6;
  static constexpr uint32_t kUnknownMessage = 7;

  // Codes that stand for USB results; the transport gives their text. Each USB result that has a
  // name has its code here; the results without one between them travel on in the same order up
  // to kUSBLastResult, and every other failure as kUSBOtherFailure.
  static constexpr uint32_t kUSBOpenFailed = 13;
  static constexpr uint32_t kUSBAlreadyOpened = 14;
  static constexpr uint32_t kUSBReadCancelled = 15;
  static constexpr uint32_t kUSBWriteCancelled = 16;
  static constexpr uint32_t kUSBReadAlreadyPending = 17;
  static constexpr uint32_t kUSBInterruptCancelled = 18;
  static constexpr uint32_t kUSBReadFailed = 19;
  static constexpr uint32_t kUSBWriteFailed = 20;
  static constexpr uint32_t kUSBInterruptReadFailed = 21;
  static constexpr uint32_t kUSBInternalError = 22;
  static constexpr uint32_t kUSBNoMatchingOverlapped = 23;
  static constexpr uint32_t kUSBUndefinedProduct = 24;
  static constexpr uint32_t kUSBDeviceNotSupported = 25;
  static constexpr uint32_t kUSBPostMessageFailed = 26;
  static constexpr uint32_t kUSBWaitFailed = 27;
  static constexpr uint32_t kUSBBuildDeviceListFailed = 28;
  static constexpr uint32_t kUSBRegisterEventFailed = 29;
  static constexpr uint32_t kUSBUnregisterEventFailed = 30;
  static constexpr uint32_t kUSBCompletionPortFailed = 31;
  static constexpr uint32_t kUSBLastResult = 44;
  static constexpr uint32_t kUSBOtherFailure = 45;

  uint32_t code = kNone;
  uint32_t detail = 0;
};

// The text of a framing code 1 to 7, or nullptr for any other code.
const char* FramingErrorText(uint32_t code);
