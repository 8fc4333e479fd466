# Shared by the Wayland session scripts (sourced, not run): the way into a session of our own
# and the services every desktop's session has besides its compositor.
#   self=<the script's absolute path>; name=<the script's name for messages>
#   . scripts/lib/session.sh
#   session_enter "$@"     # user namespace when root, then a private session bus
#   session_prepare        # private folders, cleanup on exit, wait_for
#   ... start the compositor, export WAYLAND_DISPLAY, DISPLAY, XDG_CURRENT_DESKTOP ...
#   session_services       # accessibility, keyring, sound
#   session_run "$@"
# Every process started here goes into `pids` and is stopped by its PID when the command ends.

test_user=plimtest
export PLIM_TEST_ARTIFACTS=${PLIM_TEST_ARTIFACTS:-$(pwd)/test-artifacts}

session_enter() {
    if [ "$(id -u)" -eq 0 ]; then
        id -u "$test_user" >/dev/null 2>&1 || useradd --create-home --shell /usr/sbin/nologin "$test_user"
        mkdir -p "$PLIM_TEST_ARTIFACTS"
        # Only the test user's identity is mapped: root has no name inside, so a compositor that
        # refuses root cannot regain it (it checks that it cannot) and runs; files of other
        # users show up as "nobody". Outside, every process stays root, so the checkout, the
        # build tree and test-artifacts/ are reached and written as before, and no permission
        # anywhere is changed.
        exec unshare --user --map-user="$(id -u "$test_user")" --map-group="$(id -g "$test_user")" \
            -- env HOME="$(getent passwd "$test_user" | cut -d: -f6)" USER="$test_user" \
            LOGNAME="$test_user" "$self" -- "$@"
    fi
    if [ -z "${PLIM_IN_DBUS_SESSION:-}" ]; then
        export PLIM_IN_DBUS_SESSION=1
        exec dbus-run-session -- "$self" -- "$@" 2> >(grep -v "Failed to set fd limit" >&2)
    fi
}

# What the session bus started on demand (the accessibility bus, dconf, the desktop portal, its
# backends and its document store, which mounts a file system in the runtime folder) would
# outlive the session if left alone: holding its folders, and the output pipe it inherited, on
# which a caller waiting for the end would hang. Each is stopped by the PID the bus gives for
# it, the document store's mount taken down first; then this waits (5 s at most) for them all.
session_stop_bus_services() {
    local names name pid services=()
    names=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.ListNames 2>/dev/null | sed -n 's/^ *string "\(:[^"]*\)"$/\1/p')
    for name in $names; do
        pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null |
            sed -n 's/^ *uint32 //p')
        if [ -n "$pid" ] && [ "$pid" != $$ ]; then services+=("$pid"); fi
    done
    if mountpoint -q "$XDG_RUNTIME_DIR/doc" 2>/dev/null; then
        fusermount3 -u -z "$XDG_RUNTIME_DIR/doc" 2>/dev/null || fusermount -u -z "$XDG_RUNTIME_DIR/doc" 2>/dev/null || true
    fi
    for pid in "${services[@]}"; do kill "$pid" 2>/dev/null || true; done
    local deadline=$((SECONDS + 5))
    for pid in "${services[@]}"; do
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
    done
}

pids=()
session_cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
    session_stop_bus_services
    # A desktop shell writes its caches as it exits: the folders go once it has (5 s at most).
    local deadline=$((SECONDS + 5)) pid
    for pid in "${pids[@]}"; do
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
    done
    # A test may have restarted the sound server; the one running now is in the PID file.
    local pulse_pid
    pulse_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null || true)
    if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null || true; fi
    rm -rf "$session_dir"
}

session_prepare() {
    session_dir=$(mktemp -d "/tmp/plim-$name.XXXXXX")
    chmod 700 "$session_dir"
    trap session_cleanup EXIT
    export HOME="$session_dir/home" XDG_RUNTIME_DIR="$session_dir/run"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    local root
    root=$(cd "$(dirname "$self")/.." && pwd)
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1
    mkdir -p "$PLIM_TEST_ARTIFACTS"
    unset DISPLAY WAYLAND_DISPLAY SWAYSOCK XAUTHORITY
    # Accessibility on for every toolkit that starts later, the compositor's own included.
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    unset NO_AT_BRIDGE
    # Services the bus starts on demand (dconf first of all) keep to the private folders: in
    # the user's real ones, sessions side by side would take over each other's sockets.
    dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME \
        XDG_CACHE_HOME QT_LINUX_ACCESSIBILITY_ALWAYS_ON
    gsettings set org.gnome.desktop.interface toolkit-accessibility true >/dev/null 2>&1 || true
}

wait_for() {  # wait_for <seconds> <command...>
    local deadline=$((SECONDS + $1)); shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || { echo "$name: timed out waiting for: $*" >&2; return 1; }
        sleep 0.05
    done
}

session_services() {
    export XDG_SESSION_TYPE=wayland
    # The displays too, for what starts from now on (the desktop portal and its backend, tray
    # watchers).
    dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE \
        XDG_CURRENT_DESKTOP ${XAUTHORITY:+XAUTHORITY} \
        ${DBUS_SYSTEM_BUS_ADDRESS:+DBUS_SYSTEM_BUS_ADDRESS}

    # Secret Service: a login keyring, created and unlocked with a throw-away password.
    local keyring_out keyring_pid
    keyring_out=$(printf 'plim-test' | gnome-keyring-daemon --unlock --components=secrets)
    eval "$(printf '%s\n' "$keyring_out" | sed -n 's/^\(GNOME_KEYRING_[A-Z_]*=.*\)$/export \1/p')"
    keyring_pid=$(printf '%s\n' "$keyring_out" | sed -n 's/^GNOME_KEYRING_PID=//p')
    if [ -n "$keyring_pid" ]; then pids+=("$keyring_pid"); fi

    # Sound: a null sink "vspk" whose monitor is remapped to the default source "vmic".
    "$(dirname "$self")/sound-server" "$session_dir/pulse.log" >/dev/null || true
}

# A system bus of the session's own, for a desktop shell that insists on one (it looks for the
# login manager there, and does without when no one answers).
session_system_bus() {
    cat >"$session_dir/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$session_dir/system-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$session_dir/system-bus.conf" --nofork --nopidfile \
        2> >(grep -v "Failed to set fd limit" >&2) &
    pids+=($!)
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$session_dir/system-bus"
    wait_for 10 test -S "$session_dir/system-bus"
}

session_run() {
    set +e
    "$@"
    exit $?
}
