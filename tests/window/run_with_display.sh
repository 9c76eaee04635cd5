#!/usr/bin/env bash
# Runs a window test under a display of its own: a fresh Xvfb (xvfb-run) when
# there is one, else the caller's DISPLAY; skips (77) when neither exists.
# The web process gets its own D-Bus session when dbus-run-session is there.
set -euo pipefail

# No accessibility bus to look for, and no GPU under Xvfb.
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export LIBGL_ALWAYS_SOFTWARE=1

wrap=()
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  wrap=(dbus-run-session --)
fi

if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "${wrap[@]}" "$@"
elif [ -n "${DISPLAY:-}" ]; then
  exec "${wrap[@]}" "$@"
fi
echo "window tests skipped: neither xvfb-run nor a DISPLAY is available" >&2
exit 77
