#!/usr/bin/env bash
# The demonstration, in a Wine prefix of its own:
#   1. the shared definitions as a Windows program prints them;
#   2. the product installed from the setup layout: ptasetup lays out the install folder,
#      then runs Pta_Install.exe, which installs the drivers and starts PortaraCtl.exe;
#   3. four ports configured (COM5 "COM" and COM6 "Encryption" to a device server on
#      127.0.0.1 that echoes and reports its modem lines, COM7 and COM8 "Raw" to a second
#      one) while PortaraCtl is quit, brought up by the bus; PortaraCtl started again runs
#      their workers;
#   4. a plain serial program exchanging a message on COM5 and COM6 through the driver,
#      PortaraCtl's workers, TCP and the device server;
#   5. pictures of the port list (COM5 open), the monitor with live traffic and the
#      settings dialog in its three modes, in build/screenshots;
#   6. COM5 moved to the second device server from the port list, forced closed while an
#      application holds it, and the next open reaching the second server;
#   7. COM9 and COM10 added in one batch and removed on the "Add Port" and "Delete Port" pages;
#   8. PortaraCtl quit through its quit request; PtaUninstall.exe removes the product and
#      nothing of it is left; nothing of the run is left running.
# Exits 0 only when every echo came back as sent and every step did what it should.
# PORTARA_DEMO_PICTURES=0 leaves the pictures out (the end-to-end test runs it so).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Outside the bench: make the prefix and run the rest of this script inside the bench.
if [ "${PORTARA_DEMO_INSIDE:-}" != 1 ]; then
    source "$root/scripts/scratch-prefix.sh"
    PORTARA_DEMO_INSIDE=1 "$root/scripts/winebench.sh" bash "$root/scripts/demo.sh"
    exit $?
fi

