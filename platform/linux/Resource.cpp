// The program's resources on Linux: the build assembles each one into the program file with an
// entry in the section "morvik_resources" (see app/linux/Resources.S.in), and the linker marks the
// section's bounds with __start_/__stop_ symbols. A program without resources has no such section;
// the weak references then read as null and every lookup finds nothing.
#include "platform/Resource.h"

#include <cstring>

namespace {

// One entry of the section, as the resource script lays it out: 8-byte fields, native order.
struct ResourceEntry {
  const char* type;
  uint64_t id;
  const uint8_t* data;
  uint64_t size;
};

extern "C" {
extern const ResourceEntry __start_morvik_resources[] __attribute__((weak));
extern const ResourceEntry __stop_morvik_resources[] __attribute__((weak));
}

// The data lies in the program file, mapped read-only by the loader: finding it is all there is,
// and loading and locking only pass the entry on.
class LinkedResources : public Platform::ResourceProvider {
public:
  Platform::ResourceHandle Find(uint16_t id, const char* type) override {
    if (type == nullptr || __start_morvik_resources == nullptr)
      return {};
    for (const ResourceEntry* e = __start_morvik_resources; e < __stop_morvik_resources; ++e) {
      if (e->id == id && std::strcmp(e->type, type) == 0)
        return {e};
    }
    return {};
  }

  Platform::ResourceMemory Load(Platform::ResourceHandle resource) override { return {resource.ref}; }

  const uint8_t* Lock(Platform::ResourceMemory memory) override {
    return memory ? static_cast<const ResourceEntry*>(memory.ref)->data : nullptr;
  }

  uint32_t Size(Platform::ResourceHandle resource) override {
    return resource ? uint32_t(static_cast<const ResourceEntry*>(resource.ref)->size) : 0;
  }
};

LinkedResources g_linked;

} // namespace

namespace Platform {

ResourceProvider& BuiltInResources() { return g_linked; }

} // namespace Platform
