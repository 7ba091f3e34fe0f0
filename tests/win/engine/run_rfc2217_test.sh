#!/usr/bin/env bash
# Runs the "RFC2217" engine test under Wine in a prefix of its own, against the real drivers
# and three Telnet device servers on loopback:
#   - ptadevsrv --rfc2217 echoing, modem status 0x30, nothing sent on an idle line;
#   - ptadevsrv --rfc2217 --no-com-port;
#   - ser2net from Debian with a configuration file of its own: a telnet(rfc2217) accepter
#     on 127.0.0.1, its connector on one pty of a pair that socat makes. What reaches the
#     other pty (the far end of the serial line) is appended to "far.bin". ser2net runs
#     under strace, whose "ser2net-ioctl.log" shows the termios ser2net sets on its pty
#     (the pty driver itself keeps no character size or parity).
#   run_rfc2217_test.sh <rfc2217_win_test.exe> <package folder> <ptadevsrv> [gtest args...]
# The test sends commands by writing them to the file "command" in the run folder; the
# file is removed once the command is done:
#   ser2net stop | ser2net start    stop ser2net (by its process id) or start it again
#   far send FILE                   write the run folder's FILE to the far pty
#   far termios                     `stty -a` of ser2net's pty into "termios.txt"
#   anything else                   a line for the echoing ptadevsrv's standard input
set -u
exe=$1
export PORTARA_PACKAGE_DIR=$2
devsrv=$3
shift 3
if [ ! -x "$devsrv" ]; then
    echo "run_rfc2217_test: no device server at $devsrv (build the native preset first)" >&2
    exit 1
fi
for tool in ser2net socat strace stty; do
    command -v $tool >/dev/null || { echo "run_rfc2217_test: $tool is missing (make deps)" >&2; exit 1; }
done
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
source "$root/scripts/scratch-prefix.sh"
source "$root/scripts/ports-lib.sh"

run=$scratch_dir/run
mkdir -p "$run"
mkfifo "$run/commands"
pids=()
stop_all() {
    # ser2net writes its own process id (also when the test restarted it).
    [ -s "$run/ser2net.pid" ] && kill "$(cat "$run/ser2net.pid")" 2>/dev/null
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$scratch_dir"
}
trap stop_all EXIT

# Every device server stops by itself after this long, whatever happens to this script.
lifetime=$((400 * 1000))
export PTA_DEVSERVER=$devsrv
# Opened both ways first, so that neither end waits for the other.
exec 3<>"$run/commands"
devserver_start "$run/server.log" "$run/commands" --rfc2217 --echo --modem 0x30 --lifetime $lifetime || exit 1
echo_pid=$devserver_pid
pids+=($echo_pid)
export PORTARA_SERVER_PORT=$devserver_port
devserver_start "$run/no-com-port.log" /dev/null --rfc2217 --no-com-port --lifetime $lifetime || exit 1
pids+=($devserver_pid)
export PORTARA_NO_COM_PORT_PORT=$devserver_port

# The serial line: two ptys joined by socat; ser2net on one, the far end on the other.
socat pty,raw,echo=0,link="$run/line-tty" pty,raw,echo=0,link="$run/far-tty" 2>"$run/socat.log" &
pids+=($!)
for _ in $(seq 50); do [ -e "$run/far-tty" ] && [ -e "$run/line-tty" ] && break; sleep 0.1; done
: >"$run/far.bin"
cat "$run/far-tty" >>"$run/far.bin" &
pids+=($!)

ser2net_port=$(free_tcp_port)
cat >"$run/ser2net.yaml" <<EOF
connection: &portara
  accepter: telnet(rfc2217),tcp,127.0.0.1,$ser2net_port
  connector: serialdev,$run/line-tty,9600n81,local
  options:
    kickolduser: true
EOF
export PORTARA_SER2NET_PORT=$ser2net_port

# ser2net under strace, which logs the terminal settings it makes on its pty.
start_ser2net() {
    ser2net_start "$run/ser2net.yaml" "$run/ser2net.pid" "$run/ser2net.log" "$ser2net_port" \
        strace -f -qq -A -e trace=ioctl -e signal=none -o "$run/ser2net-ioctl.log"
}
start_ser2net || exit 1
export PORTARA_RUN_DIR=$(wine_path "$run")

# Carries out the test's commands.
(
    while kill -0 $echo_pid 2>/dev/null; do
        if [ -f "$run/command" ]; then
            # Windows programs end their lines with CR LF.
            read -r word rest < <(tr -d '\r' <"$run/command")
            case "$word $rest" in
                "ser2net stop") ser2net_stop ;;
                "ser2net start") start_ser2net ;;
                "far termios") stty -F "$run/line-tty" -a >"$run/termios.tmp" && mv "$run/termios.tmp" "$run/termios.txt" ;;
                "far send "*) cat "$run/${rest#send }" >"$run/far-tty" & ;;
                *) cat "$run/command" >&3 ;;
            esac
            rm -f "$run/command"
        fi
        sleep 0.05
    done
) &
bridge_pid=$!
pids+=($bridge_pid)

"$root/scripts/winebench.sh" wine "$exe" "$@"
rc=$?

echo quit >&3
exec 3>&-
exit $rc
