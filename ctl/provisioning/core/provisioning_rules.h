// The rules of adding and removing ports that need no window and no operating system:
// which slot a new port takes, what its subkey holds, which COM numbers a batch or a run
// turns into ports or removes, and which device's friendly name names a COM number.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "registry_layout.h"

namespace pta::provisioning {

// The settings a batch of new ports takes (the settings dialog's add-mode record).
struct NewPortSettings {
    uint32_t IpAddress = 0;
    uint32_t TcpPort = 4001;
    uint32_t Protocol = 0;
    uint32_t AliveRxIndex = 1;  // non-zero: 7000/2500, 0: 25000/10000
    std::string Comment1;
    std::string Comment2;
};

// One value of a new port's subkey, in the order they are written.
struct RecordValue {
    const char* Name;
    bool IsText;
    uint32_t Number;
    std::string Text;
};
std::vector<RecordValue> PortRecordValues(uint32_t comNumber, uint32_t tcpPort, const NewPortSettings& settings);

// Slots 0..255 for one batch: a slot is taken while it has a worker or was reserved by an
// earlier port of the same batch.
class SlotReservations {
public:
    void Clear();
    // The lowest slot with no worker and no reservation, now reserved; -1 when none is left.
    int32_t Reserve(const std::function<bool(uint32_t slot)>& hasWorker);
    bool Reserved(uint32_t slot) const { return slot < kPortSlotCount && reserved_[slot]; }

private:
    bool reserved_[kPortSlotCount] = {};
};

// The outcome of a batch of additions or removals.
struct BatchResult {
    uint32_t done = 0;    // ports added or removed
    bool failed = false;  // a port failed and ended the batch
};

// Adds the COM numbers given, in order, with consecutive TCP ports from `firstTcp`.
// `add(com, tcp)` writes one port and says whether it succeeded; the first failure ends
// the batch.
BatchResult AddPorts(const std::vector<uint32_t>& comNumbers, uint32_t firstTcp,
                     const std::function<bool(uint32_t com, uint32_t tcp)>& add);

// The COM numbers of an add run: from base + startItem on, within the grid's 256 cells, the
// first `count` that `taken(com)` does not exclude. Taken numbers are skipped and do not
// use up a TCP port.
std::vector<uint32_t> AddRunComNumbers(uint32_t base, uint32_t startItem, uint32_t count,
                                       const std::function<bool(uint32_t com)>& taken);

// A removal run: from base + startItem on, within the grid, each configured COM number is
// removed until `count` were removed; a port in use is skipped and shortens the run by one.
// `remove(com)` says whether the removal succeeded; the first failure ends the run.
BatchResult RemoveRun(uint32_t base, uint32_t startItem, uint32_t count,
                      const std::function<bool(uint32_t com)>& configured,
                      const std::function<bool(uint32_t com)>& inUse,
                      const std::function<bool(uint32_t com)>& remove);

// True when a device's friendly name names COMn as a port of this system, in either of
// its two forms and without regard to case.
bool FriendlyNameNamesCom(const std::string& friendlyName, uint32_t comNumber);

}  // namespace pta::provisioning
