// The real registry of the local machine and the real COM port database, as the
// maintenance repairs use them.
#pragma once

#include <windows.h>

#include "com_db.h"
#include "ctl_setup_core.h"

namespace pta {

// HKEY_LOCAL_MACHINE through the ANSI registry calls.
class MachineRegistry : public RegistryAccess {
public:
    long OpenKey(Key parent, const std::string& path, Access access, Key* key) override;
    long EnumSubkey(Key key, uint32_t index, uint32_t bufferBytes, std::string* name) override;
    long QueryString(Key key, const std::string& name, uint32_t bufferBytes, std::string* value) override;
    long DeleteKey(const std::string& path) override;
    void CloseKey(Key key) override;
};

// The COM port database of the Ports class.
class MachineComDb : public ComDbAccess {
public:
    long Open() override { return db_.Open(); }
    long HighestComNumber(uint32_t* max) override;
    long Release(uint32_t comNumber) override { return db_.Release(comNumber); }
    long ForceClaim(uint32_t comNumber) override { return db_.Claim(comNumber, true); }
    void Close() override { db_.Close(); }

private:
    ComPortDb db_;
};

}  // namespace pta
