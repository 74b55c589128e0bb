#!/usr/bin/env bash
# Loads the bash completion script as bash-completion would and completes
# command lines by calling each program's completion function with the
# words bash would give it; every case's expected words are written out.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

source "$script"

# A folder of files to complete, and stand-ins for the programs whose
# --list the completion runs: what each prints is set per case.
mkdir -p "$work/files/tapes" "$work/bin"
touch "$work/files/hello.tape" "$work/files/prog.bin" "$work/files/-odd.tape"
for program in quorvane quorvane-device; do
  cat >"$work/bin/$program" <<STANDIN
#!/usr/bin/env bash
[ "\$*" = --list ] || exit 1
case \$(cat "$work/list-mode") in
absent) echo "usage: $program ..." >&2; exit 1 ;;
none) echo "No serial ports found." ;;
ports) printf '%s\n' "/dev/ttyUSB0  /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0  driver ftdi_sio" \
                      "/dev/ttyS0  driver serial8250  in use" "/dev/ttyS1  in use" ;;
esac
STANDIN
  chmod +x "$work/bin/$program"
done
PATH=$work/bin:$PATH
cd "$work/files" || exit 1

# completes WORDS...: the completions of the last word, sorted, on one line.
completes()
{
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function=$(complete -p "$1" | sed -E 's/.*-F ([^ ]+) .*/\1/')
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

# check LIST_MODE EXPECTED WORDS...: the completion of WORDS is EXPECTED
# while the programs' --list behaves as LIST_MODE says.
check()
{
  local mode=$1 expected=$2
  shift 2
  echo "$mode" >"$work/list-mode"
  local got
  got=$(completes "$@")
  if [ "$got" != "$expected" ]; then
    printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$*" "$expected" "$got"
    failures=$((failures + 1))
  fi
}

for program in quorvane quorvane-menu quorvane-device; do
  registered=$(complete -p "$program" 2>&1)
  [[ $registered == "complete -F _"*" $program" ]] ||
    { echo "FAIL: $program has no completion function: $registered"; failures=$((failures + 1)); }
done

# Options: --help, --version and --list only where they may stand, alone.
check ports "--help --list --version -a -b -d -r -v -w" quorvane -
check ports "--help --list --version" quorvane --
check ports "-a -b -d -r -v -w" quorvane -d /dev/ttyUSB0 -
check ports "--help --version -a -b -d -e -v" quorvane-menu -
check ports "-a -b -d -e -v" quorvane-menu -b -
check ports "--help --list --version" quorvane-device -

# The device's modes, and each mode's options wherever they stand.
check ports "catalog extract inspect merge play record" quorvane-device ""
check ports "play" quorvane-device p
check ports "--autostart --fast --line --name --quiet --rate --stream" quorvane-device play --
check ports "--fast --line --once --quiet --rate" quorvane-device record --
check ports "--once" quorvane-device record --rate=3000 tapes --o
check ports "--stream" quorvane-device play hello.tape --rate 300 --s
check ports "--damaged --json" quorvane-device extract -
check ports "--force --json --output -o" quorvane-device merge hello.tape -
check ports "--json --records" quorvane-device inspect -
check ports "--json --write" quorvane-device catalog -
check ports "--json" quorvane-device --list -
check ports "--json" quorvane --list -

# Ports after -d and --line, from --list as it prints them: each line's
# path and its by-id name, never the driver or "in use".
# bash gives "--line=" as the words "--line" "=", and "--line=/dev/t" as
# "--line" "=" "/dev/t".
byid=/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0
check ports "$byid /dev/ttyS0 /dev/ttyS1 /dev/ttyUSB0" quorvane -d ""
check ports "/dev/ttyUSB0" quorvane -d /dev/ttyU
check ports "$byid" quorvane -d /dev/se
check ports "$byid /dev/ttyS0 /dev/ttyS1 /dev/ttyUSB0" quorvane-menu -d ""
check ports "$byid" quorvane-menu -b -d /dev/serial/
check ports "$byid" quorvane-device play --line /dev/se
check ports "$byid /dev/ttyS0 /dev/ttyS1 /dev/ttyUSB0" quorvane-device record --line ""
check ports "$byid /dev/ttyS0 /dev/ttyS1 /dev/ttyUSB0" quorvane-device play --line =
check ports "/dev/ttyUSB0" quorvane-device play --line = /dev/ttyU
check ports "catalog extract inspect merge play record" quorvane-device --line /dev/ttyS0 ""
# No port found, or none that fits what is typed: file names.
check none "prog.bin" quorvane -d pr
check ports "tapes" quorvane -d ta
# No --list: the usual device names (/dev/tty is on every system).
echo absent >"$work/list-mode"
completes quorvane -d /dev/tty | tr ' ' '\n' | grep -qx /dev/tty ||
  { echo "FAIL: quorvane -d /dev/tty without --list offers no /dev/tty"; failures=$((failures + 1)); }

# File names where a file is expected: tape images for play, inspect,
# extract and merge, a folder to record into or extract to.
check ports "-odd.tape hello.tape prog.bin tapes" quorvane -w ""
check ports "" quorvane -a ""
check ports "-odd.tape hello.tape tapes" quorvane-device play ""
check ports "-odd.tape hello.tape prog.bin tapes" quorvane-device play --name HELLO ""
check ports "" quorvane-device play hello.tape ""
check ports "" quorvane-device play --rate ""
check ports "-odd.tape" quorvane-device play -- -
check ports "-odd.tape hello.tape tapes" quorvane-device inspect ""
check ports "tapes" quorvane-device record ""
check ports "-odd.tape hello.tape tapes" quorvane-device extract ""
check ports "tapes" quorvane-device extract hello.tape ""
check ports "-odd.tape hello.tape tapes" quorvane-device merge hello.tape -o ""
check ports "-odd.tape hello.tape tapes" quorvane-device merge hello.tape --output ""
check ports "-odd.tape hello.tape tapes" quorvane-device merge hello.tape --output = ""
check ports "--force --json --output -o" quorvane-device merge --output out.tape hello.tape -
check ports "-odd.tape hello.tape tapes" quorvane-device merge hello.tape ""
check ports "-odd.tape hello.tape tapes" quorvane-device catalog tapes ""
check ports "tapes" quorvane-device catalog --write ""

[ "$failures" -eq 0 ] || { echo "$failures completion(s) wrong"; exit 1; }
