// The maintenance dialog's repairs over a fake registry and COM port database: the device
// tree walk, the COM port database clean-up from a start number, and the deletion of key
// trees with the version 1.x keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "com_db_core.h"
#include "ctl_setup_core.h"

using namespace pta;

namespace {

// Map key used in place of the registry's case-insensitive names.
std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The appended separator flushes the last part. Empty parts are dropped, so "" and "\\" both give
// no parts and extra separators do not matter.
std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path + "\\") {
        if (c != '\\') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}

// A registry that behaves like Windows' where it matters: names without regard to case,
// subkeys listed by index in name order, a key with subkeys refuses to be deleted, a
// deleted key's handles fail, names and values that do not fit the buffer report more
// data. Errors can be put on any key, and every handle must be closed exactly once.
class FakeRegistry : public RegistryAccess {
public:
    // Returned for a handle or parent whose key has since been deleted.
    static constexpr long kKeyDeleted = 1018;  // ERROR_KEY_DELETED

    struct Value {
        std::string data;
        // A value with text false is a non-string value, which QueryString reports as not found.
        bool text = true;
    };

    // Creates a key with its parents; returns its full path as given.
    std::string Create(const std::string& path)
    {
        Node* node = &root_;
        for (const std::string& part : Split(path)) {
            // Children are keyed by their upper-case name, but the first spelling given is kept as
            // the name that enumeration returns.
            auto& child = node->children[Upper(part)];
            if (!child) {
                child = std::make_unique<Node>();
                child->name = part;
            }
            node = child.get();
        }
        return path;
    }
    void Set(const std::string& path, const std::string& name, const std::string& data, bool text = true)
    {
        Create(path);
        // Value names are stored upper-cased, so lookups ignore case.
        Find(path)->values[Upper(name)] = {data, text};
    }
    bool Exists(const std::string& path) { return Find(path) != nullptr; }

    // Every key path below the root, in upper case.
    std::set<std::string> AllKeys()
    {
        std::set<std::string> keys;
        List(root_, "", keys);
        return keys;
    }

    // Errors put on a key (upper-case path): on opening it, enumerating it, reading any of
    // its values, deleting it.
    std::map<std::string, long> openErrors, enumErrors, queryErrors, deleteErrors;
    // Keys whose deletion reports success but leaves them in place.
    std::set<std::string> deletesThatLie;

    // Each entry is recorded upper-cased, including deletions that lie.
    std::vector<std::string> deleted;  // paths in the order they went
    // Goes up on each open and down on each valid close. The tests expect 0 at the end.
    int openHandles = 0;
    // Counts closes of handles that are unknown or already closed.
    int badCloses = 0;

