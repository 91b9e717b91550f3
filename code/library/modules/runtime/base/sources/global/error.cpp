/*
 * Maps result codes to fixed English texts for logs and messages: getErrorText keeps the low byte
 * of a code and looks it up in a table whose positions are the ErrorId numbers.
 */
#include "base/sources/global/error.h"

namespace quor
{
    namespace
    {
        const char* const s_unknownErrorText = "unknown error code";

        // Texts must follow ErrorId order with exactly ErrorIdCount entries. Too many fail to
        // compile, and too few leave null pointers at the end that getErrorText would answer, so a
        // new id needs its text at the same position.
        const char* const s_errorTexts[ ErrorIdCount ] = {
            "ok",
            "already exists",
            "buffer too small",
            "canceled",
            "capacity exceeded",
            "compression error",
            "corrupt data",
            "decompression error",
            "eof reached",
            "file not found",
            "directory not empty",
            "generic error",
            "incompatible data",
            "initialization failed",
            "internal",
            "invalid argument",
            "invalid character",
            "invalid position",
            "invalid state",
            "invalid value",
            "key not found",
            "no connection",
            "connection refused",
            "network down",
            "network unreachable",
            "no factory found",
            "no match",
            "no permission",
            "not found",
            "not implemented",
            "not supported",
            "invalid number encoding",
            "number overflow",
            "number underflow",
            "out of file handles",
            "out of handles",
            "out of memory",
            "temporary out of memory",
            "parse error",
            "read error",
            "resource not found",
            "invalid string encoding",
            "time out",
            "type mismatch",
            "write error",
            "wrong endianness",
            "wrong version",
            "disk full",
            "broken pipe",
            "path too long",
            "device lost",
            "memory map failed",
            "already connected",
            "connection closed",
            "still running",
            s_unknownErrorText,  // 55 is reserved and has no text of its own
            "sharing violation",
            "out of date",
            "in use",
            "already in progress",
            "user is not signed in",
            "user has no online account",
            "kicked from game",
            "join game failed generic",
            "join game failed not found",
            "join game failed full",
            "queue empty",
            "queue full",
            "secure connection failed",
        };
    }

    const char* getErrorText( uint64_t code )
    {
        // Only the low byte counts: 0x124 gives index 0x24, which is 36, "out of memory". Indexes
        // 69 to 255 get the unknown text, which reserved 55 shares.
        const uint32_t index = uint32_t( code & 0xffu );
        return index < ErrorIdCount ? s_errorTexts[ index ] : s_unknownErrorText;
    }
}
