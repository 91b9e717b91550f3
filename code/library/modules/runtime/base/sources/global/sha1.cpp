/*
 * Computes SHA-1 digests incrementally. init sets the standard starting words; update buffers
 * input in a 64-byte block and passes each full block to processBlocks; finish feeds the padding
 * and the bit length through update, then writes the five state words big-endian into the digest.
 * processBlocks takes the x86-64 SHA-instruction path when a flag, set once at start-up, allows
 * it, and the portable round loop otherwise; both change only h. The remaining functions turn
 * digests into hex text and back through the shared digest helpers, and compare digests byte by
 * byte.
 */
#include "base/sources/global/sha1.h"

#include "base/sources/global/memory_stream.h"

#include <cstring>

#if defined( __x86_64__ )
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace quor
{
    namespace
    {
        // Callers pass 1, 5 or 30; a count of 0 would shift by 32, which C++ leaves undefined.
        uint32_t rotateLeft( uint32_t value, uint32_t count ) { return ( value << count ) | ( value >> ( 32u - count ) ); }

        // SHA-1 reads its message words big-endian: the bytes 01 02 03 04 give 0x01020304.
        uint32_t loadBigEndian32( const uint8_t* pBytes )
        {
            return ( uint32_t( pBytes[ 0 ] ) << 24u ) | ( uint32_t( pBytes[ 1 ] ) << 16u ) |
                   ( uint32_t( pBytes[ 2 ] ) << 8u ) | uint32_t( pBytes[ 3 ] );
        }
    }

#if defined( __x86_64__ )
    namespace
    {
        // The processor's SHA extensions, with the SSSE3 and SSE4.1 shuffles they need.
        bool hasShaExtensions()
        {
            uint32_t eax = 0u, ebx = 0u, ecx = 0u, edx = 0u;
            // In leaf 1, ECX bit 9 is SSSE3 and bit 19 is SSE4.1; a zero answer from __get_cpuid
            // means the leaf is not supported.
            if( __get_cpuid( 1u, &eax, &ebx, &ecx, &edx ) == 0 || ( ecx & ( 1u << 9u ) ) == 0u ||
                ( ecx & ( 1u << 19u ) ) == 0u )
            {
                return false;
            }
            if( __get_cpuid_count( 7u, 0u, &eax, &ebx, &ecx, &edx ) == 0 )
            {
                return false;
            }
            // In leaf 7, subleaf 0, EBX bit 29 is the SHA extension flag.
            return ( ebx & ( 1u << 29u ) ) != 0u;
        }

        // Evaluated once during static initialisation, so processBlocks does no CPUID query per
        // call.
        const bool s_hasShaExtensions = hasShaExtensions();

        // Rounds 4 * index to 4 * index + 3.
        template< int Function >
        __attribute__( ( target( "sha,ssse3,sse4.1" ) ) ) inline void shaGroup( __m128i* pMessage, __m128i* pPrevious,
                                                                              __m128i* pAbcd, uint32_t index )
        {
            // Groups 0 to 3 use the loaded words as they are. From group 4 on, message[ index % 4
            // ] is rebuilt in place: sha1msg1 supplies the W[t-16] and W[t-14] terms, the xor adds
            // W[t-8], and sha1msg2 adds W[t-3] and the rotate by one, the same recurrence as
            // processBlock.
            if( index >= 4u )
            {
                pMessage[ index % 4u ] = _mm_sha1msg2_epu32(
                    _mm_xor_si128( _mm_sha1msg1_epu32( pMessage[ index % 4u ], pMessage[ ( index + 1u ) % 4u ] ),
                                   pMessage[ ( index + 2u ) % 4u ] ),
                    pMessage[ ( index + 3u ) % 4u ] );
            }
            // sha1nexte adds the A from four rounds back, rotated by 30, to the message words,
            // which gives the E input of these four rounds; previous then keeps abcd for the next
            // group.
            const __m128i e = _mm_sha1nexte_epu32( *pPrevious, pMessage[ index % 4u ] );
            *pPrevious = *pAbcd;
            *pAbcd = _mm_sha1rnds4_epu32( *pAbcd, e, Function );
        }

        // Four rounds per instruction; each group of four message words is made from the four before it.
        __attribute__( ( target( "sha,ssse3,sse4.1" ) ) ) void processBlocksWithShaExtensions( uint32_t* pH,
                                                                                             const uint8_t* pData,
                                                                                             uint64_t blockCount )
        {
            // The mask reverses all 16 bytes: each word becomes big-endian, and the first word
            // lands in the top lane, where sha1rnds4 expects it.
            const __m128i byteSwap = _mm_set_epi64x( 0x0001020304050607ll, 0x08090a0b0c0d0e0fll );
            // 0x1B reverses the four lanes, so a sits in the top lane; the store at the end
            // reverses them back.
            __m128i abcd = _mm_shuffle_epi32( _mm_loadu_si128( reinterpret_cast< const __m128i* >( pH ) ), 0x1B );
            // E goes in the top lane, the lane that sha1nexte reads and the final extract takes.
            __m128i e0 = _mm_set_epi32( int32_t( pH[ 4 ] ), 0, 0, 0 );
            for( ; blockCount != 0u; --blockCount, pData += 64u )
            {
                // The state from before the block is added back after the 80 rounds, as the
                // portable path does with h.
                const __m128i abcdSave = abcd;
                const __m128i eSave = e0;
                __m128i message[ 4 ];
                for( uint32_t index = 0u; index < 4u; ++index )
                {
                    message[ index ] = _mm_shuffle_epi8(
                        _mm_loadu_si128( reinterpret_cast< const __m128i* >( pData + 16u * index ) ), byteSwap );
                }
                __m128i previous = abcd;
                // Group 0 needs no sha1nexte: E is still the plain state word and is added to the
                // message directly.
                abcd = _mm_sha1rnds4_epu32( abcd, _mm_add_epi32( e0, message[ 0 ] ), 0 );
                // Group 0 and indices 1 to 19 make 20 groups of four rounds, 80 in all; each round
                // function covers five groups.
                for( uint32_t index = 1u; index < 5u; ++index )
                {
                    shaGroup< 0 >( message, &previous, &abcd, index );
                }
                for( uint32_t index = 5u; index < 10u; ++index )
                {
                    shaGroup< 1 >( message, &previous, &abcd, index );
                }
                for( uint32_t index = 10u; index < 15u; ++index )
                {
                    shaGroup< 2 >( message, &previous, &abcd, index );
                }
                for( uint32_t index = 15u; index < 20u; ++index )
                {
                    shaGroup< 3 >( message, &previous, &abcd, index );
                }
                // The final E is the saved E plus the A from four rounds back, rotated by 30.
                e0 = _mm_sha1nexte_epu32( previous, eSave );
                abcd = _mm_add_epi32( abcd, abcdSave );
            }
            _mm_storeu_si128( reinterpret_cast< __m128i* >( pH ), _mm_shuffle_epi32( abcd, 0x1B ) );
            pH[ 4 ] = uint32_t( _mm_extract_epi32( e0, 3 ) );
        }
    }
#endif

    void Sha1::compute( Sha1Digest* pOut, const void* pData, uint64_t size )
    {
        Sha1 state;
        state.init();
        state.update( pData, size );
        state.finish( pOut );
    }

    void Sha1::compute( Sha1Digest* pOut, const char* pText )
    {
        // A null text hashes as empty input.
        compute( pOut, pText, pText == nullptr ? 0u : strlen( pText ) );
    }

    void Sha1::init()
    {
        length = 0u;
        h[ 0 ] = 0x67452301u;
        h[ 1 ] = 0xEFCDAB89u;
        h[ 2 ] = 0x98BADCFEu;
        h[ 3 ] = 0x10325476u;
        h[ 4 ] = 0xC3D2E1F0u;
    }

    void Sha1::update( const void* pData, uint64_t size )
    {
        const uint8_t* pBytes = static_cast< const uint8_t* >( pData );
        // used is the count of bytes already waiting in block. Example: after 70 bytes used is 6,
        // and this call first tops block up to 64.
        uint64_t used = length % 64u;
        length += size;
        if( used != 0u )
        {
            const uint64_t take = size < 64u - used ? size : 64u - used;
            memcpy( block + used, pBytes, take );
            pBytes += take;
            size -= take;
            used += take;
            // Input too short to fill the block stays buffered until a later call.
            if( used < 64u )
            {
                return;
            }
            processBlocks( block, 1u );
        }
        // Whole blocks are hashed straight from the caller's data, without copying; only the tail
        // under 64 bytes waits in block.
        if( size >= 64u )
        {
            processBlocks( pBytes, size / 64u );
            pBytes += size & ~uint64_t( 63u );
            size &= 63u;
        }
        if( size != 0u )
        {
            memcpy( block, pBytes, size );
        }
    }

    void Sha1::finish( Sha1Digest* pOut )
    {
        // The bit length is taken before the padding's update calls grow length.
        const uint64_t bitLength = length * 8u;
        uint8_t padding[ 72 ] = { 0x80u };
        const uint64_t used = length % 64u;
        // Padding is 0x80, then zeros up to 56 mod 64, which leaves 8 bytes for the length.
        // Example: for "abc", used is 3, so 53 pad bytes plus 8 length bytes fill one block. With
        // used 56 the padding is 64 bytes, the most the 72-byte buffer must hold.
        const uint64_t padLength = used < 56u ? 56u - used : 120u - used;
        update( padding, padLength );
        uint8_t lengthBytes[ 8 ];
        for( uint32_t index = 0u; index < 8u; ++index )
        {
            lengthBytes[ index ] = uint8_t( bitLength >> ( 56u - 8u * index ) );
        }
        update( lengthBytes, 8u );
        // After the length bytes no byte waits in block. The state is used up, and init must run
        // before another digest.
        for( uint32_t word = 0u; word < 5u; ++word )
        {
            for( uint32_t index = 0u; index < 4u; ++index )
            {
                pOut->bytes[ word * 4u + index ] = uint8_t( h[ word ] >> ( 24u - 8u * index ) );
            }
        }
    }

    void Sha1::processBlocks( const uint8_t* pBlocks, uint64_t blockCount )
    {
#if defined( __x86_64__ )
        // The flag is fixed for the process, so every block of a digest takes the same path.
        if( s_hasShaExtensions )
        {
            processBlocksWithShaExtensions( h, pBlocks, blockCount );
            return;
        }
#endif
        for( uint64_t index = 0u; index < blockCount; ++index )
        {
            processBlock( pBlocks + index * 64u );
        }
    }

    void Sha1::processBlock( const uint8_t* pBlock )
    {
        // Four loops of 20 rounds, one per round function, keep the rounds free of branches.
        uint32_t w[ 80 ];
        for( uint32_t index = 0u; index < 16u; ++index )
        {
            w[ index ] = loadBigEndian32( pBlock + index * 4u );
        }
        for( uint32_t index = 16u; index < 80u; ++index )
        {
            w[ index ] = rotateLeft( w[ index - 3u ] ^ w[ index - 8u ] ^ w[ index - 14u ] ^ w[ index - 16u ], 1u );
        }
        uint32_t a = h[ 0 ], b = h[ 1 ], c = h[ 2 ], d = h[ 3 ], e = h[ 4 ];
        // next is computed from the old a to e before the values shift down one place, with b
        // rotated by 30 on its way to c.
        const auto round = [ & ]( uint32_t f, uint32_t k, uint32_t word )
        {
            const uint32_t next = rotateLeft( a, 5u ) + f + e + k + word;
            e = d;
            d = c;
            c = rotateLeft( b, 30u );
            b = a;
            a = next;
        };
        for( uint32_t index = 0u; index < 20u; ++index )
        {
            // d ^ ( b & ( c ^ d ) ) takes c's bit where b has a 1 and d's where it has a 0, the
            // same as ( b & c ) | ( ~b & d ).
            round( d ^ ( b & ( c ^ d ) ), 0x5A827999u, w[ index ] );
        }
        for( uint32_t index = 20u; index < 40u; ++index )
        {
            round( b ^ c ^ d, 0x6ED9EBA1u, w[ index ] );
        }
        for( uint32_t index = 40u; index < 60u; ++index )
        {
            // Majority: each bit takes the value that at least two of b, c and d share.
            round( ( b & c ) | ( d & ( b | c ) ), 0x8F1BBCDCu, w[ index ] );
        }
        for( uint32_t index = 60u; index < 80u; ++index )
        {
            round( b ^ c ^ d, 0xCA62C1D6u, w[ index ] );
        }
        h[ 0 ] += a;
        h[ 1 ] += b;
        h[ 2 ] += c;
        h[ 3 ] += d;
        h[ 4 ] += e;
    }

    uint64_t writeSha1HexText( WriteStream* pStream, const Sha1Digest& digest )
    {
        // The answer is the fixed text length, Sha1HexTextLength.
        writeDigestHexText( pStream, digest.bytes, sizeof( digest.bytes ) );
        return Sha1HexTextLength;
    }

    ErrorId formatSha1HexText( char* pBuffer, uint64_t bufferSize, const Sha1Digest& digest )
    {
        return formatDigestHexText( pBuffer, bufferSize, digest.bytes, sizeof( digest.bytes ) );
    }

    ErrorId parseSha1HexText( Sha1Digest* pOut, ReadStream* pStream )
    {
        return parseDigestHexText( pOut->bytes, sizeof( pOut->bytes ), pStream );
    }

    ErrorId parseSha1HexText( Sha1Digest* pOut, StringRange text )
    {
        MemoryReadStream stream( text.pBegin, text.getLength(), "<memory>" );
        // The stream is closed before the result is answered, whether the parse worked or not.
        const ErrorId result = parseSha1HexText( pOut, &stream );
        stream.close();
        return result;
    }

    ErrorId parseSha1HexText( Sha1Digest* pOut, const char* pText )
    {
        CStringReadStream stream;
        // A null text is parsed as empty text.
        stream.open( pText == nullptr ? "" : pText, "<text>" );
        const ErrorId result = parseSha1HexText( pOut, &stream );
        stream.close();
        return result;
    }

    int32_t compareSha1WithHexText( const Sha1Digest& digest, const char* pText )
    {
        Sha1Digest parsed;
        if( parseSha1HexText( &parsed, pText ) != ErrorId_Ok )
        {
            // Text that does not parse answers 1, so it never compares as equal.
            return 1;
        }
        return compareSha1( digest, parsed );
    }

    int32_t compareSha1( const Sha1Digest& left, const Sha1Digest& right )
    {
        // memcmp compares the bytes as unsigned from the first on; only the sign of the answer is
        // meaningful.
        return int32_t( memcmp( left.bytes, right.bytes, sizeof( left.bytes ) ) );
    }

    bool isSha1Zero( const Sha1Digest& digest )
    {
        // True only when every byte of the digest is zero.
        for( const uint8_t byte : digest.bytes )
        {
            if( byte != 0u )
            {
                return false;
            }
        }
        return true;
    }
}
