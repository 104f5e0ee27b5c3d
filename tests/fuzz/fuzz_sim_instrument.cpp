// Fuzz target: the simulated instrument fed any sequence of packets from a hostile host. It must
// never read outside what it received nor let its update memory be written outside a transfer.
// Input: one byte of configuration, then packets as a u16 big-endian length and that many bytes.

#include "sim/CSimInstrumentCore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Sim::SimInstrumentConfig config;
    config.startInUpdateMode = (data[0] & 1) != 0;
    config.noValidOs = (data[0] & 2) != 0;
    config.memorySize = 0x4000;
    config.eraseBlockSize = (data[0] & 4) ? 0x1000 : 0x300;
    config.maxPacketSize = (data[0] & 8) ? 64 : 512;
    if (data[0] & 16) {
        Sim::SimFault fault;
        std::string error;
        Sim::ParseSimFault("CITDataBlock#2:wrong-type", fault, error);
        config.faults.push_back(fault);
        Sim::ParseSimFault("CtrlGetVersion:fail", fault, error);
        config.faults.push_back(fault);
    }
    Sim::CSimInstrumentCore core(config);

    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        const std::size_t available = length < size - at ? length : size - at;
        for (const auto& output : core.HandlePacket(data + at, available)) {
            if (output.kind == Sim::SimOutput::Kind::Restart)
                core.Restart(true, output.mode);
            else if (output.kind == Sim::SimOutput::Kind::Leave)
                core.Restart(false, 0);
        }
        at += available;
    }
    const auto status = core.GetStatus();
    if (status.receivedBytes > status.transferLength)
        __builtin_trap();
    return 0;
}
