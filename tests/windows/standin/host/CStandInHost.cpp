#include "tests/windows/standin/host/CStandInHost.h"

#include "platform/DriverRequests.h"
#include "sim/CSimTimer.h"
#include "tests/windows/standin/StandInProtocol.h"

#include <windows.h>
#include <winternl.h>

#include <devguid.h>
#include <newdev.h>
#include <setupapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace StandIn {

namespace {

constexpr GUID ControlGuid = STANDIN_CONTROL_GUID_INIT;
constexpr char BusHardwareId[] = "root\\morvik_standin\0"; // a list: ends with an empty id
// One limit for the three waits: service start, bus interface and device listing. The loops add up
// their sleeps, not the clock, so slow calls in between make the real wait longer than 20 seconds.
constexpr int BusWaitMs = 20000;
constexpr std::uint32_t PublishDelayMs = 50;

// NTSTATUS values the tool turns into Windows errors.
constexpr int StatusSuccess = 0;
constexpr int StatusInvalidParameter = static_cast<int>(0xC000000D);
constexpr int StatusPipeBroken = static_cast<int>(0xC000014B);
constexpr int StatusBufferOverflow = static_cast<int>(0x80000005);
constexpr int StatusNotFound = static_cast<int>(0xC0000225);

std::string LastError(const std::string& what) {
  return what + " failed (error " + std::to_string(GetLastError()) + ")";
}

// How a driver reports a device's refusal: a stall as a broken pipe.
int RefusalStatus(std::int32_t error) { return error == EPIPE ? StatusPipeBroken : StatusInvalidParameter; }

// The paths of the present interfaces of a class.
std::vector<std::string> InterfacePaths(const GUID& guid) {
  std::vector<std::string> paths;
  HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE)
    return paths;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &guid, i, &data); ++i) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
    // The extra room keeps the cbSize write inside the buffer even if size stayed 0.
    std::vector<char> buffer(size + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // The API wants the size of the fixed structure here, not of the whole buffer with the path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr))
      paths.emplace_back(detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(list);
  return paths;
}

// Waits until the bus device of that number is listed in its class, or no longer listed; returns
// its interface path when listed.
std::string WaitForListing(const Platform::Guid& guid, unsigned busNumber, bool listed) {
  GUID system;
  system.Data1 = guid.data1;
  system.Data2 = guid.data2;
  system.Data3 = guid.data3;
  std::copy(guid.data4.begin(), guid.data4.end(), system.Data4);
  // The hashes stop one number matching inside another: #1# is not found in a path holding #12#.
  const std::string part = "#" + std::to_string(busNumber) + "#";
  for (int waited = 0; waited < BusWaitMs; waited += 2) {
    const auto paths = InterfacePaths(system);
    const auto found = std::find_if(paths.begin(), paths.end(),
                                    [&](const std::string& path) { return path.find(part) != std::string::npos; });
    if ((found != paths.end()) == listed)
      return listed ? *found : std::string();
    Sleep(2);
  }
  throw std::runtime_error("the stand-in bus did not " + std::string(listed ? "list" : "drop") + " device " +
                           std::to_string(busNumber));
}

// Wine's PlugPlay service carries device notices to windows. A process that registers for them
// before the service listens never gets one (Wine gives up on the service at the first
// registration), and Wine starts its services anew, and late, whenever its server has stopped:
// so the service is started here and waited for before anything registers.
void EnsurePlugPlayRunning() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager)
    throw std::runtime_error(LastError("OpenSCManager"));
  SC_HANDLE service = OpenServiceA(manager, "PlugPlay", SERVICE_QUERY_STATUS | SERVICE_START);
  std::string failure = service ? "" : LastError("opening the PlugPlay service");
  SERVICE_STATUS status{};
  // Each pass asks the state again. A stopped service is told to start, and losing that race to
  // another process counts as success; a service still starting is only waited for, 10 ms at a
  // time.
  for (int waited = 0; failure.empty(); waited += 10) {
    if (!QueryServiceStatus(service, &status)) {
      failure = LastError("asking the PlugPlay service's state");
    } else if (status.dwCurrentState == SERVICE_RUNNING) {
      break;
    } else if (status.dwCurrentState == SERVICE_STOPPED && !StartServiceA(service, 0, nullptr) &&
               GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
      failure = LastError("starting the PlugPlay service");
    } else if (waited >= BusWaitMs) {
      failure = "the PlugPlay service did not start";
    } else {
      Sleep(10);
    }
  }
  if (service)
    CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!failure.empty())
    throw std::runtime_error(failure);
}

