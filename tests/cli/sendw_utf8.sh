#!/usr/bin/env bash
# sendw_utf8.sh QXADB...: `qxadb sendw echo ARG` for each row of malformed
# and edge-of-range UTF-8, compared byte for byte with the answer expected:
# one U+FFFD for each byte that is not part of a well-formed sequence.
set -uo pipefail
R='\xef\xbf\xbd'  # U+FFFD
rows=(
  # what | argument (printf format) | answer (printf format)
  "overlong NUL|a=x\xc0\x80y|a=x$R${R}y"
  "overlong slash, 2 bytes|p=\xc0\xaf|p=$R$R"
  "overlong slash, 3 bytes|p=\xe0\x80\xaf|p=$R$R$R"
  "overlong slash, 4 bytes|p=\xf0\x80\x80\xaf|p=$R$R$R$R"
  "lone high surrogate|s=\xed\xa0\x80|s=$R$R$R"
  "lone low surrogate|s=\xed\xbf\xbf|s=$R$R$R"
  "above U+10FFFF|m=\xf4\x90\x80\x80|m=$R$R$R$R"
  "lead byte F5|m=\xf5\x80\x80\x80|m=$R$R$R$R"
  "lead byte FF|m=\xff|m=$R"
  "lone continuation byte|c=\x80z|c=${R}z"
  "truncated sequence|t=\xe2\x82z|t=$R${R}z"
  "truncated at the end|t=\xf0\x9f\x98|t=$R$R$R"
  "U+0080, the first 2-byte value|v=\xc2\x80|v=\xc2\x80"
  "U+D7FF and U+E000 around the surrogates|v=\xed\x9f\xbf\xee\x80\x80|v=\xed\x9f\xbf\xee\x80\x80"
  "U+10000 and U+10FFFF|v=\xf0\x90\x80\x80\xf4\x8f\xbf\xbf|v=\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"
)
failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r what arg want <<<"$row"
  # shellcheck disable=SC2059
  got=$("$@" sendw echo "$(printf "$arg")" 2>&1)
  # shellcheck disable=SC2059
  if [[ "$got" != "$(printf "$want")" ]]; then
    echo "FAIL $what: got $(printf '%s' "$got" | od -An -tx1), want $(printf "$want" | od -An -tx1)"
    failed=1
  fi
done
[[ $failed == 0 ]] && echo "${#rows[@]} rows as expected"
exit $failed
