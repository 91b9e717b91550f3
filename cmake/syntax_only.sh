#!/bin/sh
# The compiler launcher of the header checks: runs the compile command it is given (after the compiler cache, if
# any) with -fsyntax-only, then leaves an empty object where the command names one. A header check only needs the
# compiler's parse and its diagnostics; code generation, sanitizer instrumentation included, cost a third of its time.
# The dependency file is still written, so a check runs again when a header it reads changes.
#
#   sh syntax_only.sh [ccache] <compiler> <arguments...>
object=""
previous=""
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then
    object="$argument"
  fi
  previous="$argument"
done
"$@" -fsyntax-only || exit $?
if [ -n "$object" ]; then
  : > "$object"
fi
