/*
 * Lists a maker's USB interfaces through libusb and sysfs and passes on hot-plug events, without
 * opening a device. Users share one reference-counted Source, which owns the context and the
 * thread that runs its events; a listing holds a ContextUse while it walks the device list. Each
 * device goes from its port chain to a sysfs name, then through the maker test, its descriptors
 * and the kernel driver check before it becomes a member path. Arrival times and listeners share
 * one mutex, which the hot-plug callback holds while it calls the notices.
 */
#include "platform/libusb/LibUsbSource.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <libusb.h>
#include <unistd.h>

namespace Platform::LibUsb {

const Guid GenericInterfaceClass{0xc7c4c4d3, 0x7b6b, 0x4ff5, {0xa9, 0xef, 0xbd, 0x3f, 0xae, 0x15, 0x9d, 0xc4}};

namespace {

constexpr const char* MakerName = "Morvik AB";
constexpr std::uint8_t VendorSpecificClass = 0xFF;
constexpr std::size_t MaxPortDepth = 7;             // USB allows no deeper chain
// For example 0x1400 & 0x07FF gives 0x0400, so the packet size is 1024 bytes.
constexpr std::uint16_t MaxPacketSizeMask = 0x07FF; // the bits above count extra transactions
// Marks an instance as a libusb device's (the virtual bus's use device and inode numbers).
constexpr std::uint64_t InstanceVolumeTag = 0x55534200000000ull;

constexpr const char* SysfsDevices = "/sys/bus/usb/devices/";
// Arrivals older than this are forgotten: only a device's first moments matter.
constexpr std::chrono::seconds ArrivalMemory{10};

// Reads the first line only. A file that is missing or cannot be read gives an empty string, which
// callers treat as no match.
std::string ReadSysfsAttribute(const std::string& device, const char* attribute) {
  std::ifstream in(SysfsDevices + device + "/" + attribute);
  std::string line;
  std::getline(in, line);
  return line;
}

// Packs bus and address into one number: bus 3 with address 7 gives 3 * 256 + 7 = 775. The address
// fits in eight bits, so two devices present at once never share a key.
std::uint32_t EnumerationKey(libusb_device* device) {
  return static_cast<std::uint32_t>(libusb_get_bus_number(device)) << 8 | libusb_get_device_address(device);
}

// The environment is read once, at the first call from either the getter or the setter; later
// changes to the variable have no effect. Values other than "1" and "on" leave it off.
std::atomic<bool>& ZeroLengthPacketSetting() {
  static std::atomic<bool> setting{[] {
    const char* value = std::getenv("MORVIK_USB_ZERO_PACKET");
    return value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
  }()};
  return setting;
}

std::atomic<InitFunction> g_init{nullptr};

// Whether libusb could not start at the last try, and the reason not yet taken.
std::mutex g_unavailableMutex;
// Outlives the individual Source objects, so that repeated failed starts count as one outage and
// are reported once.
bool g_unavailable = false;
std::string g_unavailableReason;

std::mutex g_ruleFoldersMutex;
// Returns the list itself, not a copy: hold g_ruleFoldersMutex for as long as the reference is
// used.
std::vector<std::string>& RuleFolders() {
  static std::vector<std::string> folders{"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                          "/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"};
  return folders;
}

} // namespace

// Read when a Source is constructed, so a context that already runs is not affected; set it before
// the first use.
void SetInitFunction(InitFunction init) { g_init.store(init); }

// Taking the reason empties it, so a second call returns an empty string until libusb has started
// and then failed again.
std::string TakeUnavailableReason() {
  std::lock_guard<std::mutex> lock(g_unavailableMutex);
  return std::exchange(g_unavailableReason, std::string());
}

// Relaxed order is enough, because the flag stands alone and no other data is published through
// it.
bool ZeroLengthPackets() { return ZeroLengthPacketSetting().load(std::memory_order_relaxed); }
void SetZeroLengthPackets(bool on) { ZeroLengthPacketSetting().store(on, std::memory_order_relaxed); }

// A rule file counts when this process can open it for reading; its contents are not looked at.
bool UdevRuleInstalled() {
  std::lock_guard<std::mutex> lock(g_ruleFoldersMutex);
  for (const std::string& folder : RuleFolders())
    if (std::ifstream(folder + "/" + UdevRuleName).good())
      return true;
  return false;
}

void SetUdevRuleFolders(std::vector<std::string> folders) {
  std::lock_guard<std::mutex> lock(g_ruleFoldersMutex);
  RuleFolders() = std::move(folders);
}

// Works on its own copy and cuts from the end only: leading and inner blanks stay, and a text of
// nothing but blanks becomes empty.
std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// The one context, its hot-plug callback and its event thread.
class Source {
public:
  // The mutex is held through construction, so two first users cannot each start a context. The
  // static pointer is weak: it does not keep the Source alive, and the last ContextUse to go ends
  // it.
  static std::shared_ptr<Source> Acquire() {
    static std::mutex mutex;
    static std::weak_ptr<Source> current;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<Source> source = current.lock();
    // Without a context, each new use tries again: the system may offer USB by now.
    if (!source || !source->m_context) {
      source.reset(new Source());
      current = source;
    }
    return source;
  }