// A root-enumerated device with the bus's hardware id, its driver installed from the INF.
void InstallBus(const std::string& infPath) {
  HDEVINFO list = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SYSTEM, nullptr);
  if (list == INVALID_HANDLE_VALUE)
    throw std::runtime_error(LastError("SetupDiCreateDeviceInfoList"));
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  std::string failure;
  if (!SetupDiCreateDeviceInfoA(list, "morvik_standin", &GUID_DEVCLASS_SYSTEM, nullptr, nullptr, DICD_GENERATE_ID,
                                &device))
    failure = LastError("SetupDiCreateDeviceInfo");
  else if (!SetupDiSetDeviceRegistryPropertyA(list, &device, SPDRP_HARDWAREID,
                                              reinterpret_cast<const BYTE*>(BusHardwareId), sizeof BusHardwareId))
    failure = LastError("SetupDiSetDeviceRegistryProperty");
  else if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list, &device))
    failure = LastError("DIF_REGISTERDEVICE");
  SetupDiDestroyDeviceInfoList(list);
  if (!failure.empty())
    throw std::runtime_error(failure);
  BOOL reboot = FALSE;
  if (!UpdateDriverForPlugAndPlayDevicesA(nullptr, BusHardwareId, infPath.c_str(), INSTALLFLAG_FORCE, &reboot))
    throw std::runtime_error(LastError("UpdateDriverForPlugAndPlayDevices with " + infPath));
}

