#!/usr/bin/env bash
# Builds the Debian package from a built tree's install rules into a
# temporary folder, unpacks it there with dpkg -x (nothing is installed on
# the system), and checks what it holds: the control fields, the three
# programs (stripped, and they run), the compressed manual pages, the
# completion, the JSON schemas and the documentation, each where Debian
# puts it.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

arch=$(dpkg --print-architecture)
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb=$work/out/quorvane_${version}_${arch}.deb
[ -f "$deb" ] || { fail "no $deb; cpack said:"; cat "$work/cpack.log"; exit 1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quorvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = comm ] || fail "Section: $(field Section)"
[[ $(field Maintainer) == ?*" <"?*@?*">" ]] || fail "Maintainer: $(field Maintainer)"
# Worked out from the programs: the C library, and ncurses for the menu.
depends=$(field Depends)
[[ $depends == *"libc6 (>= "* && $depends == *libncurses* ]] || fail "Depends: $depends"
# A synopsis line, then the long description.
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description: $(field Description)"

root=$work/root
dpkg -x "$deb" "$root"
[ "$(ls "$root")" = usr ] || fail "the package holds more than usr/: $(ls "$root")"
for program in quorvane quorvane-menu quorvane-device; do
  binary=$root/usr/bin/$program
  said=$("$binary" --version 2>&1) || fail "$program --version: status $?"
  [ "$said" = "$program $version" ] || fail "$program --version said \"$said\""
  readelf -S "$binary" | grep -q '\.symtab' && fail "$program is not stripped"
  page=$root/usr/share/man/man1/$program.1.gz
  if [ -f "$page" ]; then
    gzip -dc "$page" | cmp -s - "$source/man/$program.1" || fail "$page is not man/$program.1"
    # gzip -n: no file name (flag byte 3) and no time stamp (bytes 4-7).
    header=$(od -An -tu1 -j3 -N5 "$page" | tr -s ' ')
    [ "$header" = " 0 0 0 0 0" ] || fail "$page keeps a name or a time:$header"
  else
    fail "no $page"
  fi
  completion=$root/usr/share/bash-completion/completions/$program
  [ -f "$completion" ] || { fail "no $completion"; continue; }
  registered=$(bash --norc -c "source '$completion' && complete -p $program" 2>&1)
  [[ $registered == "complete -F _"*" $program" ]] || fail "$completion: $registered"
done

# The schemas of the JSON documents, as the tree holds them.
for schema in "$source"/schema/*.json; do
  installed=$root/usr/share/quorvane/schema/$(basename "$schema")
  cmp -s "$installed" "$schema" || fail "$installed is not schema/$(basename "$schema")"
done

doc=$root/usr/share/doc/quorvane
[ "$(head -n 1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright: $(head -n 1 "$doc/copyright")"
grep -qx "Copyright: 2026 the quorvane authors" "$doc/copyright" ||
  fail "copyright names other holders: $(grep '^Copyright:' "$doc/copyright")"
grep -qx "License: Expat" "$doc/copyright" || fail "copyright names no Expat licence"
grep -qx " Permission is hereby granted, free of charge, to any person obtaining a copy" \
  "$doc/copyright" || fail "copyright lacks the licence text"
changelog=$(gzip -dc "$doc/changelog.gz" | head -n 1)
[ "$changelog" = "quorvane ($version) unstable; urgency=medium" ] || fail "changelog: $changelog"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