    long OpenKey(Key parent, const std::string& path, Access, Key* key) override
    {
        *key = nullptr;
        std::string full = path;
        if (parent) {
            Handle* h = Known(parent);
            if (!h) return 6;  // ERROR_INVALID_HANDLE
            // Opening below a handle whose key is gone fails as on Windows.
            if (!Find(h->path)) return kKeyDeleted;
            full = h->path + "\\" + path;
        }
        // Injected errors are checked before existence, so a missing-key error can be forced on a
        // key that exists.
        if (auto e = openErrors.find(Upper(full)); e != openErrors.end()) return e->second;
        if (!Find(full)) return kRegFileNotFound;
        // Each open gets a fresh handle, so every open must be matched by exactly one close.
        auto* h = new Handle{full};
        handles_.insert(h);
        ++openHandles;
        *key = h;
        return kRegSuccess;
    }
    long EnumSubkey(Key key, uint32_t index, uint32_t bufferBytes, std::string* name) override
    {
        Handle* h = Known(key);
        if (!h) return 6;
        Node* node = Find(h->path);
        if (!node) return kKeyDeleted;
        if (auto e = enumErrors.find(Upper(h->path)); e != enumErrors.end()) return e->second;
        if (index >= node->children.size()) return kRegNoMoreItems;
        // std::map orders by upper-case name, so index i is the i-th subkey by name regardless of
        // case.
        auto it = node->children.begin();
        std::advance(it, index);
        // The buffer must hold the name plus a terminator: 127 characters fit in 128 bytes, 128 do
        // not.
        if (it->second->name.size() + 1 > bufferBytes) return kRegMoreData;
        *name = it->second->name;
        return kRegSuccess;
    }
    long QueryString(Key key, const std::string& name, uint32_t bufferBytes, std::string* value) override
    {
        Handle* h = Known(key);
        if (!h) return 6;
        Node* node = Find(h->path);
        if (!node) return kKeyDeleted;
        if (auto e = queryErrors.find(Upper(h->path)); e != queryErrors.end()) return e->second;
        auto it = node->values.find(Upper(name));
        if (it == node->values.end() || !it->second.text) return kRegFileNotFound;
        if (it->second.data.size() + 1 > bufferBytes) return kRegMoreData;
        *value = it->second.data;
        return kRegSuccess;
    }
    long DeleteKey(const std::string& path) override
    {
        if (auto e = deleteErrors.find(Upper(path)); e != deleteErrors.end()) return e->second;
        const std::vector<std::string> parts = Split(path);
        // An empty path would be the root, so it is refused.
        if (parts.empty()) return kRegAccessDenied;
        Node* parent = &root_;
        // A missing parent anywhere along the path makes the result "not found".
        for (size_t i = 0; i + 1 < parts.size() && parent; ++i) parent = Child(parent, parts[i]);
        Node* node = parent ? Child(parent, parts.back()) : nullptr;
        if (!node) return kRegFileNotFound;
        // A key with subkeys is refused, which forces callers to delete the deepest keys first.
        if (!node->children.empty()) return kRegAccessDenied;
        deleted.push_back(Upper(path));
        if (!deletesThatLie.count(Upper(path))) parent->children.erase(Upper(parts.back()));
        return kRegSuccess;
    }
    void CloseKey(Key key) override
    {
        Handle* h = Known(key);
        // An unknown handle is not freed, only counted.
        if (!h) {
            ++badCloses;
            return;
        }
        handles_.erase(h);
        delete h;
        --openHandles;
    }

    ~FakeRegistry() override
    {
        // Frees handles left open, so a failing test does not leak.
        for (Handle* h : handles_) delete h;
    }

private:
    struct Node {
        std::string name;
        std::map<std::string, std::unique_ptr<Node>> children;  // by upper-case name
        std::map<std::string, Value> values;
    };
    struct Handle {
        std::string path;
    };

    static Node* Child(Node* node, const std::string& name)
    {
        auto it = node->children.find(Upper(name));
        return it == node->children.end() ? nullptr : it->second.get();
    }
    Node* Find(const std::string& path)
    {
        Node* node = &root_;
        for (const std::string& part : Split(path))
            if (!(node = Child(node, part))) return nullptr;
        return node;
    }
    Handle* Known(Key key)
    {
        // Key is an opaque pointer. It is looked up in the set before use, so a closed handle is
        // rejected without being dereferenced.
        auto* h = static_cast<Handle*>(key);
        return handles_.count(h) ? h : nullptr;
    }
    static void List(const Node& node, const std::string& path, std::set<std::string>& keys)
    {
        for (const auto& [name, child] : node.children) {
            // Full paths are built from the upper-case map keys, so AllKeys is in upper case.
            const std::string full = path.empty() ? name : path + "\\" + name;
            keys.insert(full);
            List(*child, full, keys);
        }
    }

    Node root_;
    std::set<Handle*> handles_;
};

const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum";
// The class GUID that the walk accepts in place of the class name "Ports".
const std::string kGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

// A Ports-class instance naming a COM port in its key.
std::string AddPort(FakeRegistry& registry, const std::string& instance, const std::string& portName)
{
    const std::string path = kEnum + "\\" + instance;
    // Class, GUID and PortName all go on the instance key itself.
    registry.Set(path, "Class", "Ports");
    registry.Set(path, "ClassGUID", kGuid);
    registry.Set(path, "PortName", portName);
    return path;
}

std::vector<uint32_t> Numbers(const FoundPorts& found)
{
    std::vector<uint32_t> numbers;
    // Lists the set bits of FoundPorts in ascending order.
    for (uint32_t n = 0; n < found.size(); ++n)
        if (found.test(n)) numbers.push_back(n);
    return numbers;
}

