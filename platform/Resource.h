#pragma once
#include <cstdint>

// Data carried inside the program file itself (the OS image), found by a numeric id and a type
// name. Reaching it takes four steps, each of which can fail on its own on some systems, so that
// a caller can say which one failed: find, load, lock, and the size of what was found.
// The memory stays valid and unchanged for the life of the process; nothing is ever released.
// All calls are made on the GUI thread.
namespace Platform {

// What FindProgramResource found; empty when nothing was.
struct ResourceHandle {
  const void* ref = nullptr;
  explicit operator bool() const { return ref != nullptr; }
};

// What LoadProgramResource gave; empty when loading failed.
struct ResourceMemory {
  const void* ref = nullptr;
  explicit operator bool() const { return ref != nullptr; }
};

// The source of the program's resources. The program's own is built in; tests put another in its
// place to show a missing resource, a failing step or a crafted image.
class ResourceProvider {
public:
  virtual ~ResourceProvider() = default;
  virtual ResourceHandle Find(uint16_t id, const char* type) = 0;
  virtual ResourceMemory Load(ResourceHandle resource) = 0;
  // The first byte of the data, or nullptr on failure.
  virtual const uint8_t* Lock(ResourceMemory memory) = 0;
  // The size in bytes, or 0 on failure.
  virtual uint32_t Size(ResourceHandle resource) = 0;
};

// Replaces the program's resources for every later call (nullptr puts the program's own back)
// and returns the provider that was in place (nullptr for the program's own). The caller keeps
// ownership. Not for use while another thread may look a resource up.
ResourceProvider* SetResourceProvider(ResourceProvider* provider);

// Each backend's own: the resources carried in the program file.
ResourceProvider& BuiltInResources();

ResourceHandle FindProgramResource(uint16_t id, const char* type);
ResourceMemory LoadProgramResource(ResourceHandle resource);
const uint8_t* LockProgramResource(ResourceMemory memory);
uint32_t ProgramResourceSize(ResourceHandle resource);

} // namespace Platform
