#!/usr/bin/env bash
# Copies the checkout's tracked files under /tmp (once plain, once below a folder whose name has
# a space), starts every session script (X11, sway, GNOME, Plasma) from each copy and checks that
#   - the command inside ran in a working session (the compositor or X server answered, the
#     sound server and the keyring were up, its artifact landed in the copy's test-artifacts/);
#   - no access list or mode changed on any folder above the copy, on /tmp or on $HOME;
#   - nothing the session started outlives it, the desktop portal its bus starts on demand
#     included (with its backends and document store), and its folders are gone.
#   clone_anywhere.sh <source-dir>
set -euo pipefail
src=$1
work=$(mktemp -d /tmp/plim-clone.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Every folder above `path`, with /tmp and $HOME: their modes and access lists, one line each.
permissions_around() {
    local dir
    dir=$(dirname "$1")
    { while [ "$dir" != "/" ]; do
          getfacl -p --absolute-names "$dir"
          dir=$(dirname "$dir")
      done
      getfacl -p --absolute-names /tmp "$HOME"; } 2>/dev/null | grep -v '^$'
}

# What the command inside each session checks; it exits non-zero when the session is not
# usable and leaves its proof in the copy's artifacts folder.
probe='set -e
case "$1" in
    wayland) swaymsg -t get_outputs >/dev/null; xdpyinfo -display "$DISPLAY" >/dev/null ;;
    gnome) gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
               --method org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion >/dev/null
           xdpyinfo -display "$DISPLAY" >/dev/null ;;
    kde) gdbus call --session --dest org.kde.KWin --object-path /KWin \
             --method org.freedesktop.DBus.Introspectable.Introspect >/dev/null
         xdpyinfo -display "$DISPLAY" >/dev/null ;;
    x11) xdpyinfo -display "$DISPLAY" >/dev/null ;;
esac
pactl info >/dev/null
printf pw | secret-tool store --label=probe plim probe
[ "$(secret-tool lookup plim probe)" = pw ]
gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.RemoteDesktop version \
    >/dev/null 2>&1 || true
echo "$1 $(id -un) $XDG_RUNTIME_DIR" >"$PLIM_TEST_ARTIFACTS/probe-$1"'

for place in "$work/plain" "$work/with space/and more"; do
    copy="$place/checkout"
    mkdir -p "$copy"
    git -C "$src" ls-files -z | (cd "$src" && xargs -0 cp --parents -t "$copy")
    before=$(permissions_around "$copy")
    for kind in wayland x11 gnome kde; do
        case "$kind" in
            wayland) script=wayland-session ;;
            x11) script=desktop-session ;;
            *) script=$kind-session ;;
        esac
        # A fresh start, as from a user's terminal: no session of the test run leaks in.
        if ! (cd "$copy" && env -u PLIM_IN_DBUS_SESSION -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY \
                  -u WAYLAND_DISPLAY -u SWAYSOCK -u PLIM_TEST_ARTIFACTS -u XDG_RUNTIME_DIR \
                  "scripts/$script" -- bash -c "$probe" probe "$kind") >"$work/$kind.log" 2>&1; then
            fail "$script from '$copy' did not run its command:"
            cat "$work/$kind.log" >&2
        elif ! grep -q "^$kind " "$copy/test-artifacts/probe-$kind" 2>/dev/null; then
            fail "$script from '$copy' left no artifact in the copy"
        else
            runtime=$(cut -d' ' -f3- "$copy/test-artifacts/probe-$kind")
            left=$(grep -lsz "^XDG_RUNTIME_DIR=$runtime\$" /proc/[0-9]*/environ || true)
            if [ -n "$left" ]; then
                fail "$script left processes running:"
                for environ in $left; do tr '\0' ' ' <"${environ%/environ}/cmdline" >&2; echo >&2; done
            fi
            if [ -e "$(dirname "$runtime")" ]; then fail "$script left $(dirname "$runtime")"; fi
        fi
    done
    after=$(permissions_around "$copy")
    if [ "$before" != "$after" ]; then
        fail "permissions changed around '$copy':"
        diff <(echo "$before") <(echo "$after") >&2 || true
    fi
done
[ "$failures" -eq 0 ] && echo "every session script ran from '$work/plain' and '$work/with space/and more'"
exit "$failures"
