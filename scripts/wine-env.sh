# Sourced by the scripts: the environment every Wine run of the project uses.
vt_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${VT_WINEPREFIX:-$vt_root/build/wineprefix}"
export WINEDEBUG=-all
# No Mono or Gecko prompt; a crash ends the process instead of opening a debugger; no URL opens
# the host's browser; and no menu builder writes .desktop files and icons of the prefix's
# shortcuts into the Linux user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winebrowser.exe=d;winemenubuilder.exe=d"
export WINEARCH=win64

# Wine's loader on Debian 12 is linked at a fixed address (0x7d000000) and has no preloader, so
# with the kernel's address-space randomization its C heap starts anywhere in the GiB above it.
# About one start in two thousand the heap lies just under 0x7ffe0000, where Windows' shared
# user data must go, and the process dies before it runs ("failed to map the shared user
# data", exit status 1, nothing printed with WINEDEBUG=-all). Without randomization the heap
# starts right after the loader every time, 47 MiB below. The setting is inherited by every
# process started from there, the ones Wine starts included. `vt_fixed_layout CMD ARGS...`
# runs CMD that way (replacing the calling shell) unless this process already runs so; where
# the system refuses the setting it returns and the caller goes on as before.
vt_fixed_layout() {
  local p
  p=$(cat /proc/self/personality 2>/dev/null || echo 0)
  if (( (16#$p & 16#40000) != 0 )); then
    return 0
  fi
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R "$@"
  fi
  echo "wine-env: no se pudo desactivar la aleatorización de direcciones; algún arranque de Wine puede fallar" >&2
}

# Creates the prefix once (about 13 s); concurrent callers wait on a lock. Every wait has a
# limit that fails with a message.
vt_wine_prefix_ready() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    if ! flock -w 600 9; then
      echo "wine-env: el prefijo $WINEPREFIX sigue tomado por otro tras 600 s" >&2
      exit 1
    fi
    if [ ! -f "$WINEPREFIX/.vt-ready" ]; then
      rm -rf "$WINEPREFIX"
      timeout 300 wineboot -i >/dev/null 2>&1 || true
      if ! timeout 120 wineserver -w; then
        echo "wine-env: el wineserver de $WINEPREFIX no terminó tras crear el prefijo" >&2
        exit 1
      fi
      mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
      cp -f /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
      # A prefix that wineboot could not finish (a full disk, say) is not marked ready and
      # fails the caller, so the next run makes it again instead of reusing a broken one.
      # Ready means the three registry files (the wineserver writes each to a temporary file
      # and renames it, so one that is there is whole) and the system's library and shell.
      local f
      for f in system.reg user.reg userdef.reg drive_c/windows/system32/kernel32.dll \
               drive_c/windows/system32/explorer.exe; do
        if [ ! -s "$WINEPREFIX/$f" ]; then
          echo "wine-env: wineboot no completó el prefijo $WINEPREFIX (falta $f); se rehace en la próxima corrida" >&2
          exit 1
        fi
      done
      touch "$WINEPREFIX/.vt-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}
