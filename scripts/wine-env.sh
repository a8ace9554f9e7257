# Sourced by the scripts: the environment every Wine run of the project uses.
vt_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${VT_WINEPREFIX:-$vt_root/build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winebrowser.exe=d"
export WINEARCH=win64

# Creates the prefix once (about 13 s); concurrent callers wait on a lock.
vt_wine_prefix_ready() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.vt-ready" ]; then
      rm -rf "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
      mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
      cp -f /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
      # A prefix that wineboot could not finish (a full disk, say) is not marked ready, so the
      # next run makes it again instead of reusing a broken one.
      if [ -f "$WINEPREFIX/system.reg" ] && [ -d "$WINEPREFIX/drive_c/windows/system32" ]; then
        touch "$WINEPREFIX/.vt-ready"
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
}