TEST(DevicePortName, MustBeComAndANumberInRange)
{
    struct Case {
        const char* name;
        uint32_t number;  // 0: none
    };
    // "COM" in any case followed by digits only, from 1 to 1024. "COMCOM7" still gives 7, while
    // COM1025, COM0, a trailing space and a sign give nothing.
    const Case cases[] = {
        {"COM5", 5}, {"com12", 12}, {"Com1024", 1024}, {"COMCOM7", 7}, {"COM1025", 0}, {"COM0", 0},
        {"LPT1", 0}, {"XCOM5", 0}, {"COM", 0}, {"", 0}, {"CO", 0}, {"COM5 ", 0}, {"COM-5", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.number, ComNumberOfDevicePortName(c.name).value_or(0)) << '"' << c.name << '"';
}

TEST(CollectPortNames, PresentPortsClassInstancesOnly)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> instanceValues;
        std::map<std::string, std::string> parameterValues;  // "Device Parameters"
        bool counts;
    };
    const Case cases[] = {
        {"class Ports, name in the key", {{"Class", "Ports"}, {"PortName", "COM6"}}, {}, true},
        {"class in any case", {{"CLASS", "pOrTs"}, {"PORTNAME", "COM6"}}, {}, true},
        {"class GUID only, lower case", {{"ClassGUID", "{4d36e978-e325-11ce-bfc1-08002be10318}"}, {"PortName", "com6"}}, {}, true},
        {"name only under Device Parameters", {{"Class", "Ports"}}, {{"PortName", "COM6"}}, true},
        {"another class names a port", {{"Class", "Modem"}, {"PortName", "COM6"}}, {}, false},
        {"a longer class that begins like Ports", {{"Class", "PortsX"}, {"PortName", "COM6"}}, {}, false},
        {"a long class does not stop the GUID", {{"Class", "MultiPortSerial"}, {"ClassGUID", kGuid}, {"PortName", "COM6"}}, {}, true},
        {"another GUID", {{"ClassGUID", "{4D36E96D-E325-11CE-BFC1-08002BE10318}"}, {"PortName", "COM6"}}, {}, false},
        {"no class at all", {{"PortName", "COM6"}}, {}, false},
        {"no name anywhere", {{"Class", "Ports"}}, {}, false},
        {"Device Parameters without a name", {{"Class", "Ports"}}, {{"Other", "COM6"}}, false},
        {"a printer port name", {{"Class", "Ports"}, {"PortName", "LPT1"}}, {}, false},
        {"a name too long to be read", {{"Class", "Ports"}, {"PortName", "COM6" + std::string(80, '0')}}, {}, false},
    };
    for (const Case& c : cases) {
        FakeRegistry registry;
        // A neighbour that always counts, so the walk is seen to go on past the case.
        AddPort(registry, "ZZZ\\DEV\\0", "COM2");
        // An instance sits three levels below Enum: enumerator, device, instance.
        const std::string instance = kEnum + "\\ACPI\\PNP0501\\1";
        registry.Create(instance);
        for (const auto& [name, data] : c.instanceValues) registry.Set(instance, name, data);
        for (const auto& [name, data] : c.parameterValues) registry.Set(instance + "\\Device Parameters", name, data);
        FoundPorts found;
        // CollectPortNames returns 1 when the walk finishes.
        EXPECT_EQ(1, CollectPortNames(registry, found)) << c.what;
        // COM2 from the neighbour is always found; 6 is added only when the case counts.
        const std::vector<uint32_t> expected = c.counts ? std::vector<uint32_t>{2, 6} : std::vector<uint32_t>{2};
        EXPECT_EQ(expected, Numbers(found)) << c.what;
        // Every key the walk opened must be closed again, whatever the case.
        EXPECT_EQ(0, registry.openHandles) << c.what;
        EXPECT_EQ(0, registry.badCloses) << c.what;
    }
}

TEST(CollectPortNames, TheKeyNameComesBeforeDeviceParametersAndLongNamesAreRead)
{
    FakeRegistry registry;
    const std::string both = AddPort(registry, "ROOT\\PORTS\\0000", "COM3");
    // The instance key names COM3 and its Device Parameters names COM8. Only 3 is expected, so the
    // key's own value wins.
    registry.Set(both + "\\Device Parameters", "PortName", "COM8");
    // Names past the first buffer of 128 bytes, at every level.
    const std::string longName(200, 'L');
    // 200-character names at the enumerator, device and instance levels make the walk grow its
    // name buffer.
    AddPort(registry, longName + "\\" + longName + "\\" + longName, "COM1000");
    // An instance without a class is skipped even if it has other values.
    registry.Set(kEnum + "\\ROOT\\LEGACY_X\\0000", "Service", "x");  // no class: skipped
    FoundPorts found;
    ASSERT_EQ(1, CollectPortNames(registry, found));
    EXPECT_EQ((std::vector<uint32_t>{3, 1000}), Numbers(found));
    EXPECT_EQ(0, registry.openHandles);
}