// Written beside the target and moved over it: a reader never sees half a file.
void WriteAtomically(const std::string& path, const void* data, std::size_t size) {
  const std::string temporary = path + ".tmp";
  {
    // The inner scope closes the stream, which flushes it, before the file is moved over the
    // target.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

// A bulk read of the tool waiting for an answer.
struct PendingRead {
  unsigned id;
  std::size_t room;
};

// One simulated device and its traffic. It stays in the map after it leaves the bus, so its
// number, status and image can still be asked for; busNumber tells whether it is plugged in.
struct Instrument {
  // The parameter outputs is moved from first, so the core is given the member's display. That
  // relies on outputs being declared before core, as members are initialised in order of
  // declaration.
  Instrument(const Sim::SimInstrumentConfig& config, InstrumentOutputs outputs, DeviceOptions device)
      : outputs(std::move(outputs)), device(device), core(config, nullptr, this->outputs.display) {
    core.SetNotices(this->outputs.notices, this->outputs.noticePrefix);
  }
  ~Instrument() {
    if (event)
      CloseHandle(event);
  }

  InstrumentOutputs outputs;
  DeviceOptions device;
  Sim::CSimInstrumentCore core;
  CDeviceModel* model = nullptr; // answers in place of the core while plugged in
  Sim::SimDeviceIdentity identity;
  std::string path;
  unsigned busNumber = 0;       // its device on the bus now; 0 while off the bus
  unsigned firstBusNumber = 0;  // its device when first plugged in: the instance id of its path
  std::uint64_t connection = 0; // changes whenever it leaves, and when the tool closes it
  std::deque<PendingRead> reads;
  std::deque<std::vector<std::uint8_t>> answers;
  std::deque<std::array<std::uint8_t, 16>> reports;
  HANDLE event = nullptr; // the tool's registered event, in this process
  bool announced = false;
  bool finished = false;
  std::uint32_t returns = 0;
  std::uint32_t imagesSaved = 0;
  bool publishDue = false; // the files are behind the instrument's state
};

struct CStandInHost::Impl {
  HANDLE requests = INVALID_HANDLE_VALUE; // overlapped: the inverted call waits here
  HANDLE control = INVALID_HANDLE_VALUE;  // answers, plugs and unplugs
  HANDLE stop = nullptr;
  std::thread requestThread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<int, std::unique_ptr<Instrument>> instruments;
  std::map<unsigned, int> byBusNumber;
  int nextInstrument = 1;
  std::string failure;

  Sim::CSimTimer timer;

  bool Ioctl(DWORD code, const void* input, std::size_t inputLength) const {
    DWORD returned = 0;
    return DeviceIoControl(control, code, const_cast<void*>(input), static_cast<DWORD>(inputLength), nullptr, 0,
                           &returned, nullptr) != 0;
  }

  // False when the request is gone (cancelled, or its file closed).
  bool Answer(unsigned id, int status, const std::uint8_t* data = nullptr, std::size_t length = 0) const {
    // Header and data go down as one block, the bytes directly after the StandInAnswer. This uses
    // only the control handle and no state that the mutex guards, so it also runs without the
    // lock.
    std::vector<std::uint8_t> record(sizeof(StandInAnswer) + length);
    StandInAnswer answer{id, status, static_cast<unsigned>(length), 0};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&answer), sizeof answer, record.begin());
    if (length)
      std::copy_n(data, length, record.begin() + sizeof answer);
    return Ioctl(STANDIN_IOCTL_COMPLETE, record.data(), record.size());
  }

  // Under mutex.
  void PlugLocked(int number, Instrument& instrument) {
    // Taken afresh at each plug, after ComeBack has restarted the core; a negative productId keeps
    // the core's own.
    instrument.identity = instrument.core.GetIdentity();
    if (instrument.device.productId >= 0)
      instrument.identity.productId = static_cast<std::uint16_t>(instrument.device.productId);
    StandInPlug plug{};
    const Platform::Guid& guid = instrument.device.interfaceClass;
    // The four fields fill the 16 bytes at offsets 0, 4, 6 and 8, the numbers in native byte
    // order.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&guid.data1), 4, plug.interfaceClass);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&guid.data2), 2, plug.interfaceClass + 4);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&guid.data3), 2, plug.interfaceClass + 6);
    std::copy_n(guid.data4.begin(), 8, plug.interfaceClass + 8);
    plug.flags = instrument.device.readsIgnoreCancel ? STANDIN_PLUG_READS_IGNORE_CANCEL : 0;
    // On the first plug firstBusNumber is still 0, so no instance is asked for. If that plug got 3
    // and a later one gets 5, the later one passes 3 and is listed under #3#.
    plug.instance = instrument.device.returnsUnderItsPath ? instrument.firstBusNumber : 0;
    // The driver numbers its children; the requests of the new one wait for this lock, so they
    // find it known.
    unsigned busNumber = 0;
    DWORD returned = 0;
    if (!DeviceIoControl(control, STANDIN_IOCTL_PLUG, &plug, sizeof plug, &busNumber, sizeof busNumber, &returned,
                         nullptr) ||
        returned != sizeof busNumber)
      throw std::runtime_error(LastError("plugging into the stand-in bus"));
    instrument.busNumber = busNumber;
    if (!instrument.firstBusNumber)
      instrument.firstBusNumber = busNumber;
    byBusNumber[busNumber] = number;
  }

  void UnplugLocked(Instrument& instrument) {
    if (!instrument.busNumber)
      return;
    const unsigned busNumber = instrument.busNumber;
    // Bus number and queues are cleared before the driver is told, and the new connection value
    // makes delayed answers already on the timer drop themselves. A second call returns at the
    // check above.
    instrument.busNumber = 0;
    ++instrument.connection;
    instrument.reads.clear();
    instrument.answers.clear();
    instrument.announced = false;
    Ioctl(STANDIN_IOCTL_UNPLUG, &busNumber, sizeof busNumber);
  }

  // Under mutex. Writing the files costs milliseconds under Wine, and the instrument changes with
  // every packet: while packets come, the files are brought up to date every PublishDelayMs.
  void PublishSoon(int number, Instrument& instrument) {
    // Packets at 0, 10 and 40 ms set one timer and give one update at about 50 ms. If Publish runs
    // earlier by another path it clears the flag, and the callback then does nothing unless a
    // newer change has set it again.
    if (instrument.publishDue)
      return;
    instrument.publishDue = true;
    timer.Schedule(PublishDelayMs, [this, number] {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = instruments.find(number);
      if (it != instruments.end() && it->second->publishDue)
        Publish(*it->second);
    });
  }

  void Publish(Instrument& instrument) {
    instrument.publishDue = false;
    const Sim::SimInstrumentStatus status = instrument.core.GetStatus();
    if (!instrument.outputs.saveImage.empty() && status.imagesReceived != instrument.imagesSaved) {
      const std::vector<std::uint8_t> image = instrument.core.GetReceivedImage();
      WriteAtomically(instrument.outputs.saveImage, image.data(), image.size());
    }
    instrument.imagesSaved = status.imagesReceived;
    if (!instrument.outputs.statusFile.empty()) {
      const std::string text = instrument.core.GetStatusText();
      WriteAtomically(instrument.outputs.statusFile, text.data(), text.size());
    }
  }

  // Pairs waiting reads with waiting answers; a read that has gone takes nothing. An answer larger
  // than its read fails that read and is lost, as a transfer that overran its buffer is.
  void Pump(Instrument& instrument) {
    while (!instrument.reads.empty() && !instrument.answers.empty()) {
      // The read leaves the queue whatever happens; the answer leaves only if the driver still
      // knew the read. With room for 64 bytes, an answer of 100 ends the read with
      // StatusBufferOverflow and both are gone; if the read was cancelled, the answer waits for
      // the next one.
      const PendingRead read = instrument.reads.front();
      instrument.reads.pop_front();
      const auto& bytes = instrument.answers.front();
      const bool fits = bytes.size() <= read.room;
      const bool taken =
          fits ? Answer(read.id, StatusSuccess, bytes.data(), bytes.size()) : Answer(read.id, StatusBufferOverflow);
      if (taken)
        instrument.answers.pop_front();
    }
  }

  void Announce(Instrument& instrument) {
    // Three reports queued in a row set the event once. The flag is cleared when a read finds the
    // queue empty, so a tool that reads until then is signalled for the next report.
    if (instrument.event && !instrument.announced && !instrument.reports.empty()) {
      instrument.announced = true;
      SetEvent(instrument.event);
    }
  }

  void ComeBack(int number, bool fromReboot, std::int32_t mode) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = instruments.find(number);
    if (it == instruments.end() || it->second->finished)
      return;
    Instrument& instrument = *it->second;
    // Restart comes before the plug so that the new device takes its identity from the restarted
    // core, and the files are written before the tool can find it again.
    instrument.core.Restart(fromReboot, mode);
    Publish(instrument);
    try {
      PlugLocked(number, instrument);
      ++instrument.returns;
    } catch (const std::exception& error) {
      // An exception here would leave through the timer's callback, so it is kept as text and the
      // waiters are woken.
      failure = error.what();
    }
    changed.notify_all();
  }

  void HandleWrite(int number, Instrument& instrument, const StandInRequest& request, const std::uint8_t* data) {
    if (instrument.model) {
      // The bytes are copied because the request buffer is used again for the next request. The
      // write stays open until the model's side calls CompleteWrite.
      instrument.model->OnBulkOut(request.id, std::vector<std::uint8_t>(data, data + request.inputLength));
      return;
    }
    Sim::SimReaction reaction = instrument.core.React(data, request.inputLength);
    // Immediate bytes are only queued here; Pump sends them further down, after the write itself
    // has been completed.
    for (auto& send : reaction.sends) {
      if (send.delayMs == 0) {
        instrument.answers.push_back(std::move(send.bytes));
        continue;
      }
      timer.Schedule(send.delayMs,
                     [this, number, connection = instrument.connection, bytes = std::move(send.bytes)]() mutable {
                       std::lock_guard<std::mutex> lock(mutex);
                       auto it = instruments.find(number);
                       // An answer for a tool that has gone, or from before a restart, is forgotten.
                       if (it == instruments.end() || it->second->connection != connection)
                         return;
                       it->second->answers.push_back(std::move(bytes));
                       Pump(*it->second);
                     });
    }
    Answer(request.id, StatusSuccess);
    if (reaction.leave) {
      Publish(instrument);
      UnplugLocked(instrument);
      timer.Schedule(instrument.core.Config().rebootDelayMs,
                     [this, number, fromReboot = reaction.fromReboot, mode = reaction.mode] {
                       ComeBack(number, fromReboot, mode);
                     });
    } else {
      PublishSoon(number, instrument);
      Pump(instrument);
    }
    changed.notify_all();
  }

  void HandleIoctl(Instrument& instrument, const StandInRequest& request, const std::uint8_t* input) {
    if (instrument.device.unansweredControlCode != 0 && request.code == instrument.device.unansweredControlCode)
      return; // the driver keeps it until the caller cancels it
    if (instrument.model) {
      // An empty result means the model leaves the request to the code below, which keeps the
      // event and the reports for it.
      if (auto reply = instrument.model->OnIoctl(request.code, input, request.inputLength)) {
        if (reply->held)
          return; // the driver keeps it until the caller cancels it
        // The timer gets copies of request and reply: the request thread moves on and reuses its
        // variables before the delay is over.
        if (reply->delayMs)
          timer.Schedule(reply->delayMs, [this, request, answer = *reply] { AnswerReply(request, answer); });
        else
          AnswerReply(request, *reply);
        return;
      }
    }
    switch (request.code) {
    case Platform::IoctlRegisterEvent:
    case Platform::IoctlUnregisterEvent: {
      // The input is a 32-bit handle value, widened to pointer size below; any other length is
      // refused before the old event is touched.
      if (request.inputLength != 4) {
        Answer(request.id, StatusInvalidParameter);
        return;
      }
      // Registering replaces an earlier event, so the old duplicate is closed for both codes; if
      // the new handle then cannot be borrowed, no event is left.
      if (instrument.event) {
        CloseHandle(instrument.event);
        instrument.event = nullptr;
      }
      if (request.code == Platform::IoctlRegisterEvent) {
        // The handle is the caller's: borrow it from its process.
        std::uint32_t value = 0;
        std::copy_n(input, 4, reinterpret_cast<std::uint8_t*>(&value));
        HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, request.processId);
        HANDLE mine = nullptr;
        // EVENT_MODIFY_STATE is the only right SetEvent needs. The duplicate belongs to this
        // process and lasts until it is closed here, even if the caller closes its own.
        const bool ok = process && DuplicateHandle(process, reinterpret_cast<HANDLE>(std::uintptr_t{value}),
                                                   GetCurrentProcess(), &mine, EVENT_MODIFY_STATE, FALSE, 0);
        if (process)
          CloseHandle(process);
        if (!ok) {
          Answer(request.id, StatusInvalidParameter);
          return;
        }
        instrument.event = mine;
      }
      // Clearing the flag lets Announce signal at once for reports that were queued before the
      // event was registered.
      instrument.announced = false;
      Answer(request.id, StatusSuccess);
      Announce(instrument);
      return;
    }
    case Platform::IoctlReadInterrupt: {
      if (instrument.reports.empty()) {
        instrument.announced = false;
        Answer(request.id, StatusSuccess);
        return;
      }
      const auto report = instrument.reports.front();
      // A report goes out whole or not at all: a reader with too little room gets an error and the
      // report stays first in the queue.
      if (request.outputLength < report.size()) {
        Answer(request.id, StatusBufferOverflow);
        return;
      }
      instrument.reports.pop_front();
      Answer(request.id, StatusSuccess, report.data(), report.size());
      return;
    }
    default: {
      if (!instrument.device.identifies) {
        Answer(request.id, StatusPipeBroken);
        return;
      }
      AnswerReply(request, Sim::AnswerIdentityRequest(instrument.identity, request.code, input, request.inputLength));
      return;
    }
    }
  }

  void AnswerReply(const StandInRequest& request, const Sim::SimReply& reply) const {
    // A reply of 18 bytes to a caller with room for 8 is refused as well: its status 0 is not
    // EPIPE, so the caller gets StatusInvalidParameter, not a cut-off reply.
    if (reply.status == 0 && reply.data.size() <= request.outputLength)
      Answer(request.id, StatusSuccess, reply.data.data(), reply.data.size());
    else
      Answer(request.id, RefusalStatus(reply.status));
  }

  void Handle(const StandInRequest& request, const std::uint8_t* input) {
    std::lock_guard<std::mutex> lock(mutex);
    auto known = byBusNumber.find(request.instrument);
    Instrument* instrument = nullptr;
    int number = 0;
    if (known != byBusNumber.end()) {
      number = known->second;
      auto it = instruments.find(number);
      // Old bus numbers stay in the map, so after a return from 3 to 5 a late request for 3 still
      // finds the instrument but fails this test.
      if (it != instruments.end() && it->second->busNumber == request.instrument)
        instrument = it->second.get();
    }
    if (!instrument) {
      // A device that has left: what it is still asked fails as a device gone would.
      if (request.id)
        Answer(request.id, StatusNotFound);
      return;
    }
    switch (request.kind) {
    case STANDIN_OPEN:
      instrument->core.Note("host connected");
      if (instrument->model)
        instrument->model->OnConnection(true);
      break;
    case STANDIN_CLOSE:
      if (instrument->model)
        instrument->model->OnConnection(false);
      // The new value voids delayed answers and the cleared queues void the rest, so the next
      // opener starts without leftover bulk data.
      ++instrument->connection;
      instrument->core.OnHostGone();
      instrument->core.Note("host disconnected");
      instrument->reads.clear();
      instrument->answers.clear();
      if (instrument->event) {
        CloseHandle(instrument->event);
        instrument->event = nullptr;
      }
      break;
    case STANDIN_IOCTL:
      HandleIoctl(*instrument, request, input);
      break;
    case STANDIN_WRITE:
      HandleWrite(number, *instrument, request, input);
      break;
    case STANDIN_READ:
      instrument->reads.push_back({request.id, request.outputLength});
      Pump(*instrument);
      break;
    default:
      if (request.id)
        Answer(request.id, StatusInvalidParameter);
    }
  }

  void RunRequests() {
    std::vector<std::uint8_t> buffer(sizeof(StandInRequest) + STANDIN_MAX_DATA);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = done;
      ResetEvent(done);
      DWORD returned = 0;
      BOOL ok = DeviceIoControl(requests, STANDIN_IOCTL_GET_REQUEST, nullptr, 0, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &returned, &overlapped);
      if (!ok && GetLastError() == ERROR_IO_PENDING) {
        HANDLE both[2] = {done, stop};
        // The done event is listed first, so when both are signalled the finished request is still
        // handled before the thread stops.
        if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) {
          // The cancelled call must be waited out: until it ends it may still write to buffer and
          // overlapped, which do not outlive this function.
          CancelIoEx(requests, &overlapped);
          GetOverlappedResult(requests, &overlapped, &returned, TRUE);
          break;
        }
        ok = GetOverlappedResult(requests, &overlapped, &returned, TRUE);
      }
      // With less than a header there is nothing to decode; the loop ends and the stored failure
      // wakes those waiting for a return.
      if (!ok || returned < sizeof(StandInRequest)) {
        std::lock_guard<std::mutex> lock(mutex);
        failure = LastError("waiting for the stand-in driver's requests");
        changed.notify_all();
        break;
      }
      StandInRequest request;
      std::copy_n(buffer.data(), sizeof request, reinterpret_cast<std::uint8_t*>(&request));
      // At least a header has arrived by now, so the subtraction cannot wrap; a length beyond the
      // bytes received is skipped, as Handle would read past them.
      if (request.inputLength > returned - sizeof request)
        continue;
      Handle(request, buffer.data() + sizeof request);
    }
    CloseHandle(done);
  }

  // Plugs it in; returns its number once it is listed, so that a caller may go looking for it at
  // once.
  int Add(std::unique_ptr<Instrument> added) {
    const Platform::Guid interfaceClass = added->device.interfaceClass;
    unsigned busNumber = 0;
    int number = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      number = nextInstrument++;
      Instrument& instrument = *(instruments[number] = std::move(added));
      // Written before the plug, so a caller that sees the device can already read its status
      // file.
      Publish(instrument);
      PlugLocked(number, instrument);
      busNumber = instrument.busNumber;
    }
    // The lock is free during the wait, which can last 20 seconds, since Handle needs it to answer
    // whatever the system asks of the new device.
    const std::string path = WaitForListing(interfaceClass, busNumber, true);
    std::lock_guard<std::mutex> lock(mutex);
    instruments[number]->path = path;
    return number;
  }

  // Call it under mutex. Entries are not erased while the host lives, so the reference stays good
  // after the lock is released, though its fields still need the lock.
  Instrument& Get(int number) const {
    auto it = instruments.find(number);
    if (it == instruments.end())
      throw std::invalid_argument("no instrument " + std::to_string(number));
    return *it->second;
  }
};

