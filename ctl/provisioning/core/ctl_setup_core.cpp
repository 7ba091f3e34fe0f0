#include "ctl_setup_core.h"

#include <algorithm>
#include <cctype>

#include "com_db_core.h"
#include "port_config.h"

namespace pta {

const char* const kVersion1Keys[kVersion1KeyCount] = {
    "SYSTEM\\ControlSet001\\Services\\ptamf",
    "SYSTEM\\ControlSet001\\Services\\ptaser",
    "SYSTEM\\ControlSet002\\Services\\ptamf",
    "SYSTEM\\ControlSet002\\Services\\ptaser",
    "SYSTEM\\CurrentControlSet\\Services\\ptamf",
    "SYSTEM\\CurrentControlSet\\Services\\ptaser",
};

namespace {

using Key = RegistryAccess::Key;

// Closes a key at the end of its scope.
class KeyHold {
public:
    KeyHold(RegistryAccess& registry, Key key) : registry_(registry), key_(key) {}
    ~KeyHold() { registry_.CloseKey(key_); }
    KeyHold(const KeyHold&) = delete;
    KeyHold& operator=(const KeyHold&) = delete;

private:
    RegistryAccess& registry_;
    Key key_;
};

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// A registry key name holds no "\" and is never empty; anything else would name some
// other key than a subkey.
bool PlainKeyName(const std::string& name)
{
    return !name.empty() && name.find('\\') == std::string::npos;
}

// No registry key name is longer than 255 characters; a buffer past this is never needed.
constexpr uint32_t kLargestNameBytes = 1024;
// PORTNAME is read into this many bytes; a longer value is no COM name.
constexpr uint32_t kPortNameBytes = 64;

// The name of the subkey at index, in a buffer that grows while the name does not fit.
long SubkeyName(RegistryAccess& registry, Key key, uint32_t index, std::string* name)
{
    for (uint32_t bytes = kFirstNameBytes;; bytes = bytes * 2 + 2) {
        const long status = registry.EnumSubkey(key, index, bytes, name);
        if (status != kRegMoreData || bytes >= kLargestNameBytes) return status;
    }
}

// Compares a string value with an expected text. A missing value, or one too long for
// the buffer, does not match; other errors are returned.
long ValueMatches(RegistryAccess& registry, Key key, const char* name, uint32_t bytes, const char* expected,
                  bool* matches)
{
    std::string value;
    const long status = registry.QueryString(key, name, bytes, &value);
    *matches = status == kRegSuccess && EqualNoCase(value, expected);
    return status == kRegSuccess || status == kRegMoreData || RegMissing(status) ? kRegSuccess : status;
}

long IsPortsInstance(RegistryAccess& registry, Key instance, bool* ports)
{
    long status = ValueMatches(registry, instance, kClassValue, kClassBytes, kPortsClass, ports);
    if (status != kRegSuccess || *ports) return status;
    return ValueMatches(registry, instance, kClassGuidValue, kClassGuidBytes, kPortsClassGuid, ports);
}

// PORTNAME of an instance, from its key or else from its "DEVICE PARAMETERS" subkey.
// Success with an empty value when it is in neither place (or too long to be a name).
long InstancePortName(RegistryAccess& registry, Key instance, std::string* value)
{
    value->clear();
    long status = registry.QueryString(instance, kPortNameValue, kPortNameBytes, value);
    if (status == kRegMoreData) {
        value->clear();
        return kRegSuccess;
    }
    if (!RegMissing(status)) return status;
    Key parameters = nullptr;
    status = registry.OpenKey(instance, kDeviceParametersKey, RegistryAccess::Access::Read, &parameters);
    if (RegMissing(status)) return kRegSuccess;
    if (status != kRegSuccess) return status;
    KeyHold hold(registry, parameters);
    status = registry.QueryString(parameters, kPortNameValue, kPortNameBytes, value);
    if (status == kRegSuccess) return status;
    value->clear();
    return status == kRegMoreData || RegMissing(status) ? kRegSuccess : status;
}

long ReadInstance(RegistryAccess& registry, Key instance, FoundPorts& found)
{
    bool ports = false;
    long status = IsPortsInstance(registry, instance, &ports);
    if (status != kRegSuccess || !ports) return status;
    std::string portName;
    status = InstancePortName(registry, instance, &portName);
    if (status != kRegSuccess) return status;
    if (std::optional<uint32_t> number = ComNumberOfDevicePortName(portName)) found.set(*number);
    return kRegSuccess;
}

// Levels of the tree below its root: 0 enumerators, 1 devices, 2 instances.
constexpr int kInstanceLevel = 2;

long WalkLevel(RegistryAccess& registry, Key key, int level, FoundPorts& found)
{
    for (uint32_t index = 0;; ++index) {
        std::string name;
        long status = SubkeyName(registry, key, index, &name);
        if (status == kRegNoMoreItems) return kRegSuccess;
        if (status != kRegSuccess) return status;
        if (!PlainKeyName(name)) continue;
        const bool instance = level == kInstanceLevel;
        Key child = nullptr;
        status = registry.OpenKey(key, name,
                                  instance ? RegistryAccess::Access::Read : RegistryAccess::Access::Enumerate,
                                  &child);
        // A key listed a moment ago may be gone now.
        if (RegMissing(status)) continue;
        if (status != kRegSuccess) return status;
        KeyHold hold(registry, child);
        status = instance ? ReadInstance(registry, child, found) : WalkLevel(registry, child, level + 1, found);
        if (status != kRegSuccess) return status;
    }
}

}  // namespace

std::optional<uint32_t> ComNumberOfDevicePortName(std::string_view portName)
{
    if (portName.size() < 3 || !EqualNoCase(portName.substr(0, 3), "COM")) return std::nullopt;
    std::string upper(portName);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ComNumberFromPortName(upper);
}

int CollectPortNames(RegistryAccess& registry, FoundPorts& found)
{
    // Without the tree nothing is known to be present: that is a failure, never an empty
    // table, which would free every number.
    Key root = nullptr;
    if (registry.OpenKey(nullptr, kDeviceTreeKey, RegistryAccess::Access::Enumerate, &root) != kRegSuccess)
        return 0;
    KeyHold hold(registry, root);
    return WalkLevel(registry, root, 0, found) == kRegSuccess ? 1 : 0;
}

int CleanComDb(uint32_t start, RegistryAccess& registry, ComDbAccess& db)
{
    FoundPorts found;
    if (!CollectPortNames(registry, found)) return 0;
    if (db.Open() != kRegSuccess) return 0;
    uint32_t max = 0;
    if (db.HighestComNumber(&max) != kRegSuccess) {
        db.Close();
        return 0;
    }
    max = std::min(max, kComDbMaxPorts);
    bool claimsKept = true;
    for (uint32_t n = std::max<uint32_t>(start, 1); n <= max; ++n) {
        db.Release(n);
        if (n <= kMaxComNumber && found.test(n) && db.ForceClaim(n) != kRegSuccess) claimsKept = false;
    }
    db.Close();
    return claimsKept ? 1 : 0;
}

int DeleteKeyTree(RegistryAccess& registry, const std::string& path)
{
    // The empty path is HKEY_LOCAL_MACHINE itself.
    if (path.empty() || path == "\\") return 0;
    Key key = nullptr;
    long status = registry.OpenKey(nullptr, path, RegistryAccess::Access::Read, &key);
    if (RegMissing(status)) return 1;
    if (status != kRegSuccess) return 0;
    const std::string prefix = path.back() == '\\' ? path : path + "\\";
    std::string previous;
    for (;;) {
        std::string name;
        // No more subkeys, or one whose name cannot be read: either way the deletion of
        // the key itself below tells whether the tree is gone.
        if (registry.EnumSubkey(key, 0, kDeleteNameChars + 1, &name) != kRegSuccess) break;
        // A subkey that is still first after it was deleted would be taken for ever.
        if (!PlainKeyName(name) || name == previous) break;
        const std::string child = prefix + name;
        if (registry.DeleteKey(child) != kRegSuccess && !DeleteKeyTree(registry, child)) break;
        previous = name;
    }
    registry.CloseKey(key);
    status = registry.DeleteKey(path);
    return status == kRegSuccess || RegMissing(status) ? 1 : 0;
}

void CleanVersion1Keys(RegistryAccess& registry)
{
    for (const char* path : kVersion1Keys)
        if (registry.DeleteKey(path) != kRegSuccess) DeleteKeyTree(registry, path);
}

}  // namespace pta