source "$root/scripts/ports-lib.sh"
build=$root/build/win64
export PTA_DEVSERVER=$root/build/native/devserver/ptadevsrv
run=$(mktemp -d)
shots=$root/build/screenshots
pictures=${PORTARA_DEMO_PICTURES:-1}
lifetime_ms=300000   # the device servers stop by themselves after this
server_pid=
server2_pid=
server3_pid=
ctl_pid=
holder_pid=
shot() { [ "$pictures" = 1 ] && probe shot "$(wine_path "$run/$1.bmp")"; }
probe() { timeout 90 wine "$build/tools/ctlprobe/ctlprobe.exe" "$@" | tr -d '\r'; }
finish() {
    [ -n "$holder_pid" ] && { kill "$holder_pid" 2>/dev/null; wait "$holder_pid" 2>/dev/null; }
    if [ -n "$ctl_pid" ]; then
        probe quit >/dev/null 2>&1
        for _ in $(seq 100); do kill -0 "$ctl_pid" 2>/dev/null || break; sleep 0.1; done
        kill "$ctl_pid" 2>/dev/null
        wait "$ctl_pid" 2>/dev/null
    fi
    for pid in $server_pid $server2_pid $server3_pid; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$run"
}
trap finish EXIT
fail() { echo "demo: $*" >&2; exit 1; }
[ -x "$PTA_DEVSERVER" ] || fail "no device server at $PTA_DEVSERVER (make build)"
rc=0
step_failed() { echo "   FAILED: $*"; rc=1; }
install_dir='C:\Program Files (x86)\Kelvor\Portara'
# The PortaraCtl.exe of this run (Pta_Install.exe started it): the Wine process whose
# environment carries this bench's id.
control_program_pid() {
    local pid
    for pid in $(grep -lz "^PORTARA_BENCH_ID=$PORTARA_BENCH_ID\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qi 'PortaraCtl\.exe' && { echo "$pid"; return; }
    done
}

echo "== The shared definitions"
wine "$build/tools/ptainfo/ptainfo.exe" | head -n 12
echo "   ..."
echo

echo "== Two device servers on loopback: they echo, and report CTS, DSR and DCD on (0xB0)"
devserver_start "$run/server.log" /dev/null --echo --modem 0xB0 --lifetime $lifetime_ms \
    || fail "the device server did not start"
server_pid=$devserver_pid
port1=$devserver_port
devserver_start "$run/server2.log" /dev/null --echo --modem 0xB0 --lifetime $lifetime_ms \
    || fail "the second device server did not start"
server2_pid=$devserver_pid
port2=$devserver_port
echo "   ptadevsrv pid $server_pid on 127.0.0.1:$port1, pid $server2_pid on 127.0.0.1:$port2"
echo

# Every program of this prefix shows its windows on one virtual desktop with frames and a
# tray, which the pictures show.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d portara /f >/dev/null
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v portara /d 1024x768 /f >/dev/null

echo "== Installing the product: ptasetup lays out $(wine_path "$build/setup") in the install"
echo "   folder and writes \"ComPortaraPath\", then runs Pta_Install.exe"
# Not through a pipe: the control program that the installer starts inherits the output.
wine "$build/setup/ptasetup.exe" >"$run/setup.log" 2>&1
setup_rc=$?
tr -d '\r' <"$run/setup.log" | sed 's/^/   /'
[ $setup_rc -eq 0 ] || fail "the installation failed"
wine reg query 'HKLM\SOFTWARE\Kelvor\Portara' | tr -d '\r' | grep -E 'COMMapInited|DeviceCount|FirstCOMNum|HideDialogFlag' \
    | sed 's/^ */   /'
wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\PortaraCtl.exe' /v Description | tr -d '\r' \
    | grep Description | sed 's/^ */   service entry "PortaraCtl.exe": /'
echo "== Pta_Install.exe started the control program PortaraCtl.exe (its window hidden, its tray icon shown)"
probe wait | sed 's/^/   /' || fail "PortaraCtl did not come up"
ctl_pid=$(control_program_pid)
[ -n "$ctl_pid" ] || fail "no PortaraCtl.exe process"
echo

echo "== PortaraCtl quit through its quit request; COM5 (\"COM\") and COM6 (\"Encryption\") configured"
echo "   to :$port1, COM7 and COM8 (\"Raw\") to :$port2, and brought up by the bus"
probe quit | sed 's/^/   /' || fail "PortaraCtl's window stayed"
for _ in $(seq 150); do kill -0 "$ctl_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$ctl_pid" 2>/dev/null && fail "PortaraCtl is still running after the quit request"
ctl_pid=
configure_slots 0 1 5 "$port1" 0 || fail "configuring slot 0 failed"
configure_slots 1 1 6 "$port1" 1 || fail "configuring slot 1 failed"
configure_slots 2 2 7 "$port2" 2 || fail "configuring slots 2 and 3 failed"
wine "$build/tools/ptadrv/ptadrv.exe" add 4 || fail "the bus refused the ports"
wait_for_serial_ports 4 60 || fail "the bus did not bring up the ports"
echo "== Serial ports in the device map"
wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | tr -d '\r' | grep -i ptaser
echo "== PortaraCtl.exe started again from the install folder: it runs a worker for every port"
wine "$install_dir\\PortaraCtl.exe" >"$run/ctl.log" 2>&1 &
ctl_pid=$!
probe wait | sed 's/^/   /' || fail "PortaraCtl did not come up"
echo

for com in COM5 COM6; do
    echo "== comdemo $com, through PortaraCtl's worker"
    wine "$build/tools/comdemo/comdemo.exe" "$com" | tr -d '\r' | sed 's/^/   /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
    echo
done

echo "== The port list and the monitor while an application holds COM5 open with traffic"
# An application holds COM5 open with a stream of round trips while the pictures are made.
wine "$build/tools/combench/combench.exe" latency COM5 200000 115200 >"$run/holder.log" 2>&1 &
holder_pid=$!
probe show 0
if probe wait-cell COM5 4 Open | sed 's/^/   /'; then
    echo "   the port list shows COM5 open without a refresh"
else
    step_failed "the port list did not show COM5 open"
fi
shot port-list
probe show 1
sleep 1
tx=$(for _ in 1 2 3 4 5 6; do probe image 0 6; sleep 0.15; done | tr '\n' ' ')
rx=$(for _ in 1 2 3 4 5 6; do probe image 0 7; sleep 0.15; done | tr '\n' ' ')
echo "   monitor row COM5, TX images: $tx(3 green: sent), RX images: $rx(4 orange: received)"
case "$tx$rx" in *3*4*) ;; *) step_failed "the monitor showed no traffic on COM5" ;; esac
shot monitor
probe show 0
probe press 1034
shot settings-configure
probe answer "Multiport Configuration" 2 >/dev/null || step_failed "the settings dialog did not come up"
echo

if [ "$pictures" = 1 ]; then
echo "== Pictures of the control program in $shots"
mkdir -p "$shots"
probe hide
for mode in add remove; do
    timeout 90 wine "$build/tests/win/app/main_window_view.exe" "$(wine_path "$run/settings-$mode.bmp")" conf $mode \
        >/dev/null 2>&1 || step_failed "the settings dialog in $mode mode could not be shown"
done
if ! "$root/scripts/screenshot.sh" | sed 's/^/   /'; then
    step_failed "the pictures of the main window and its tray menu could not be made"
