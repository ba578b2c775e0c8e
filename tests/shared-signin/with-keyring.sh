#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus that has its own unlocked
# gnome-keyring Secret Service, then stops both. The keyring's pid is in
# TAVRO_TEST_KEYRING_PID for tests that freeze it.
set -euo pipefail

work=$(mktemp -d /tmp/tavro-keyring-XXXXXX)
bus_pid=""
keyring_pid=""
cleanup() {
  if [ -n "$keyring_pid" ]; then kill -CONT "$keyring_pid" 2>/dev/null || true; kill "$keyring_pid" 2>/dev/null || true; fi
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# No display for the keyring: an unlock prompt must never be able to block it.
# The command gets the display back.
saved_display="${DISPLAY-}"
saved_wayland="${WAYLAND_DISPLAY-}"
unset DISPLAY WAYLAND_DISPLAY
mkdir -m 0700 "$work/run" "$work/home"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"

dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$work/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 1 200); do [ -S "$work/bus" ] && break; sleep 0.05; done

# A non-empty password: an empty one creates no "login" collection.
gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf 'tavro-test') >"$work/keyring.log" 2>&1 &
keyring_pid=$!

ready=""
for _ in $(seq 1 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
     dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
       org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q 'collection/'; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "with-keyring: the Secret Service did not come up" >&2
  cat "$work/keyring.log" >&2 || true
  exit 1
fi

export TAVRO_TEST_KEYRING_PID="$keyring_pid"
[ -z "$saved_display" ] || export DISPLAY="$saved_display"
[ -z "$saved_wayland" ] || export WAYLAND_DISPLAY="$saved_wayland"
set +e
"$@"
rc=$?
set -e
exit $rc
