# Sourced by shell tests: what they ask of processes.

# gone PID: no such process, or a zombie that nobody reaps (PID 1 in a
# container may not), within two seconds; else it is killed and gone fails.
gone() {
  local state
  for _ in $(seq 200); do
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 0
    [[ -z "$state" || "$state" == Z ]] && return 0
    sleep 0.01
  done
  kill -KILL "$1" 2>/dev/null
  return 1
}
