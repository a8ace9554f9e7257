#!/usr/bin/env bash
# Builds the installer: build_msi.sh <configured .wxs> <VeltranoAC.exe> <app.ico> <output .msi>.
# wixl compiles the WiX source (its files are taken by plain name from a folder of their own:
# wixl does not take absolute paths); msibuild then adds what wixl cannot express (the
# Autostart feature's condition).
set -euo pipefail
wxs=$1
exe=$2
icon=$3
out=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$wxs" "$tmp/package.wxs"
cp "$exe" "$tmp/VeltranoAC.exe"
cp "$icon" "$tmp/app.ico"
(cd "$tmp" && wixl -a x64 -o package.msi package.wxs)
printf 'Feature_\tLevel\tCondition\ns38\ti2\tS255\nCondition\tFeature_\tLevel\nAutostart\t0\tAUTOSTART="0"\n' \
  >"$tmp/Condition.idt"
(cd "$tmp" && msibuild package.msi -i Condition.idt)
mv "$tmp/package.msi" "$out"