  ~Source() {
    if (!m_context)
      return;
    // The flag must be set before the event handler is woken, or the loop would go back into
    // libusb and the join would wait on. The join comes before libusb_exit because the thread uses
    // the context until it returns.
    m_stop = true;
    if (m_hotplug)
      libusb_hotplug_deregister_callback(m_context, m_hotplug);
    libusb_interrupt_event_handler(m_context);
    m_events.join();
    libusb_exit(m_context);
  }

  libusb_context* GetContext() const { return m_context; }

  // Old entries are dropped only when the next hot-plug event comes, so the time returned can lie
  // further back than ArrivalMemory; the caller has to compare it with the present.
  std::optional<std::chrono::steady_clock::time_point> ArrivalOf(std::uint32_t key) {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    auto it = m_arrivals.find(key);
    if (it == m_arrivals.end())
      return std::nullopt;
    return it->second;
  }

  int AddListener(std::function<void()> notice) {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    // Ids start at 1, which leaves 0 free to mean that nothing was registered.
    m_listeners.emplace(++m_nextListener, std::move(notice));
    return m_nextListener;
  }

  void RemoveListener(int id) {
    // The notices run under the same lock: once it is taken here, the listener's last one ended.
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    m_listeners.erase(id);
  }

private:
  Source() {
    const InitFunction init = g_init.load();
    const int result = init ? init(&m_context) : libusb_init(&m_context);
    std::lock_guard<std::mutex> lock(g_unavailableMutex);
    if (result != 0) {
      // The rest of the class takes a null context as the sign of a failed start: the destructor
      // then skips its work, and Acquire builds a new Source next time.
      m_context = nullptr;
      // Said once until libusb starts again: every listing tries anew.
      if (!g_unavailable) {
        g_unavailable = true;
        g_unavailableReason = libusb_strerror(static_cast<libusb_error>(result));
        std::fprintf(stderr,
                     "orla-tessa-update: no USB devices can be reached through libusb (%s); the tool tries "
                     "again when it looks for the instrument\n",
                     g_unavailableReason.c_str());
      }
      return;
    }
    // A successful start ends the outage: a reason nobody took is dropped, and the next failure is
    // reported anew.
    g_unavailable = false;
    g_unavailableReason.clear();
    // Without hot-plug support m_hotplug stays 0, no notice or arrival time is ever recorded, and
    // the event thread still runs for the transfers. No flag asks for the devices already present,
    // so those get no arrival time.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      libusb_hotplug_register_callback(
          m_context,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
          &Source::OnHotplug, this, &m_hotplug);
    }
    // A thread of its own runs libusb's events; the transfers' ends go on to the completion
    // queue from there (one hand-over; bench/usb measures what it costs).
    m_events = std::thread([this] {
      while (!m_stop)
        libusb_handle_events(m_context);
    });
  }

  // Runs on the event thread with the listeners' mutex held through every notice. A notice that
  // adds or removes a listener, or asks for an arrival time, would lock that mutex again and
  // deadlock.
  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self) {
    auto* source = static_cast<Source*>(self);
    std::lock_guard<std::mutex> lock(source->m_listenersMutex);
    const auto now = std::chrono::steady_clock::now();
    // Pruning at each event keeps the map small, as departures do not erase their entry. A new
    // device under a reused bus and address overwrites the old time.
    for (auto it = source->m_arrivals.begin(); it != source->m_arrivals.end();)
      it = now - it->second > ArrivalMemory ? source->m_arrivals.erase(it) : std::next(it);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
      source->m_arrivals[EnumerationKey(device)] = now;
    for (auto& entry : source->m_listeners)
      entry.second();
    return 0; // stay registered
  }

  libusb_context* m_context = nullptr;
  libusb_hotplug_callback_handle m_hotplug = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_events;
  std::mutex m_listenersMutex;
  std::map<int, std::function<void()>> m_listeners;
  int m_nextListener = 0;
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> m_arrivals; // under m_listenersMutex
};

