#pragma once

#include "base/sources/global/format_string.h"

#include <cstdint>

namespace quor
{
    struct ReadStream;

    // CRC-32 (reflected polynomial 0xEDB88320, the check of zlib and PNG) and CRC-64/XZ (reflected ECMA-182
    // polynomial 0xC96C5795D7870F42). Both start from all ones and invert the result, so a "continue" call with
    // previous 0 equals the fresh call, and continuing the result of A over B gives the result of A followed by B.
    // The IgnoreCase forms fold only the bytes 'A' to 'Z' to lower case. A null string counts as an empty one.

    uint32_t computeCrc32( const void* pData, uint64_t size );
    uint32_t computeStringCrc32( const char* pText );
    uint32_t computeStringCrc32IgnoreCase( const char* pText );
    uint32_t computeDataCrc32( const void* pData, uint64_t size );  // folds case
    uint32_t continueCrc32( uint32_t previous, const void* pData, uint64_t size );
    uint32_t continueStringCrc32( uint32_t previous, const char* pText );
    uint32_t continueCrc32IgnoreCase( uint32_t previous, const void* pData, uint64_t size );
    uint32_t continueStringCrc32IgnoreCase( uint32_t previous, const char* pText );
    uint32_t computeRangeCrc32( StringRange range );
    uint32_t computeRangeCrc32IgnoreCase( StringRange range );
    // Also writes the number of bytes before the terminator.
    uint32_t computeStringCrc32AndLength( const char* pText, uint64_t* pLength );

    // The whole content of a read stream, window by window until the stream records an error (its end).
    uint32_t computeStreamCrc32( ReadStream* pStream );

    // The CRC-32 of a block A followed by a block B of lengthB bytes, from the CRCs of A and B.
    uint32_t combineCrc32( uint32_t crcA, uint32_t crcB, uint64_t lengthB );

    uint64_t computeCrc64( const void* pData, uint64_t size );
    uint64_t computeStringCrc64( const char* pText );
    uint64_t computeStringCrc64IgnoreCase( const char* pText );
    uint64_t continueCrc64( uint64_t previous, const void* pData, uint64_t size );
    uint64_t continueStringCrc64( uint64_t previous, const char* pText );
    uint64_t continueStringCrc64IgnoreCase( uint64_t previous, const char* pText );
    uint64_t continueRangeCrc64( uint64_t previous, StringRange range );
    // 16-bit code units; only the first byte in memory of each unit is hashed.
    uint64_t continueWideRangeCrc64IgnoreCase( uint64_t previous, const uint16_t* pBegin, const uint16_t* pEnd );
    // The eight bytes of value, least significant first.
    uint64_t continueUint64Crc64( uint64_t previous, uint64_t value );
    uint64_t computeUint64Crc64( uint64_t value );
}