CStandInHost::CStandInHost(const std::string& infPath) : m_impl(std::make_unique<Impl>()) {
  EnsurePlugPlayRunning();
  // A bus left from an earlier run is used again, so that a second one is not installed.
  if (InterfacePaths(ControlGuid).empty())
    InstallBus(infPath);
  std::vector<std::string> paths;
  for (int waited = 0; (paths = InterfacePaths(ControlGuid)).empty(); waited += 10) {
    if (waited >= BusWaitMs)
      throw std::runtime_error("the stand-in bus did not appear");
    Sleep(10);
  }
  Impl& d = *m_impl;
  // Two handles, because the overlapped call stays pending on the first while answers and plugs
  // need calls on the second that finish before they return.
  d.requests = CreateFileA(paths.front().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  d.control = CreateFileA(paths.front().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (d.requests == INVALID_HANDLE_VALUE || d.control == INVALID_HANDLE_VALUE)
    throw std::runtime_error(LastError("opening the stand-in bus " + paths.front()));
  d.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  d.requestThread = std::thread([&d] { d.RunRequests(); });
}

CStandInHost::~CStandInHost() {
  Impl& d = *m_impl;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    for (auto& [number, instrument] : d.instruments) {
      // This stops a timer callback from plugging the instrument back in once the lock is
      // released.
      instrument->finished = true;
      d.UnplugLocked(*instrument);
      if (instrument->publishDue)
        d.Publish(*instrument);
    }
  }
  // The timer is stopped without the mutex, which its callbacks take. The handles are closed only
  // after the request thread has ended, as it uses them up to then.
  d.timer.Stop();
  SetEvent(d.stop);
  if (d.requestThread.joinable())
    d.requestThread.join();
  for (auto& [number, instrument] : d.instruments)
    instrument->core.FinishDisplay();
  CloseHandle(d.requests);
  CloseHandle(d.control);
  CloseHandle(d.stop);
}

int CStandInHost::Plug(const Sim::SimInstrumentConfig& config, InstrumentOutputs outputs, DeviceOptions device) {
  return m_impl->Add(std::make_unique<Instrument>(config, std::move(outputs), device));
}

int CStandInHost::PlugDevice(CDeviceModel& model, DeviceOptions device) {
  auto instrument = std::make_unique<Instrument>(Sim::SimInstrumentConfig{}, InstrumentOutputs{}, device);
  // Set before Add, so the first request already goes to the model. The model is not owned and is
  // called until Unplug clears the pointer.
  instrument->model = &model;
  return m_impl->Add(std::move(instrument));
}

void CStandInHost::Unplug(int instrument) {
  // Filled under the lock and used after it, as the wait for the listing runs unlocked. The number
  // is 0 if the device was away rebooting, and then there is nothing to wait for.
  unsigned busNumber = 0;
  Platform::Guid guid{};
  {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Instrument& target = m_impl->Get(instrument);
    target.finished = true;
    // Listed under the instance id of its path.
    busNumber = target.busNumber && target.device.returnsUnderItsPath ? target.firstBusNumber : target.busNumber;
    guid = target.device.interfaceClass;
    m_impl->UnplugLocked(target);
    // Cleared under the lock that Handle holds while calling the model, so once Unplug returns no
    // more callbacks come and the model may be destroyed.
    target.model = nullptr;
    if (target.publishDue)
      m_impl->Publish(target);
    target.core.FinishDisplay();
  }
  if (busNumber)
    WaitForListing(guid, busNumber, false);
}

void CStandInHost::QueueBulkIn(int instrument, std::vector<std::uint8_t> transfer) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  Instrument& target = m_impl->Get(instrument);
  if (!target.busNumber)
    return;
  target.answers.push_back(std::move(transfer));
  m_impl->Pump(target);
}

