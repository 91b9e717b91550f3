/*
 * Computes MD5 digests over data given in one piece or in parts. init resets the length and the
 * four state words, update buffers partial input in block and hands each full 64-byte block to
 * processBlock, and finish pads, appends the bit length and writes the digest. The calls must come
 * in that order, and finish zeroes the whole state, so a reused Md5 needs init again. compute runs
 * all three on a local state; the free functions format or order finished digests.
 */
#include "base/sources/global/md5.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // floor(abs(sin(i + 1)) * 2^32), the RFC's table T.
        const uint32_t s_sineTable[ 64 ] = {
            0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
            0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
            0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
            0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu, 0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
            0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
            0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
            0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
            0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u };

        // Rotation counts per round, picked by the step index modulo 4; for example, step 17 uses
        // s_shifts[1][1], which is 9.
        const uint32_t s_shifts[ 4 ][ 4 ] = { { 7u, 12u, 17u, 22u }, { 5u, 9u, 14u, 20u }, { 4u, 11u, 16u, 23u },
                                               { 6u, 10u, 15u, 21u } };

        uint32_t rotateLeft( uint32_t value, uint32_t count ) { return ( value << count ) | ( value >> ( 32u - count ) ); }

        // lengthLow keeps the byte count's low 29 bits; since 64 divides 2^29, lengthLow % 64
        // still gives the number of bytes waiting in block.
        constexpr uint32_t LowLengthMask = ( 1u << 29u ) - 1u;
    }

    void Md5::compute( Md5Digest* pOut, const void* pData, uint64_t size )
    {
        Md5 state;
        state.init();
        state.update( pData, size );
        state.finish( pOut );
    }

    void Md5::toHexString( WriteStream* pStream, const Md5Digest& digest )
    {
        writeDigestHexText( pStream, digest.bytes, sizeof( digest.bytes ) );
    }

    void Md5::init()
    {
        lengthLow = 0u;
        lengthHigh = 0u;
        a = 0x67452301u;
        b = 0xEFCDAB89u;
        c = 0x98BADCFEu;
        d = 0x10325476u;
    }

    void Md5::update( const void* pData, uint64_t size )
    {
        const uint8_t* pBytes = static_cast< const uint8_t* >( pData );
        // The number of buffered bytes is read before the length grows.
        uint64_t used = lengthLow % 64u;
        // The length is rebuilt from its two words, then split again after adding size; for
        // example, lengthHigh 1 and lengthLow 5 mean 2^29 + 5 bytes.
        const uint64_t total = ( ( uint64_t( lengthHigh ) << 29u ) | lengthLow ) + size;
        lengthLow = uint32_t( total ) & LowLengthMask;
        lengthHigh = uint32_t( total >> 29u );
        if( used != 0u )
        {
            const uint64_t take = size < 64u - used ? size : 64u - used;
            memcpy( block + used, pBytes, take );
            pBytes += take;
            size -= take;
            used += take;
            // Too little input to fill the block, so it stays buffered for a later update or
            // finish.
            if( used < 64u )
            {
                return;
            }
            processBlock( block );
        }
        while( size >= 64u )
        {
            processBlock( pBytes );
            pBytes += 64u;
            size -= 64u;
        }
        if( size != 0u )
        {
            memcpy( block, pBytes, size );
        }
    }

    void Md5::finish( Md5Digest* pOut )
    {
        // Bits: the low word holds 29 bits of bytes, so the byte count times 8 fits the two words exactly.
        const uint32_t bitsLow = lengthLow << 3u;
        // The bit count is taken before padding, because the update calls below add the padding to
        // the length.
        const uint32_t bitsHigh = lengthHigh;
        const uint32_t used = lengthLow % 64u;
        // Padding ends the data 8 bytes short of a block boundary: 20 buffered bytes get 36 bytes,
        // and 60 get 60. At most 64 of the 72 bytes (0x80, then zeros) are used.
        const uint32_t padLength = used < 56u ? 56u - used : 120u - used;
        uint8_t padding[ 72 ] = { 0x80u };
        update( padding, padLength );
        uint8_t lengthBytes[ 8 ];
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            lengthBytes[ index ] = uint8_t( bitsLow >> ( 8u * index ) );
            lengthBytes[ 4u + index ] = uint8_t( bitsHigh >> ( 8u * index ) );
        }
        // The eight length bytes, low word first and each least significant byte first, complete
        // the last block.
        update( lengthBytes, 8u );
        const uint32_t words[ 4 ] = { a, b, c, d };
        for( uint32_t word = 0u; word < 4u; ++word )
        {
            for( uint32_t index = 0u; index < 4u; ++index )
            {
                pOut->bytes[ word * 4u + index ] = uint8_t( words[ word ] >> ( 8u * index ) );
            }
        }
        memset( this, 0, sizeof( *this ) );
    }

    void Md5::processBlock( const uint8_t* pBlock )
    {
        uint32_t x[ 16 ];
        for( uint32_t index = 0u; index < 16u; ++index )
        {
            const uint8_t* p = pBlock + index * 4u;
            // Each word is read least significant byte first, so the result does not depend on the
            // host's byte order.
            x[ index ] = uint32_t( p[ 0 ] ) | ( uint32_t( p[ 1 ] ) << 8u ) | ( uint32_t( p[ 2 ] ) << 16u ) |
                         ( uint32_t( p[ 3 ] ) << 24u );
        }
        uint32_t wa = a, wb = b, wc = c, wd = d;
        // One loop per round function keeps the steps free of branches.
        const auto step = [ & ]( uint32_t f, uint32_t index, uint32_t word, uint32_t shift )
        {
            // Each step adds into a, rotates, adds b, then moves the four words one place so the
            // new value becomes b.
            const uint32_t next = wb + rotateLeft( wa + f + s_sineTable[ index ] + x[ word ], shift );
            wa = wd;
            wd = wc;
            wc = wb;
            wb = next;
        };
        for( uint32_t index = 0u; index < 16u; ++index )
        {
            step( wd ^ ( wb & ( wc ^ wd ) ), index, index, s_shifts[ 0 ][ index % 4u ] );
        }
        for( uint32_t index = 16u; index < 32u; ++index )
        {
            // Words come in a permuted order: step 16 uses word (5*16+1) % 16 = 1, step 32 uses
            // word (3*32+5) % 16 = 5, and step 48 uses word 0.
            step( wc ^ ( wd & ( wb ^ wc ) ), index, ( 5u * index + 1u ) % 16u, s_shifts[ 1 ][ index % 4u ] );
        }
        for( uint32_t index = 32u; index < 48u; ++index )
        {
            step( wb ^ wc ^ wd, index, ( 3u * index + 5u ) % 16u, s_shifts[ 2 ][ index % 4u ] );
        }
        for( uint32_t index = 48u; index < 64u; ++index )
        {
            step( wc ^ ( wb | ~wd ), index, ( 7u * index ) % 16u, s_shifts[ 3 ][ index % 4u ] );
        }
        // The block's result is added to the running words rather than replacing them.
        a += wa;
        b += wb;
        c += wc;
        d += wd;
    }

    ErrorId formatMd5HexText( char* pBuffer, uint64_t bufferSize, const Md5Digest& digest )
    {
        return formatDigestHexText( pBuffer, bufferSize, digest.bytes, sizeof( digest.bytes ) );
    }

    int32_t compareMd5( const Md5Digest& left, const Md5Digest& right )
    {
        // Orders digests byte by byte; only the sign of the result has meaning.
        return int32_t( memcmp( left.bytes, right.bytes, sizeof( left.bytes ) ) );
    }
}
