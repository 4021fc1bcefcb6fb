#!/usr/bin/env bash
# count_round_trip.sh PROGRAM PLUGIN BUDGET: instructions per send round
# trip under callgrind, counted over PROGRAM's round_trips() only; fails
# when they exceed BUDGET. Prints the count either way.
set -euo pipefail
program="$1"; plugin="$2"; budget="$3"
trips=1000
out=$(mktemp); trap 'rm -f "$out"' EXIT
valgrind -q --tool=callgrind --callgrind-out-file="$out" --toggle-collect=round_trips \
  "$program" "$plugin" "$trips"
total=$(awk '/^summary:/ {print $2}' "$out")
per_trip=$(( (total + trips / 2) / trips ))
echo "instructions per send round trip: $per_trip (budget $budget; $total over $trips)"
(( per_trip <= budget ))
