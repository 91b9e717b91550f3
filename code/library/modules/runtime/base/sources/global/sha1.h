#pragma once

#include "base/sources/global/digest_stream.h"
#include "base/sources/global/error.h"
#include "base/sources/global/string_range.h"

#include <cstdint>

namespace quor
{
    struct ReadStream;
    struct WriteStream;

    // The five words h0 to h4, each most significant byte first.
    struct Sha1Digest
    {
        uint8_t bytes[ 20 ];
    };
    static_assert( sizeof( Sha1Digest ) == 20 );

    constexpr uint64_t Sha1HexTextLength = 40u;

    // Incremental SHA-1 (FIPS 180).
    struct Sha1
    {
        uint64_t length;  // bytes hashed so far
        uint32_t h[ 5 ];
        uint8_t block[ 64 ];

        static void compute( Sha1Digest* pOut, const void* pData, uint64_t size );
        // The text's bytes without the terminator.
        static void compute( Sha1Digest* pOut, const char* pText );

        void init();
        void update( const void* pData, uint64_t size );
        void finish( Sha1Digest* pOut );

        // The portable round function; whole runs of blocks go to the processor's SHA instructions where it has them.
        void processBlock( const uint8_t* pBlock );

    private:
        void processBlocks( const uint8_t* pBlocks, uint64_t blockCount );
    };

    // Appends the 40 characters (no terminator); answers 40.
    uint64_t writeSha1HexText( WriteStream* pStream, const Sha1Digest& digest );
    // The 40 characters and a terminator; a buffer of fewer than 41 bytes answers 8 "eof reached" (the text is cut).
    ErrorId formatSha1HexText( char* pBuffer, uint64_t bufferSize, const Sha1Digest& digest );
    ErrorId parseSha1HexText( Sha1Digest* pOut, const char* pText );
    ErrorId parseSha1HexText( Sha1Digest* pOut, StringRange text );
    ErrorId parseSha1HexText( Sha1Digest* pOut, ReadStream* pStream );
    // 0 when the text's first 40 characters parse to the digest, 1 for a shorter text, else the byte comparison.
    int32_t compareSha1WithHexText( const Sha1Digest& digest, const char* pText );
    int32_t compareSha1( const Sha1Digest& left, const Sha1Digest& right );
    bool isSha1Zero( const Sha1Digest& digest );

    inline constexpr char Sha1WriteStreamName[] = "sha1";
    using Sha1WriteStream = HashingWriteStream< Sha1, Sha1Digest, Sha1WriteStreamName >;
}
