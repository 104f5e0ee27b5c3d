// The program's resources on Windows: the resource section of the program file, reached through
// the system's four resource calls.
#include "platform/Resource.h"
#include "platform/windows/Win32.h"

namespace {

class ModuleResources : public platform::ResourceProvider
{
public:
    platform::ResourceHandle Find(uint16_t id, const char* type) override
    {
        if (type == nullptr)
            return {};
        return {FindResourceA(nullptr, MAKEINTRESOURCEA(id), type)};
    }

    platform::ResourceMemory Load(platform::ResourceHandle resource) override
    {
        if (!resource)
            return {};
        return {LoadResource(nullptr, Info(resource))};
    }

    const uint8_t* Lock(platform::ResourceMemory memory) override
    {
        if (!memory)
            return nullptr;
        return static_cast<const uint8_t*>(LockResource(static_cast<HGLOBAL>(const_cast<void*>(memory.ref))));
    }

    uint32_t Size(platform::ResourceHandle resource) override
    {
        return resource ? SizeofResource(nullptr, Info(resource)) : 0;
    }

private:
    static HRSRC Info(platform::ResourceHandle resource)
    {
        return static_cast<HRSRC>(const_cast<void*>(resource.ref));
    }
};

ModuleResources g_module;

} // namespace

namespace platform {

ResourceProvider& BuiltInResources() { return g_module; }

} // namespace platform
