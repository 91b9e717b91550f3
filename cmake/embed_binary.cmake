# Writes a C++ source that holds a binary file as a constant byte array.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_binary.cmake
# The source defines `const uint8_t <SYMBOL>[]` and `const uint64_t <SYMBOL>Size` in the namespace.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n#include <cstdint>\nnamespace ${NAMESPACE}\n{\n    alignas( 16 ) extern const uint8_t ${SYMBOL}[] = {\n${bytes}\n    };\n    extern const uint64_t ${SYMBOL}Size = ${size}u;\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