ContextUse::ContextUse() : m_source(Source::Acquire()) {}
ContextUse::~ContextUse() = default;
libusb_context* ContextUse::Get() const { return m_source->GetContext(); }

// m_use already keeps the Source with a context alive, so Acquire returns that same one here and
// in the destructor. Without a context the id stays 0 and the notice is never called.
HotplugListener::HotplugListener(std::function<void()> notice) {
  if (m_use.Get())
    m_id = Source::Acquire()->AddListener(std::move(notice));
}

HotplugListener::~HotplugListener() {
  if (m_id)
    Source::Acquire()->RemoveListener(m_id);
}

std::optional<std::chrono::steady_clock::time_point> ArrivalOf(libusb_device* device) {
  return Source::Acquire()->ArrivalOf(EnumerationKey(device));
}

// The device must be kept referenced by the caller, since it is still used after the list has been
// freed. Being listed is not enough: the list can lag behind an unplugging, so sysfs must also
// show the same address. If address 7 re-enumerated on its socket as 8, devnum reads "8" and the
// answer is false.
bool IsPresent(libusb_device* device) {
  const ContextUse use;
  libusb_context* context = use.Get();
  if (!context)
    return false;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  bool listed = false;
  // Comparing pointers works because libusb keeps one object per connected device for as long as
  // it is referenced.
  for (ssize_t i = 0; i < count && !listed; ++i)
    listed = list[i] == device;
  if (count >= 0)
    libusb_free_device_list(list, 1);
  const std::string socket = SocketName(device);
  return listed && !socket.empty() &&
         ReadSysfsAttribute(socket, "devnum") == std::to_string(libusb_get_device_address(device));
}

bool HeldByKernelDriver(const std::string& socket, int configuration, int interfaceNumber) {
  // Socket 3-1.4 with configuration 1 and interface 0 gives the directory 3-1.4:1.0.
  const std::string link =
      SysfsDevices + socket + ":" + std::to_string(configuration) + "." + std::to_string(interfaceNumber) + "/driver";
  std::array<char, 256> target{};
  // readlink does not terminate the text, so the string is built from the returned length.
  const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
  if (length <= 0)
    return false; // no driver bound
  const std::string driver(target.data(), static_cast<std::size_t>(length));
  // The link's last path component is the driver's name. Without a slash, rfind gives npos, and
  // adding 1 wraps to 0, so the whole text is compared.
  return driver.substr(driver.rfind('/') + 1) != "usbfs";
}

bool IsUsbPath(const std::string& path) { return path.rfind(PathPrefix, 0) == 0; }

std::string SysfsName(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
  std::string name = std::to_string(bus);
  // For bus 3 and ports 1 and 4 the name grows from "3" to "3-1" to "3-1.4".
  for (std::size_t i = 0; i < ports.size(); ++i)
    name += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return name;
}

std::string SocketName(libusb_device* device) {
  std::array<std::uint8_t, MaxPortDepth> ports{};
  const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
  // Zero is a root hub and a negative value an error; both give the empty name that callers skip.
  if (depth <= 0)
    return std::string();
  return SysfsName(libusb_get_bus_number(device), std::vector<std::uint8_t>(ports.begin(), ports.begin() + depth));
}

// The vendor id is tried first and saves the sysfs read. A descriptor that cannot be read does not
// decide the matter: the manufacturer string still can, and it must equal the name exactly once
// trailing blanks are cut.
bool IsMakersDevice(libusb_device* device) {
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) == 0) {
    const auto& ids = ListedVendorIds();
    if (std::find(ids.begin(), ids.end(), descriptor.idVendor) != ids.end())
      return true;
  }
  const std::string name = SocketName(device);
  return !name.empty() && TrimTrailingBlanks(ReadSysfsAttribute(name, "manufacturer")) == MakerName;
}

