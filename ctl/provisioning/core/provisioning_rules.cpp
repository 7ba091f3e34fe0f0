/*
 * Holds the port rules that need no window or operating system call. The subkey values of a new
 * port come from its COM number, its TCP port and the batch settings. Slot reservations keep the
 * ports of one batch apart until their workers exist. The batch and run helpers walk COM numbers
 * and leave each write or removal to the caller's callback. Friendly names are matched in upper
 * case against both name formats.
 */
#include "provisioning_rules.h"

#include <stdio.h>

#include "bus_contract.h"
#include "port_grid.h"

namespace pta::provisioning {

namespace {

constexpr uint32_t kShortAliveRx = 7000;
constexpr uint32_t kShortAliveTx = 2500;
constexpr uint32_t kLongAliveRx = 25000;
constexpr uint32_t kLongAliveTx = 10000;

// Raises only ASCII a to z, so the match does not depend on the locale.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The number is passed as an int to fit the format's conversion; the result is cut at 63
// characters.
std::string Formatted(const char* format, uint32_t comNumber)
{
    char text[64];
    snprintf(text, sizeof text, format, static_cast<int>(comNumber));
    return text;
}

}  // namespace

std::vector<RecordValue> PortRecordValues(uint32_t comNumber, uint32_t tcpPort, const NewPortSettings& settings)
{
    // Any non-zero AliveRxIndex picks the short pair 7000/2500; zero picks 25000/10000.
    const bool shortPair = settings.AliveRxIndex != 0;
    return {
        {EncryptionValue, false, settings.Protocol, {}},
        {AliveRxTimerValue, false, shortPair ? kShortAliveRx : kLongAliveRx, {}},
        {AliveTxTimerValue, false, shortPair ? kShortAliveTx : kLongAliveTx, {}},
        {IpAddressValue, false, settings.IpAddress, {}},
        {TcpPortValue, false, tcpPort, {}},
        {ComPortValue, false, comNumber, {}},
        {Comment1Value, true, 0, settings.Comment1},
        {Comment2Value, true, 0, settings.Comment2},
    };
}

void SlotReservations::Clear()
{
    for (bool& slot : reserved_) slot = false;
}

// A reservation lasts until Clear, so two ports of one batch cannot get the same slot before
// either has a worker. For example, with slot 0 holding a worker, the first call gives 1 and the
// next gives 2.
int32_t SlotReservations::Reserve(const std::function<bool(uint32_t slot)>& hasWorker)
{
    for (uint32_t slot = 0; slot < kPortSlotCount; ++slot) {
        if (reserved_[slot] || hasWorker(slot)) continue;
        reserved_[slot] = true;
        return static_cast<int32_t>(slot);
    }
    return -1;
}

BatchResult AddPorts(const std::vector<uint32_t>& comNumbers, uint32_t firstTcp,
                     const std::function<bool(uint32_t com, uint32_t tcp)>& add)
{
    BatchResult result;
    // The TCP port moves on only after a success, so the ports added get consecutive numbers:
    // three COM numbers from 4001 get 4001, 4002 and 4003.
    uint32_t tcp = firstTcp;
    for (uint32_t com : comNumbers) {
        if (!add(com, tcp)) {
            result.failed = true;
            break;
        }
        ++tcp;
        ++result.done;
    }
    return result;
}

std::vector<uint32_t> AddRunComNumbers(uint32_t base, uint32_t startItem, uint32_t count,
                                       const std::function<bool(uint32_t com)>& taken)
{
    std::vector<uint32_t> run;
    for (uint32_t offset = startItem; run.size() < count && offset < kGridCells; ++offset) {
        const uint32_t com = base + offset;
        // A number beyond kMaxComNumber ends the run, even if fewer than `count` were found.
        if (com > kMaxComNumber) break;
        if (!taken(com)) run.push_back(com);
    }
    return run;
}

BatchResult RemoveRun(uint32_t base, uint32_t startItem, uint32_t count,
                      const std::function<bool(uint32_t com)>& configured,
                      const std::function<bool(uint32_t com)>& inUse,
                      const std::function<bool(uint32_t com)>& remove)
{
    BatchResult result;
    for (uint32_t offset = startItem; offset < kGridCells && result.done < count; ++offset) {
        const uint32_t com = base + offset;
        if (!configured(com)) continue;
        if (inUse(com)) {
            // Lowering the target keeps a port in use counted against the run. For example, with
            // count 3, offsets 0 to 4 configured and offset 1 in use, the target drops to 2, and
            // offsets 0 and 2 are removed. The decrement cannot wrap, because the loop only runs
            // while done < count.
            --count;
            continue;
        }
        if (!remove(com)) {
            result.failed = true;
            break;
        }
        ++result.done;
    }
    return result;
}

bool FriendlyNameNamesCom(const std::string& friendlyName, uint32_t comNumber)
{
    const std::string name = Upper(friendlyName);
    return name == Formatted(PTA_FRIENDLY_NAME_FORMAT_OLD, comNumber) ||
           name == Formatted(PTA_FRIENDLY_NAME_FORMAT, comNumber);
}

}  // namespace pta::provisioning
