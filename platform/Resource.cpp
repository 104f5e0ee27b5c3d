// Which provider answers: the backend's built-in one, or the one a test put in its place.
#include "platform/Resource.h"

namespace {

Platform::ResourceProvider* g_replacement = nullptr;

Platform::ResourceProvider& Current() {
  return g_replacement != nullptr ? *g_replacement : Platform::BuiltInResources();
}

} // namespace

namespace Platform {

ResourceProvider* SetResourceProvider(ResourceProvider* provider) {
  ResourceProvider* previous = g_replacement;
  g_replacement = provider;
  return previous;
}

ResourceHandle FindProgramResource(uint16_t id, const char* type) { return Current().Find(id, type); }
ResourceMemory LoadProgramResource(ResourceHandle resource) { return Current().Load(resource); }
const uint8_t* LockProgramResource(ResourceMemory memory) { return Current().Lock(memory); }
uint32_t ProgramResourceSize(ResourceHandle resource) { return Current().Size(resource); }

} // namespace Platform
