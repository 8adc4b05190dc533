#!/bin/sh
# Prints the program's version, from the one place that keeps it: the text the screens show.
exec sed -n 's/^ *static const ByteString version("\([0-9.]*\)");$/\1/p' \
  "$(dirname "$0")/../app/screens.cpp"
