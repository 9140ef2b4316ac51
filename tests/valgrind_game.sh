#!/usr/bin/env bash
# Plays one whole game, answered right, under valgrind memcheck in a fresh
# folder; fails on any memory error or leak.
# usage: valgrind_game.sh VALGRIND DUPLICATE_GAME
set -euo pipefail
valgrind=$1
game=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"

coproc GAME {
  "$valgrind" --quiet --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --error-exitcode=99 "$game" Anna 2>&1
}
# bash forgets a finished coprocess's pid and descriptors: keep copies.
pid=$GAME_PID
exec {from_game}<&"${GAME[0]}" {to_game}>&"${GAME[1]}"
printf '5\n' >&"$to_game"
IFS= read -r -t 60 -d ':' _ <&"$from_game" # the count prompt, up to "Numbers:"
IFS= read -r -t 60 numbers <&"$from_game"
duplicate=$(tr ' ' '\n' <<<"$numbers" | grep -v '^$' | sort | uniq -d)
printf '%s\n' "$duplicate" >&"$to_game"
# End of input, so that a misread line cannot leave the game waiting.
exec {to_game}>&-
eval "exec ${GAME[1]}>&-"
output=$(timeout 60 cat <&"$from_game")
status=0
wait "$pid" || status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ]; then
  echo "valgrind_game: the game ended with status $status" >&2
  exit 1
fi
grep -q "Sie haben die korrekte Zahl" <<<"$output"
grep -q "^duplicate_game highscores 1$" highscores.txt
