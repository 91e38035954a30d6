#!/bin/sh
# What a sysop would write instead: a plain shell loop.
# Usage: sysop.sh INBOUND/ FILEECHO/
in=$1
out=$2
for t in "$in"*.tic "$in"*.TIC; do
  [ -f "$t" ] || continue
  area=$(grep -m1 '^Area ' "$t" | cut -c6- | tr -d '\r' | tr . _)
  file=$(grep -m1 '^File ' "$t" | cut -c6- | tr -d '\r')
  if [ -n "$file" ] && [ -f "$in$file" ]; then
    mkdir -p "$out$area"
    mv -f "$in$file" "$out$area/$file" && rm -f "$t"
  else
    mv "$t" "${t%.*}.bad"
  fi
done
echo ok
