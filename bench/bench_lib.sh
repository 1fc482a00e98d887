# Helpers the bench scripts share; sourced after they cd to the project root.

tick_us=$((1000000 / $(getconf CLK_TCK)))

# CPU ticks of a process (every thread) and of its children.
family_ticks() {  # PID
  local total=0 pid fields
  for pid in "$1" $(pgrep -P "$1" || true); do
    [ -r "/proc/$pid/stat" ] || continue
    read -r -a fields < <(sed 's/^.*) //' "/proc/$pid/stat")
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}

# Waits until URL answers (10 s at most); stops the bench when it never does.
wait_answer() {  # URL
  for _ in $(seq 200); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.05
  done
  echo "no answer from $1" >&2
  exit 1
}