void CStandInHost::CompleteWrite(unsigned request, std::int32_t error) {
  // Takes no lock, as Answer uses only the control handle; a write whose request has gone is
  // ignored.
  m_impl->Answer(request, error == 0 ? StatusSuccess : RefusalStatus(error));
}

std::string CStandInHost::GetPath(int instrument) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->Get(instrument).path;
}

void CStandInHost::QueueInterruptReport(int instrument, const std::array<std::uint8_t, 16>& report) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  Instrument& target = m_impl->Get(instrument);
  target.reports.push_back(report);
  m_impl->Announce(target);
}

Sim::SimInstrumentStatus CStandInHost::GetStatus(int instrument) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->Get(instrument).core.GetStatus();
}

std::vector<std::uint8_t> CStandInHost::GetReceivedImage(int instrument) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->Get(instrument).core.GetReceivedImage();
}

std::string CStandInHost::GetSummary(int instrument) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->Get(instrument).core.GetSummary();
}

bool CStandInHost::IsPlugged(int instrument) const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->Get(instrument).busNumber != 0;
}

bool CStandInHost::WaitForReturns(int instrument, std::uint32_t returns, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  // The reference survives the wait, which releases the mutex, because instruments are not removed
  // from the map.
  const Instrument& target = m_impl->Get(instrument);
  // The count runs from the first plug, not from this call: to wait for a second return, pass 2. A
  // failure ends the wait early with false.
  return m_impl->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return target.returns >= returns || !m_impl->failure.empty();
  }) && m_impl->failure.empty();
}

std::string CStandInHost::GetFailure() const {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  return m_impl->failure;
}

} // namespace StandIn
