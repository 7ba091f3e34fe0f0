/*
 * Adapts the abstract registry and COM database interfaces to the machine. Registry calls go
 * through the ANSI API, and a null key stands for HKEY_LOCAL_MACHINE. Names and values are copied
 * into strings that are cut at their first zero. MachineComDb passes its calls on to a ComPortDb
 * that it holds by value.
 */
#include "machine_access.h"

#include <string.h>

#include <vector>

namespace pta {

namespace {

HKEY ToHkey(RegistryAccess::Key key)
{
    // With a null parent, OpenKey opens paths from HKEY_LOCAL_MACHINE.
    return key ? static_cast<HKEY>(key) : HKEY_LOCAL_MACHINE;
}

}  // namespace

long MachineRegistry::OpenKey(Key parent, const std::string& path, Access access, Key* key)
{
    HKEY opened = nullptr;
    const REGSAM rights = access == Access::Enumerate ? KEY_ENUMERATE_SUB_KEYS : KEY_READ;
    const LONG status = RegOpenKeyExA(ToHkey(parent), path.c_str(), 0, rights, &opened);
    *key = status == ERROR_SUCCESS ? opened : nullptr;
    return status;
}

long MachineRegistry::EnumSubkey(Key key, uint32_t index, uint32_t bufferBytes, std::string* name)
{
    // The extra zeroed byte keeps the text ending with a zero even when the name fills
    // bufferBytes; strnlen still bounds the copy by the returned length.
    std::vector<char> buffer(bufferBytes + 1, '\0');
    DWORD chars = bufferBytes;
    const LONG status =
        RegEnumKeyExA(ToHkey(key), index, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) name->assign(buffer.data(), strnlen(buffer.data(), chars));
    return status;
}

long MachineRegistry::QueryString(Key key, const std::string& name, uint32_t bufferBytes, std::string* value)
{
    std::vector<char> buffer(bufferBytes + 1, '\0');
    DWORD size = bufferBytes;
    DWORD type = 0;
    const LONG status =
        RegQueryValueExA(ToHkey(key), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (status != ERROR_SUCCESS) return status;
    // A value of any other type is reported as absent, so callers treat it like a missing value.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_FILE_NOT_FOUND;
    // The size returned counts bytes, including the terminating zero; strnlen drops that zero and
    // anything after it.
    value->assign(buffer.data(), strnlen(buffer.data(), size));
    return ERROR_SUCCESS;
}

long MachineRegistry::DeleteKey(const std::string& path)
{
    // RegDeleteKeyA removes only a key that has no subkeys.
    return RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
}

void MachineRegistry::CloseKey(Key key)
{
    if (key) RegCloseKey(static_cast<HKEY>(key));
}

long MachineComDb::HighestComNumber(uint32_t* max)
{
    DWORD ports = 0;
    // The database size in ports is what this reports as the highest COM number.
    const LONG status = db_.SizeInPorts(&ports);
    *max = ports;
    return status;
}

}  // namespace pta
