// The Windows side of the installer's and uninstaller's shared steps: ending the control
// program, removing an earlier installation's devices, COM number claims, INF copies and
// per-port keys, and the boxes that report failed steps.
#pragma once

#include <windows.h>

#include <string>

namespace pta::setup {

// Shows a box in place of MessageBoxA (no owner): gets the text and the MB_ flags.
using MessageFn = void (*)(const std::string& text, UINT flags);
// Replaces the boxes (nullptr restores them); returns the previous replacement.
MessageFn SetMessageFn(MessageFn fn);
// A box without caption; the last error code is kept across it.
void ShowSetupMessage(const std::string& text, UINT flags);
// "<step> FAILURE: <system text> (<code>)" in a box; the last error code is kept.
void ShowSetupFailure(const char* step, DWORD code);

// Ends the first running "PortaraCtl.exe" (exit code 0) and waits for its end. False when
// the process list cannot be read or the program cannot be opened.
bool StopControlProgram();

// The earlier installation's devices (those of the driver services; removing the bus
// removes its ports), the COM numbers of the slots and this system's INF copies in the INF
// folder. Shows a box and does nothing on a system outside the NT family.
void RemoveDevicesClaimsAndInfs();
// Deletes each slot's key that names a COM number and frees that number.
void RemovePortKeys();

// The system's text for an error code, empty when it has none.
std::string SystemErrorText(DWORD code);

}  // namespace pta::setup
