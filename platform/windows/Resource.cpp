// The program's resources on Windows: the resource section of the program file, reached through
// the system's four resource calls.
#include "platform/Resource.h"
#include "platform/windows/Win32.h"

namespace {

// Handles pass from Find to Load and Size, and from Load to Lock. A null at one step makes the
// next return null or 0, so callers may test the last result alone.
class ModuleResources : public Platform::ResourceProvider {
public:
  Platform::ResourceHandle Find(uint16_t id, const char* type) override {
    if (type == nullptr)
      return {};
    // A null module means the file that started the process; resources of its DLLs are not
    // searched.
    return {FindResourceA(nullptr, MAKEINTRESOURCEA(id), type)};
  }

  Platform::ResourceMemory Load(Platform::ResourceHandle resource) override {
    if (!resource)
      return {};
    return {LoadResource(nullptr, Info(resource))};
  }

  const uint8_t* Lock(Platform::ResourceMemory memory) override {
    if (!memory)
      return nullptr;
    // Nothing needs unlocking or freeing: the bytes stay valid while the program's module is
    // loaded.
    return static_cast<const uint8_t*>(LockResource(static_cast<HGLOBAL>(const_cast<void*>(memory.ref))));
  }

  uint32_t Size(Platform::ResourceHandle resource) override {
    return resource ? SizeofResource(nullptr, Info(resource)) : 0;
  }

private:
  static HRSRC Info(Platform::ResourceHandle resource) { return static_cast<HRSRC>(const_cast<void*>(resource.ref)); }
};

ModuleResources g_module;

} // namespace

namespace Platform {

ResourceProvider& BuiltInResources() { return g_module; }

} // namespace Platform