TEST(CollectPortNames, ErrorsStopTheWalkAndEveryKeyIsClosed)
{
    struct Case {
        const char* what;
        // A pointer to member chooses which of the fake's error maps the case fills.
        std::map<std::string, long>FakeRegistry::*errors;
        std::string key;  // under the device tree
        long error;
        int result;
    };
    const std::string dev = "ACPI\\PNP0501";
    const std::string inst = dev + "\\1";
    // Access denied anywhere, or a missing tree, fails the walk with 0. A listed instance or its
    // Device Parameters that is then not found counts as gone, and the walk goes on with 1.
    const Case cases[] = {
        {"the tree itself cannot be opened", &FakeRegistry::openErrors, "", kRegAccessDenied, 0},
        {"the tree is missing", &FakeRegistry::openErrors, "", kRegFileNotFound, 0},
        {"an enumerator cannot be opened", &FakeRegistry::openErrors, "ACPI", kRegAccessDenied, 0},
        {"a device cannot be listed", &FakeRegistry::enumErrors, dev, kRegAccessDenied, 0},
        {"an instance cannot be opened", &FakeRegistry::openErrors, inst, kRegAccessDenied, 0},
        {"an instance's values cannot be read", &FakeRegistry::queryErrors, inst, kRegAccessDenied, 0},
        {"Device Parameters cannot be opened", &FakeRegistry::openErrors, inst + "\\Device Parameters", kRegAccessDenied, 0},
        {"Device Parameters cannot be read", &FakeRegistry::queryErrors, inst + "\\Device Parameters", kRegAccessDenied, 0},
        {"an instance went away after it was listed", &FakeRegistry::openErrors, inst, kRegFileNotFound, 1},
        {"Device Parameters went away", &FakeRegistry::openErrors, inst + "\\Device Parameters", kRegFileNotFound, 1},
    };
    for (const Case& c : cases) {
        FakeRegistry registry;
        AddPort(registry, "ZZZ\\DEV\\0", "COM2");
        registry.Set(kEnum + "\\" + inst, "Class", "Ports");
        registry.Set(kEnum + "\\" + inst + "\\Device Parameters", "PortName", "COM5");
        (registry.*c.errors)[Upper(c.key.empty() ? kEnum : kEnum + "\\" + c.key)] = c.error;
        FoundPorts found;
        EXPECT_EQ(c.result, CollectPortNames(registry, found)) << c.what;
        if (c.result) {
            // On success the neighbour's COM2 is still found and the failing instance adds
            // nothing.
            EXPECT_EQ(std::vector<uint32_t>{2}, Numbers(found)) << c.what;
        }
        EXPECT_EQ(0, registry.openHandles) << c.what;
        EXPECT_EQ(0, registry.badCloses) << c.what;
    }
}

// A database over the real bitmap rules that logs every call; errors can be put on the
// open, the size query and the claim of given numbers.
class FakeComDb : public ComDbAccess {
public:
    // One bit per COM number: 1024 ports take 128 bytes.
    explicit FakeComDb(uint32_t ports) : bitmap(ports / 8, 0) {}

    ComDbBitmap bitmap;
    long openError = kRegSuccess;
    long sizeError = kRegSuccess;
    // When set, this replaces the bitmap's own size, so out-of-range sizes can be tested.
    std::optional<uint32_t> reportedMax;  // a size the database reports instead of its own
    std::set<uint32_t> claimErrors;
    // Open is logged too, as 'O' with number 0.
    std::vector<std::pair<char, uint32_t>> calls;  // 'R' release, 'C' claim
    bool open = false;
    int closes = 0;

    void Hold(std::initializer_list<uint32_t> numbers)
    {
        // Marks numbers as in use through the real bitmap rules, without forcing.
        for (uint32_t n : numbers) ComDbClaim(bitmap, n, false, nullptr);
    }
    std::vector<uint32_t> Held(uint32_t upTo)
    {
        std::vector<uint32_t> held;
        for (uint32_t n = 1; n <= upTo; ++n)
            if (ComDbInUse(bitmap, n)) held.push_back(n);
        return held;
    }

