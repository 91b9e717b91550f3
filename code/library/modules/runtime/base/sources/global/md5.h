#pragma once

#include "base/sources/global/digest_stream.h"
#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    struct WriteStream;

    // The four words a, b, c, d, each least significant byte first.
    struct Md5Digest
    {
        uint8_t bytes[ 16 ];
    };
    static_assert( sizeof( Md5Digest ) == 16 );

    constexpr uint64_t Md5HexTextLength = 32u;

    // Incremental MD5 (RFC 1321).
    struct Md5
    {
        uint32_t lengthLow;   // the message length in bytes: the low 29 bits here,
        uint32_t lengthHigh;  // the rest here, so that the bit count fits the two words
        uint32_t a, b, c, d;
        uint8_t block[ 64 ];

        static void compute( Md5Digest* pOut, const void* pData, uint64_t size );
        // Appends the 32 characters (no terminator).
        static void toHexString( WriteStream* pStream, const Md5Digest& digest );

        void init();
        void update( const void* pData, uint64_t size );
        // Clears the state afterwards.
        void finish( Md5Digest* pOut );

    private:
        void processBlock( const uint8_t* pBlock );
    };

    // The 32 characters and a terminator; 8 "eof reached" when the buffer is too small (the text is cut).
    ErrorId formatMd5HexText( char* pBuffer, uint64_t bufferSize, const Md5Digest& digest );
    int32_t compareMd5( const Md5Digest& left, const Md5Digest& right );

    inline constexpr char Md5WriteStreamName[] = "md5";
    using Md5WriteStream = HashingWriteStream< Md5, Md5Digest, Md5WriteStreamName >;
}