fi
for name in port-list monitor settings-configure settings-add settings-remove; do
    if [ -f "$run/$name.bmp" ]; then
        convert "$run/$name.bmp" "$shots/$name.png" && echo "   $shots/$name.png"
    else
        step_failed "no picture $name"
    fi
done
echo
fi

echo "== COM5 moved to the second server (:$port2) in the port list, then forced closed"
probe show 0
probe click COM5
probe set 1010 "$port2"
probe press 1012
sleep 1
shown=$(probe cell 1000 "$(probe row COM5)" 2)
echo "   the list now shows TCP port $shown"
[ "$shown" = "$port2" ] || step_failed "Apply Settings did not reach the list"
probe press 1016
probe answer WARNING 1 | sed 's/^/   /'
[ "${PIPESTATUS[0]}" -eq 0 ] || step_failed "no confirmation before the forced close"
answer=$(probe answer PortaraCtl 1)
echo "   $answer"
case "$answer" in *": Port Closed") ;; *) step_failed "the forced close did not report \"Port Closed\"" ;; esac
for _ in $(seq 50); do kill -0 "$holder_pid" 2>/dev/null || break; sleep 0.1; done
kill "$holder_pid" 2>/dev/null
wait "$holder_pid" 2>/dev/null
holder_pid=
tr -d '\r' <"$run/holder.log" | tail -n 2 | sed 's/^/   combench (the application that held COM5): /'
before=$(grep -c '^connect' "$run/server2.log")
echo "== comdemo COM5 again: the new open reaches the second server"
wine "$build/tools/comdemo/comdemo.exe" COM5 | tr -d '\r' | sed 's/^/   /'
[ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
after=$(grep -c '^connect' "$run/server2.log")
if [ "$after" -gt "$before" ]; then
    echo "   the second server saw the connection ($before -> $after connects)"
else
    step_failed "the second server saw no new connection"
fi
echo

# A device server with two serial lines on consecutive TCP ports, as such servers come: a
# batch of new ports takes consecutive TCP ports from the one given.
pair=
for _ in $(seq 20); do
    pair=$(free_tcp_port)
    (exec 4<>/dev/tcp/127.0.0.1/$((pair + 1))) 2>/dev/null || break
done
devserver_start "$run/server3.log" /dev/null --port "$pair" --port $((pair + 1)) --echo --modem 0xB0 \
    --lifetime $lifetime_ms || fail "the two-line device server did not start"
server3_pid=$devserver_pid
echo "== COM9 and COM10 added in one batch on the \"Add Port\" page (to :$pair and :$((pair + 1))) and used at once"
probe show 2
probe grid-click 1002 COM9
probe grid-click 1002 COM10
[ "$(probe grid-image 1002 COM9)$(probe grid-image 1002 COM10)" = 22 ] \
    || step_failed "COM9 and COM10 were not checked on the Add Port page"
shot add-port
probe page-press 1002 1004
probe conf-ip 127.0.0.1
probe conf-set 1019 "$pair"
probe answer "Multiport Configuration" 1 >/dev/null || step_failed "the settings dialog did not come up"
# The wait box closes once every configured port has its worker; the grid then shows both taken.
taken=
for _ in $(seq 120); do
    [ "$(probe grid-image 1002 COM9)$(probe grid-image 1002 COM10)" = 11 ] && { taken=1; break; }
    sleep 0.5
done
if [ -z "$taken" ]; then
    step_failed "the Add Port page did not show COM9 and COM10 as taken"
    # What the bus and Plug and Play made of the request.
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | tr -d '\r' | sed 's/^/   device map: /'
    wine reg query 'HKLM\SYSTEM\CurrentControlSet\Enum\PTAMF2' /s | tr -d '\r' | grep -E '^HKEY|PortName|Service' \
        | sed 's/^/   children: /'
    wine reg query 'HKLM\SOFTWARE\Kelvor\Portara' /s | tr -d '\r' | grep -E '^HKEY|ComPort' | sed 's/^/   slots: /'
fi
for com in COM9 COM10; do
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | tr -d '\r' | grep -q "$com\$" \
        && echo "   $com is in the device map" || step_failed "$com is not in the device map"
    wine "$build/tools/comdemo/comdemo.exe" "$com" | tr -d '\r' | sed 's/^/   /'
    [ "${PIPESTATUS[0]}" -eq 0 ] || step_failed "comdemo on the new $com failed"
done
echo

echo "== COM9 and COM10 removed on the \"Delete Port\" page"
probe show 3
probe grid-click 1006 COM9
[ "$(probe grid-image 1006 COM9)" = 2 ] || step_failed "COM9 was not checked on the Delete Port page"
if timeout 60 wine "$build/tools/comdemo/comdemo.exe" COM9 >"$run/held.log" 2>&1; then
    step_failed "an application used COM9 while it was checked for removal"
else
    echo "   while COM9 is checked, an application cannot use it: $(tr -d '\r' <"$run/held.log" | tail -n 1)"
fi
probe grid-click 1006 COM10
shot delete-port
probe page-press 1006 1005
answer=$(probe answer "Remove port" 1)
echo "   $answer"
case "$answer" in *": "*"Ports uninstalled") ;; *) step_failed "the removal did not report \" Ports uninstalled\"" ;; esac
for com in COM9 COM10; do
    gone=
    for _ in $(seq 60); do
        wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | tr -d '\r' | grep -q "$com\$" || { gone=1; break; }
        sleep 0.5
    done
    [ -n "$gone" ] && echo "   $com is gone from the device map" || step_failed "$com is still in the device map"