    long Open() override
    {
        calls.push_back({'O', 0});
        // The database counts as open only when the open succeeds. Release and ForceClaim check
        // that it is open.
        open = openError == kRegSuccess;
        return openError;
    }
    long HighestComNumber(uint32_t* max) override
    {
        *max = reportedMax.value_or(ComDbPorts(bitmap));
        return sizeError;
    }
    long Release(uint32_t n) override
    {
        EXPECT_TRUE(open);
        calls.push_back({'R', n});
        return static_cast<long>(ComDbRelease(bitmap, n));
    }
    long ForceClaim(uint32_t n) override
    {
        EXPECT_TRUE(open);
        calls.push_back({'C', n});
        // A listed number fails without changing the bitmap.
        if (claimErrors.count(n)) return 31;  // ERROR_GEN_FAILURE
        return static_cast<long>(ComDbClaim(bitmap, n, true, nullptr));
    }
    void Close() override
    {
        open = false;
        ++closes;
    }
};

// The present devices of the example: Ports-class instances naming COM1, COM4 and COM7,
// one of them only in Device Parameters, and a modem naming COM9.
void AddExampleDevices(FakeRegistry& registry)
{
    AddPort(registry, "ACPI\\PNP0501\\1", "COM1");
    // The USB device names its port only through ClassGUID and Device Parameters. The modem's COM9
    // must not count, since its class is not Ports.
    const std::string usb = kEnum + "\\USB\\VID_0403&PID_6001\\A1";
    registry.Set(usb, "ClassGUID", kGuid);
    registry.Set(usb + "\\Device Parameters", "PortName", "COM4");
    AddPort(registry, "PTAMF2\\*PNP0501\\00000002", "COM7");
    registry.Set(kEnum + "\\MDM\\X\\0", "Class", "Modem");
    registry.Set(kEnum + "\\MDM\\X\\0", "PortName", "COM9");
}

TEST(CleanComDb, FromAStartNumberOnlyPresentDevicesKeepTheirNumbers)
{
    FakeRegistry registry;
    AddExampleDevices(registry);
    FakeComDb db(1024);
    db.Hold({2, 3, 4, 9, 1024});

    // Cleans from COM3 over a database of 1024 numbers that holds 2, 3, 4, 9 and 1024.
    EXPECT_EQ(1, CleanComDb(3, registry, db));
    // COM1 (a present device, but below the start) stays free and COM2 stays claimed;
    // COM3, COM9 and COM1024 are freed; COM4 and COM7 are claimed.
    EXPECT_EQ((std::vector<uint32_t>{2, 4, 7}), db.Held(1024));
    EXPECT_FALSE(db.open);
    EXPECT_EQ(1, db.closes);
    // Every number from the start to the end was released once, none below it touched.
    std::vector<uint32_t> released;
    for (const auto& [op, n] : db.calls) {
        // Releases and claims must all be at 3 or above. The open is logged with 0, so it is
        // exempt.
        EXPECT_GE(n, op == 'O' ? 0u : 3u) << op;
        if (op == 'R') released.push_back(n);
    }
    // Numbers 3 to 1024 inclusive give 1022 releases, one per number.
    ASSERT_EQ(1022u, released.size());
    EXPECT_EQ(3u, released.front());
    EXPECT_EQ(1024u, released.back());
    EXPECT_EQ(0, registry.openHandles);
}

TEST(CleanComDb, StartAndSizeBounds)
{
    struct Case {
        const char* what;
        uint32_t start;
        std::optional<uint32_t> reportedMax;
        std::vector<uint32_t> held;
        uint32_t releases;
    };
    // Start 0 acts as start 1, so the present COM1 is claimed too. With start 300 nothing is
    // released and 4 and 7 stay free. With start 256 only one number is released. A reported size
    // of 0xFFFFFFFF from 4000 gives 97 releases, ending at 4096.
    const Case cases[] = {
        {"start 1", 1, {}, {1, 4, 7}, 256},
        {"start 0 is COM1", 0, {}, {1, 4, 7}, 256},
        {"start past the database", 300, {}, {2, 3, 9}, 0},
        {"start at the last number", 256, {}, {2, 3, 9}, 1},
        {"a database reporting a size beyond the largest", 4000, 0xFFFFFFFFu, {2, 3, 9}, 97},
    };
    for (const Case& c : cases) {
        FakeRegistry registry;
        AddExampleDevices(registry);
        FakeComDb db(256);
        db.Hold({2, 3, 9});
        db.reportedMax = c.reportedMax;
        EXPECT_EQ(1, CleanComDb(c.start, registry, db)) << c.what;
        EXPECT_EQ(c.held, db.Held(256)) << c.what;
        EXPECT_EQ(c.releases, static_cast<uint32_t>(std::count_if(db.calls.begin(), db.calls.end(),
                                                                  [](auto& call) { return call.first == 'R'; })))
            << c.what;
    }
}

