#!/usr/bin/env bash
# Runs a window test under a display of its own: a fresh Xvfb when there is
# one, else the caller's DISPLAY; skips (77) when neither exists. The web
# process gets its own D-Bus session when dbus-run-session is there.
set -euo pipefail

# No accessibility bus to look for, and no GPU under Xvfb.
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export LIBGL_ALWAYS_SOFTWARE=1

wrap=()
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
  wrap=(dbus-run-session --)
fi

if command -v Xvfb >/dev/null 2>&1; then
  # Xvfb picks a free display number itself and writes it once it accepts
  # clients (-displayfd), so suites started side by side never race for one
  # number as `xvfb-run -a` can. Local clients only: no TCP.
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/vellorin-display.XXXXXX")"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$scratch"' EXIT
  for _ in $(seq 1 300); do
    [ -s "$scratch/display" ] && break
    if ! kill -0 "$xvfb" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "$scratch/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [ ! -s "$scratch/display" ]; then
    echo "Xvfb gave no display within 30 s" >&2
    exit 1
  fi
  unset XAUTHORITY
  status=0
  DISPLAY=":$(head -n 1 "$scratch/display")" "${wrap[@]}" "$@" || status=$?
  exit "$status"
elif [ -n "${DISPLAY:-}" ]; then
  exec "${wrap[@]}" "$@"
fi
echo "window tests skipped: neither Xvfb nor a DISPLAY is available" >&2
exit 77