done
probe show 0
for com in COM9 COM10; do
    [ "$(probe row $com)" = -1 ] && echo "   $com is gone from the port list" || step_failed "the port list still shows $com"
    [ "$(probe claimed $com)" = 0 ] && echo "   $com is free in the COM port database" \
        || step_failed "$com is still claimed in the COM port database"
done
if [ "$pictures" = 1 ]; then
    for name in add-port delete-port; do
        convert "$run/$name.bmp" "$shots/$name.png" && echo "   $shots/$name.png" || step_failed "no picture $name"
    done
fi
echo

echo "== What the device servers saw"
grep -E '^(connect|close|key|msg [0-9]+ MSG_(BAUD|LINE|MODEM))' "$run/server.log" | sed 's/^/   ptadevsrv 1: /' | head -n 20
grep -E '^(connect|close)' "$run/server2.log" | sed 's/^/   ptadevsrv 2: /'
echo

echo "== Quitting PortaraCtl through its quit request"
probe quit | sed 's/^/   /' || step_failed "PortaraCtl's window stayed"
for _ in $(seq 150); do kill -0 "$ctl_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$ctl_pid" 2>/dev/null; then
    step_failed "PortaraCtl is still running after the quit request"
else
    echo "   PortaraCtl ended"
    ctl_pid=
fi
for pid in $server_pid $server2_pid $server3_pid; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
server_pid= server2_pid= server3_pid=
echo

echo "== Uninstalling: PtaUninstall.exe from the install folder"
menu_dir='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Kelvor\Portara'
wine "$install_dir\PtaUninstall.exe" || step_failed "PtaUninstall.exe did not end with 0"
# Windows keeps a running program's file: the uninstaller's own goes at the next start.
wine wineboot -r
left=0
check_gone() {  # check_gone WHAT COMMAND...: the command finding something is a leftover
    if "${@:2}" >/dev/null 2>&1; then step_failed "left behind: $1"; left=1; else echo "   gone: $1"; fi
}
check_gone "ports in the device map" bash -c "wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | grep -qi ptaser"
check_gone "devices of ptaser2 and ptamf2" bash -c \
    "wine reg query 'HKLM\SYSTEM\CurrentControlSet\Enum' /s | tr -d '\r' | grep -Eqi 'Service +REG_SZ +(ptaser2|ptamf2)\$'"
for com in COM5 COM6 COM7 COM8 COM9 COM10; do
    check_gone "the claim of $com" bash -c "[ \"\$(timeout 90 wine '$build/tools/ctlprobe/ctlprobe.exe' claimed $com | tr -d '\r')\" = 1 ]"
done
check_gone "the product key" wine reg query 'HKLM\SOFTWARE\Kelvor\Portara'
check_gone "the product key's 32-bit view (\"ComPortaraPath\")" wine reg query 'HKLM\SOFTWARE\Kelvor\Portara' /reg:32
check_gone "the service entry \"PortaraCtl.exe\"" wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\PortaraCtl.exe'
for service in ptaser2 PTAMF2; do
    check_gone "the driver service $service" wine reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$service"
done
check_gone "the install folder" test -e "$(winepath -u "$install_dir")"
check_gone "the start menu folder" test -e "$(winepath -u "$menu_dir")"
check_gone "the driver files" bash -c "ls '$WINEPREFIX/drive_c/windows/system32/drivers' | grep -Eqi '^(ptaser2|ptamf2)\.sys\$'"
check_gone "the INF copies" bash -c "ls '$WINEPREFIX/drive_c/windows/inf' | grep -Eqi '^ptaser2|^ptamf2'"
[ $left -eq 0 ] && echo "   nothing of the product is left"
echo

if [ $rc -eq 0 ]; then
    echo "== Demo passed: every port carried its message there and back through PortaraCtl"
else
    echo "== Demo FAILED: see the lines marked FAILED above"
fi
exit $rc