std::vector<InterfaceFacts> MakerInterfaces(libusb_device* device) {
  std::vector<InterfaceFacts> found;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 || !config)
    return found;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    if (interface.num_altsetting < 1)
      continue;
    // Only the first alternate setting is examined; endpoints that exist in another setting are
    // not found.
    const libusb_interface_descriptor& setting = interface.altsetting[0];
    if (setting.bInterfaceClass != VendorSpecificClass)
      continue;
    InterfaceFacts facts;
    facts.configuration = config->bConfigurationValue;
    facts.number = setting.bInterfaceNumber;
    facts.stringIndex = setting.iInterface;
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
      const auto type = endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
      // An endpoint field of 0 means not found yet, which cannot clash with a real one because
      // endpoint 0 is the control endpoint.
      const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
      // The first endpoint of each kind is the pipe; any further one is not used.
      if (type == LIBUSB_TRANSFER_TYPE_BULK && in && !facts.bulkIn) {
        facts.bulkIn = endpoint.bEndpointAddress;
      } else if (type == LIBUSB_TRANSFER_TYPE_BULK && !in && !facts.bulkOut) {
        facts.bulkOut = endpoint.bEndpointAddress;
        facts.bulkOutMaxPacket = endpoint.wMaxPacketSize & MaxPacketSizeMask;
      } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in && !facts.interruptIn &&
                 (endpoint.wMaxPacketSize & MaxPacketSizeMask) > 0) {
        facts.interruptIn = endpoint.bEndpointAddress;
        facts.interruptMaxPacket = endpoint.wMaxPacketSize & MaxPacketSizeMask;
      }
    }
    // Two interfaces under one number would give two members one path.
    const bool duplicate = std::any_of(found.begin(), found.end(),
                                       [&](const InterfaceFacts& other) { return other.number == facts.number; });
    // Both bulk pipes are required, the interrupt pipe is not. A bulk OUT packet size of 0 is
    // refused, since a transfer's length could not be measured in such packets.
    if (facts.bulkIn && facts.bulkOut && facts.bulkOutMaxPacket > 0 && !duplicate)
      found.push_back(facts);
  }
  libusb_free_config_descriptor(config);
  return found;
}

std::vector<DeviceInterfaceList::Member> ListMembers() {
  std::vector<DeviceInterfaceList::Member> members;
  const ContextUse use;
  libusb_context* context = use.Get();
  if (!context)
    return members;
  libusb_device** list = nullptr;
  // A negative count is an error: the loop then does not run and there is no list to free.
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = list[i];
    const std::string socket = SocketName(device);
    if (socket.empty() || !IsMakersDevice(device))
      continue;
    // The tag's low 32 bits are zero, so the bus number fits in without touching it: bus 3 gives
    // 0x55534200000003.
    const DeviceInstance instance{InstanceVolumeTag | libusb_get_bus_number(device), libusb_get_device_address(device)};
    for (const InterfaceFacts& facts : MakerInterfaces(device))
      if (!HeldByKernelDriver(socket, facts.configuration, facts.number))
        members.push_back({PathPrefix + socket + ":" + std::to_string(facts.number), instance});
  }
  if (count >= 0)
    libusb_free_device_list(list, 1);
  return members;
}

std::optional<UnmatchedDevice> FindUnmatchedDevice(const std::string& path) {
  // "usb:" socket ":" interface
  const std::size_t colon = path.rfind(':');
  // In "usb:3-1.4:0" the last colon is at 9 and the prefix is 4 long, so the socket is the 5
  // characters between them. "usb:3" has its last colon at 3 and "usb::0" at 4, so both are
  // refused.
  if (!IsUsbPath(path) || colon <= std::strlen(PathPrefix))
    return std::nullopt;
  const std::string wanted = path.substr(std::strlen(PathPrefix), colon - std::strlen(PathPrefix));
  const ContextUse use;
  libusb_context* context = use.Get();
  if (!context)
    return std::nullopt;
  std::optional<UnmatchedDevice> found;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = list[i];
    // The interface number in the path plays no part: the search goes by socket alone, and a
    // maker's device there gives no result.
    if (SocketName(device) != wanted || IsMakersDevice(device))
      continue;
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
      continue;
    found = UnmatchedDevice{descriptor.idVendor, descriptor.idProduct,
                            TrimTrailingBlanks(ReadSysfsAttribute(wanted, "manufacturer")),
                            TrimTrailingBlanks(ReadSysfsAttribute(wanted, "product")), ListedVendorIds()};
    break;
  }
  if (count >= 0)
    libusb_free_device_list(list, 1);
  return found;
}

} // namespace Platform::LibUsb
