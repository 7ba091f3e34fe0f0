// The Plug and Play side of adding and removing ports: removing one port device by the COM
// number its friendly name carries, and updating the port driver of the bus's children.
#pragma once

#include <stdint.h>

#include <string>

namespace pta::provisioning {

// Removes the present device of the COM port interface whose friendly name names COMn as
// one of this system's ports. Non-zero when a device was removed.
int RemovePortDevice(uint32_t comNumber);

// Installs the driver from `infPath` for the bus's children (newdev, loaded by name):
// 0 on success, 2 when it fails or newdev cannot be used.
int UpdatePortDriver(const std::string& infPath);

}  // namespace pta::provisioning
