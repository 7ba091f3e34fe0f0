// The maintenance dialog's repairs without the operating system: the walk over Windows'
// device tree that finds the COM numbers of present Ports-class devices, the clean-up of
// the COM port database from a start number, and the removal of version 1.x registry keys.
// The dialog runs them over the real registry and database; tests over fakes.
#pragma once

#include <stdint.h>

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

#include "registry_layout.h"

namespace pta {

// The Win32 error codes that the repairs tell apart.
constexpr long kRegSuccess = 0;
constexpr long kRegFileNotFound = 2;
constexpr long kRegPathNotFound = 3;
constexpr long kRegAccessDenied = 5;
constexpr long kRegMoreData = 234;
constexpr long kRegNoMoreItems = 259;

// The key or value does not exist.
inline bool RegMissing(long status) { return status == kRegFileNotFound || status == kRegPathNotFound; }

// The registry of the local machine as the repairs use it. Keys are opaque handles; the
// null key is HKEY_LOCAL_MACHINE itself. Every call returns a Win32 error code.
class RegistryAccess {
public:
    using Key = void*;
    enum class Access { Enumerate, Read };

    virtual ~RegistryAccess() = default;
    // Opens a subkey (a path of names joined by "\") of parent.
    virtual long OpenKey(Key parent, const std::string& path, Access access, Key* key) = 0;
    // The name of the subkey at index into a buffer of bufferBytes bytes (its terminating
    // zero included): kRegMoreData when it does not fit, kRegNoMoreItems past the last.
    virtual long EnumSubkey(Key key, uint32_t index, uint32_t bufferBytes, std::string* name) = 0;
    // A string value read into a buffer of bufferBytes bytes (its terminating zero
    // included): kRegMoreData when it does not fit; a value that is not a string counts as
    // missing.
    virtual long QueryString(Key key, const std::string& name, uint32_t bufferBytes, std::string* value) = 0;
    // Deletes a key without subkeys, by its path under HKEY_LOCAL_MACHINE.
    virtual long DeleteKey(const std::string& path) = 0;
    virtual void CloseKey(Key key) = 0;
};

// --- The device tree walk ---

// Where Windows keeps its device tree, and what marks a Ports-class instance in it.
constexpr const char* kDeviceTreeKey = "SYSTEM\\CURRENTCONTROLSET\\ENUM";
constexpr const char* kClassValue = "CLASS";
constexpr uint32_t kClassBytes = 6;
constexpr const char* kPortsClass = "PORTS";
constexpr const char* kClassGuidValue = "CLASSGUID";
constexpr uint32_t kClassGuidBytes = 39;
constexpr const char* kPortsClassGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kPortNameValue = "PORTNAME";
constexpr const char* kDeviceParametersKey = "DEVICE PARAMETERS";
// Subkey names are read into a buffer of this size that grows as size * 2 + 2.
constexpr uint32_t kFirstNameBytes = 128;

// COM numbers 1..1024 named by present Ports-class devices.
using FoundPorts = std::bitset<kMaxComNumber + 1>;

// The COM number of a device's PORTNAME: it must begin with "COM" (any case); every "COM"
// is removed and the rest must be a decimal number 1..1024.
std::optional<uint32_t> ComNumberOfDevicePortName(std::string_view portName);

// Walks enumerator, device and instance keys of the device tree and records the COM
// number of every Ports-class instance with a PORTNAME in its key or its "DEVICE
// PARAMETERS" subkey. 1 when the whole tree was walked; 0 when an error other than a
// missing key or value stopped it (the table is then incomplete). Every key opened is
// closed.
int CollectPortNames(RegistryAccess& registry, FoundPorts& found);

// --- The COM port database clean-up ---

// The COM port database as the clean-up uses it; every call returns a Win32 error code.
class ComDbAccess {
public:
    virtual ~ComDbAccess() = default;
    virtual long Open() = 0;
    // The highest COM number the database holds.
    virtual long HighestComNumber(uint32_t* max) = 0;
    virtual long Release(uint32_t comNumber) = 0;
    // Claims the number even if it is in use.
    virtual long ForceClaim(uint32_t comNumber) = 0;
    virtual void Close() = 0;
};

// Makes every number from start (at least 1) to the database's highest claimed exactly
// when a present Ports-class device names it: each is released and claimed again if a
// device was found. Numbers below start and above the highest are never touched. 1 on
// success; 0 when the tree walk, the open or the size query failed (nothing was touched),
// or when a found number could not be claimed again.
int CleanComDb(uint32_t start, RegistryAccess& registry, ComDbAccess& db);

// --- The version 1.x keys ---

// The keys that version 1.x left, deleted in this order under HKEY_LOCAL_MACHINE.
constexpr int kVersion1KeyCount = 6;
extern const char* const kVersion1Keys[kVersion1KeyCount];
// Subkey names of a key being deleted are read up to this many characters.
constexpr uint32_t kDeleteNameChars = 260;

// Deletes a key with all its subkeys, deepest first. 1 when the key is gone (a key that
// does not exist counts as gone), 0 when it or one of its subkeys stays.
int DeleteKeyTree(RegistryAccess& registry, const std::string& path);

// Deletes the six keys of version 1.x, each directly or else as a tree. Keys that cannot
// be deleted stay; nothing is reported.
void CleanVersion1Keys(RegistryAccess& registry);

}  // namespace pta
