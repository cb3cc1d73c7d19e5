# shellcheck shell=bash
# Settings files that must not stop a start, shared by tests/e2e/reliability_e2e.sh and
# bench/settings_start.sh. Sourced after desktop.sh.
#
#   bad_settings_cases          the case names, in order
#   bad_settings_make NAME DIR  makes the case's settings.json (and what lies beside it) in DIR
#   bad_settings_kept NAME      true when the case's file is a regular file that a start sets
#                               aside as settings.json.corrupt

bad_settings_cases=(deep-200000 deep-20000 large-20MB fifo dev-zero leftover-temp)

# A valid JSON object whose `theme` holds N nested empty lists.
bad_settings_nested() {
  python3 -c "import sys; n = int(sys.argv[1]); sys.stdout.write('{\"theme\": ' + '[' * n + ']' * n + '}')" "$1"
}

bad_settings_make() {
  local name=$1 dir=$2
  local file="$dir/settings.json"
  case "$name" in
    deep-200000) bad_settings_nested 200000 >"$file" ;;
    deep-20000) bad_settings_nested 20000 >"$file" ;;
    large-20MB) python3 -c "import sys; sys.stdout.write('{\"theme\": \"' + 'a' * 20000000 + '\"}')" >"$file" ;;
    fifo) mkfifo "$file" ;;
    dev-zero) ln -s /dev/zero "$file" ;;
    # A good file, and the temporary file of a save that a kill cut short.
    leftover-temp)
      echo '{"theme": "light"}' >"$file"
      echo '{"half' >"$dir/.settings.Ab12Cd.tmp"
      ;;
    *) return 1 ;;
  esac
}

bad_settings_kept() {
  case "$1" in deep-200000 | deep-20000 | large-20MB) return 0 ;; *) return 1 ;; esac
}
