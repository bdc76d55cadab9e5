#!/usr/bin/env bash
# Builds the MSI package from a staged program folder: lists ui/ as components (wixl-heat)
# and runs wixl in that folder, as wixl takes only relative source paths.
#   build-msi.sh <wixl> <wixl-heat> <source .wxs> <version> <program folder> <icon> <output .msi>
set -euo pipefail
wixl=$1 heat=$2 source=$3 version=$4 program=$5 icon=$6 output=$7
cp "$icon" "$program/icon.ico"
cd "$program"
find ui -type f | LC_ALL=C sort |
  "$heat" -p ui/ --component-group UiFiles --directory-ref UiFolder --var var.UiDir --win64 >ui-files.wxs
"$wixl" -a x64 -D Version="$version" -D Win64=yes -D ProgramDir=. -D UiDir=ui -D Icon=icon.ico \
  -o "$output" "$source" ui-files.wxs