TEST(CleanComDb, FailuresTouchNothingOrAreReported)
{
    struct Case {
        const char* what;
        bool walkFails;
        long openError;
        long sizeError;
        bool claimFails;
        bool opened;
        bool touched;
    };
    // If the walk fails, the database is never opened. If the open or the size query fails, only
    // the open is logged. A failed claim still lets the clean-up continue, and the result is 0.
    const Case cases[] = {
        {"the tree walk fails", true, kRegSuccess, kRegSuccess, false, false, false},
        {"the database does not open", false, kRegAccessDenied, kRegSuccess, false, true, false},
        {"its size cannot be read", false, kRegSuccess, 31, false, true, false},
        {"a present device's number cannot be claimed again", false, kRegSuccess, kRegSuccess, true, true, true},
    };
    for (const Case& c : cases) {
        FakeRegistry registry;
        AddExampleDevices(registry);
        if (c.walkFails) registry.enumErrors[Upper(kEnum + "\\USB")] = kRegAccessDenied;
        FakeComDb db(256);
        db.Hold({2, 3, 9});
        db.openError = c.openError;
        db.sizeError = c.sizeError;
        if (c.claimFails) db.claimErrors = {4};
        EXPECT_EQ(0, CleanComDb(3, registry, db)) << c.what;
        EXPECT_EQ(c.opened, !db.calls.empty()) << c.what;
        // More than one logged call means a release or a claim took place.
        EXPECT_EQ(c.touched, db.calls.size() > 1) << c.what;
        EXPECT_FALSE(db.open) << c.what;
        if (!c.touched) {
            EXPECT_EQ((std::vector<uint32_t>{2, 3, 9}), db.Held(256)) << c.what;
        }
        // A failed claim does not stop the clean-up half way.
        if (c.claimFails) {
            // COM4's claim failed, yet COM7 was still claimed, and 3 and 9 were freed.
            EXPECT_EQ((std::vector<uint32_t>{2, 7}), db.Held(256)) << c.what;
        }
        EXPECT_EQ(0, registry.openHandles) << c.what;
    }
}

// The services of a machine with version 1.x left behind, beside the current drivers.
const std::string kServices[] = {"SYSTEM\\ControlSet001\\Services", "SYSTEM\\CurrentControlSet\\Services"};

void AddServices(FakeRegistry& registry)
{
    for (const std::string& services : kServices) {
        // "ptamf2\\ptamf" is a subkey of ptamf2 with the same last name as a version 1.x key, so
        // it must survive.
        for (const char* name : {"ptamf2", "ptaser2", "ptamfx", "serial", "ptamf2\\ptamf"})
            registry.Set(services + "\\" + name, "Start", "3");
        registry.Set(services + "\\ptamf", "Start", "3");
        registry.Set(services + "\\ptaser", "Start", "3");
        // ptaser gets subkeys up to three levels deep, so it can only be removed deepest first.
        registry.Create(services + "\\ptaser\\Enum");
        registry.Create(services + "\\ptaser\\Parameters\\Ports\\0000");
        registry.Create(services + "\\ptaser\\Parameters\\Ports\\0001");
        registry.Create(services + "\\ptaser\\Security");
    }
}

std::set<std::string> Without(std::set<std::string> keys, const std::string& tree)
{
    const std::string top = Upper(tree);
    for (auto it = keys.begin(); it != keys.end();)
        it = *it == top || it->rfind(top + "\\", 0) == 0 ? keys.erase(it) : std::next(it);
    return keys;
}

