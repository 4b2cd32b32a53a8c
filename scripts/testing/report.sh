# Sourced by the scripts' own tests (scripts/*_test.sh): one line per case,
# and the count of cases that failed.
failures=0

# report NAME WRONG [FILE...]: "ok   NAME" when WRONG is empty; else
# "FAIL NAME: WRONG" (a leading "; " dropped), each FILE shown beneath it,
# and one more failure counted.
report() {
  local name=$1 wrong=$2
  shift 2
  if [ -z "$wrong" ]; then
    echo "ok   $name"
    return 0
  fi
  echo "FAIL $name: ${wrong#; }"
  if [ "$#" -gt 0 ]; then sed 's/^/  | /' "$@" 2>/dev/null; fi
  failures=$((failures + 1))
}