TEST(DeleteKeyTree, TakesTheTreeDeepestFirstAndNothingBeside)
{
    FakeRegistry registry;
    AddServices(registry);
    const std::string tree = kServices[0] + "\\ptaser";
    const std::set<std::string> before = registry.AllKeys();

    EXPECT_EQ(1, DeleteKeyTree(registry, tree));
    EXPECT_EQ(Without(before, tree), registry.AllKeys());
    // The fake refuses to delete a key with subkeys, so success means deepest first.
    ASSERT_FALSE(registry.deleted.empty());
    // The top of the tree must be the last key deleted.
    EXPECT_EQ(Upper(tree), registry.deleted.back());
    for (const std::string& path : registry.deleted)
        EXPECT_TRUE(path == Upper(tree) || path.rfind(Upper(tree) + "\\", 0) == 0) << path;
    EXPECT_EQ(0, registry.openHandles);
    // A trailing separator names the same key; a key that is not there counts as gone.
    EXPECT_EQ(1, DeleteKeyTree(registry, kServices[1] + "\\ptaser\\"));
    EXPECT_FALSE(registry.Exists(kServices[1] + "\\ptaser"));
    // Running it again on the deleted tree still returns 1.
    EXPECT_EQ(1, DeleteKeyTree(registry, tree));
}

TEST(DeleteKeyTree, KeysThatStayAreReportedWithoutEndlessTries)
{
    struct Case {
        const char* what;
        std::string failing;  // below the tree
        bool lies;            // the deletion reports success but the key stays
        long error;
    };
    // Each case leaves a key that cannot go. The call must return 0, and the test finishing shows
    // it does not keep retrying.
    const Case cases[] = {
        {"the key cannot be opened", "", false, kRegAccessDenied},
        {"a subkey cannot be deleted", "\\Parameters\\Ports\\0000", false, kRegAccessDenied},
        {"a subkey stays after its deletion", "\\Enum", true, kRegSuccess},
    };
    for (const Case& c : cases) {
        FakeRegistry registry;
        AddServices(registry);
        const std::string tree = kServices[0] + "\\ptaser";
        const std::string failing = Upper(tree + c.failing);
        if (c.lies)
            registry.deletesThatLie.insert(failing);
        else if (c.failing.empty())
            registry.openErrors[failing] = c.error;
        else
            registry.deleteErrors[failing] = c.error;
        EXPECT_EQ(0, DeleteKeyTree(registry, tree)) << c.what;
        EXPECT_TRUE(registry.Exists(tree)) << c.what;
        EXPECT_TRUE(registry.Exists(tree + c.failing)) << c.what;
        EXPECT_EQ(0, registry.openHandles) << c.what;
    }
    // The empty path would be the whole machine.
    FakeRegistry registry;
    AddServices(registry);
    const std::set<std::string> before = registry.AllKeys();
    // An empty path and a lone separator are both refused, and no key changes.
    EXPECT_EQ(0, DeleteKeyTree(registry, ""));
    EXPECT_EQ(0, DeleteKeyTree(registry, "\\"));
    EXPECT_EQ(before, registry.AllKeys());
}

TEST(CleanVersion1Keys, OnlyTheSixKeysGoInTheirOrder)
{
    FakeRegistry registry;
    AddServices(registry);
    // A key with no subkeys, which can be deleted in one step.
    registry.Create("SYSTEM\\ControlSet002\\Services\\ptamf");  // plain: deleted directly
    std::set<std::string> expected = registry.AllKeys();
    // Expected result: every key except the six version 1.x trees and what lies under them.
    for (const char* key : kVersion1Keys) expected = Without(expected, key);

    CleanVersion1Keys(registry);
    EXPECT_EQ(expected, registry.AllKeys());
    // The six, each after everything below it, in the listed order.
    std::vector<std::string> tops;
    for (const std::string& path : registry.deleted)
        if (std::find_if(std::begin(kVersion1Keys), std::end(kVersion1Keys),
                         [&](const char* key) { return Upper(key) == path; }) != std::end(kVersion1Keys))
            tops.push_back(path);
    // Only five of the six show up as a deletion of their top key, in the listed order;
    // kVersion1Keys[3] does not.
    EXPECT_EQ((std::vector<std::string>{Upper(kVersion1Keys[0]), Upper(kVersion1Keys[1]), Upper(kVersion1Keys[2]),
                                        Upper(kVersion1Keys[4]), Upper(kVersion1Keys[5])}),
              tops);
    EXPECT_EQ(0, registry.openHandles);

    // Nothing to delete: nothing happens.
    registry.deleted.clear();
    // A second run finds none of the keys and records no deletion.
    CleanVersion1Keys(registry);
    EXPECT_TRUE(registry.deleted.empty());
    EXPECT_EQ(expected, registry.AllKeys());
}

}  // namespace
