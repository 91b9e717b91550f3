/*
 * Checks SHA-1, MD5 and xxHash: against published vectors, against what sha1sum and md5sum print
 * for the same pseudo-random bytes, and across different ways of splitting the input into
 * incremental updates. Also tested are the hex text helpers (format, write, parse and compare)
 * with their short-buffer and short-text results, and the hashing write streams, which pass bytes
 * on to a target while hashing them and answer the digest on finish. makeBytes gives the same
 * bytes for the same seed, so every test's data can be repeated. digestFromTool round-trips the
 * bytes through a temporary file and a shell command.
 */
#include "base/sources/global/md5.h"
#include "base/sources/global/sha1.h"
#include "base/sources/global/xx_hash.h"

#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace quor
{
    namespace
    {
        // 40 hex digits plus the terminator; a failed format is recorded as a test failure, but
        // the text is still returned.
        std::string sha1Text( const Sha1Digest& digest )
        {
            char text[ 41 ];
            EXPECT_EQ( ErrorId_Ok, formatSha1HexText( text, sizeof( text ), digest ) );
            return text;
        }

        // 32 hex digits plus the terminator.
        std::string md5Text( const Md5Digest& digest )
        {
            char text[ 33 ];
            EXPECT_EQ( ErrorId_Ok, formatMd5HexText( text, sizeof( text ), digest ) );
            return text;
        }

        // A linear congruential generator: the state wraps modulo 2^32 through uint32_t, and each
        // byte takes the top 8 bits, because the low bits of such a generator repeat with short
        // periods.
        std::vector< uint8_t > makeBytes( size_t count, uint32_t seed )
        {
            std::vector< uint8_t > bytes( count );
            uint32_t state = seed;
            for( uint8_t& byte : bytes )
            {
                state = state * 1664525u + 1013904223u;
                byte = uint8_t( state >> 24u );
            }
            return bytes;
        }

        // The digest that a coreutils tool (sha1sum, md5sum) prints for the bytes.
        std::string digestFromTool( const char* pTool, const std::vector< uint8_t >& bytes )
        {
            // mkstemp replaces the X's in place, so the path must be a writable array and not a
            // pointer to a literal.
            char path[] = "/tmp/quor_digest_XXXXXX";
            const int descriptor = mkstemp( path );
            EXPECT_GE( descriptor, 0 );
            // The whole buffer must go out in one write, or the check fails.
            EXPECT_EQ( ssize_t( bytes.size() ), ::write( descriptor, bytes.data(), bytes.size() ) );
            close( descriptor );
            const std::string command = std::string( pTool ) + " " + path;
            // The tool prints "digest  path" on its first line.
            FILE* pPipe = popen( command.c_str(), "r" );
            char line[ 256 ] = {};
            if( pPipe != nullptr )
            {
                // When there is no output the line stays empty, so the result is an empty string
                // that no digest matches.
                if( fgets( line, sizeof( line ), pPipe ) == nullptr )
                {
                    line[ 0 ] = '\0';
                }
                pclose( pPipe );
            }
            unlink( path );
            std::string text( line );
            // Keeps the text before the first space, for example "a999…" from "a999…  /tmp/…";
            // when there is no space, npos keeps the whole line.
            return text.substr( 0u, text.find( ' ' ) );
        }
    }

    // Each vector goes through both the pointer-and-size form and the terminated-text form; none
    // of the messages contains a zero byte, so both forms must agree.
    TEST( Sha1, PublishedVectors )
    {
        struct Case
        {
            std::string message;
            const char* pDigest;
        };
        const Case cases[] = {
            { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
            { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
            { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
            { std::string( 1000000u, 'a' ), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
        };
        for( const Case& entry : cases )
        {
            Sha1Digest digest;
            Sha1::compute( &digest, entry.message.data(), entry.message.size() );
            EXPECT_EQ( entry.pDigest, sha1Text( digest ) ) << entry.message.size();
            Sha1::compute( &digest, entry.message.c_str() );
            EXPECT_EQ( entry.pDigest, sha1Text( digest ) );
        }
    }

    // Each vector is checked both as formatted text and as text written to a stream.
    TEST( Md5, PublishedVectors )
    {
        const char* const cases[][ 2 ] = {
            { "", "d41d8cd98f00b204e9800998ecf8427e" },
            { "a", "0cc175b9c0f1b6a831c399e269772661" },
            { "abc", "900150983cd24fb0d6963f7d28e17f72" },
            { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
            { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
            { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
            { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
              "57edf4a22be3c955ac49da2e2107b67a" },
        };
        for( const auto& entry : cases )
        {
            Md5Digest digest;
            Md5::compute( &digest, entry[ 0 ], strlen( entry[ 0 ] ) );
            EXPECT_EQ( entry[ 1 ], md5Text( digest ) ) << entry[ 0 ];
            test::StringWriteStream stream;
            Md5::toHexString( &stream, digest );
            EXPECT_EQ( entry[ 1 ], stream.all() );
        }
    }

    TEST( Digests, AgreeWithCoreutilsAndAnySplit )
    {
        // Lengths around the 55/56/64-byte padding edges and a long odd one.
        for( const size_t length : { size_t( 55 ), size_t( 56 ), size_t( 63 ), size_t( 64 ), size_t( 65 ), size_t( 119 ),
                                     size_t( 120 ), size_t( 70001 ) } )
        {
            // SHA-1 and MD5 pad each message with 0x80 and an 8-byte length inside 64-byte blocks,
            // so 55 bytes still fit in one block and 56 need a second; 119 and 120 are the same
            // edge one block later. The seed is the length, so each length gets different data.
            const std::vector< uint8_t > bytes = makeBytes( length, uint32_t( length ) );
            Sha1Digest sha1;
            Sha1::compute( &sha1, bytes.data(), bytes.size() );
            EXPECT_EQ( digestFromTool( "sha1sum", bytes ), sha1Text( sha1 ) ) << length;
            Md5Digest md5;
            Md5::compute( &md5, bytes.data(), bytes.size() );
            EXPECT_EQ( digestFromTool( "md5sum", bytes ), md5Text( md5 ) ) << length;

            // A piece of 7 does not divide 64, so its pieces cross block boundaries; a piece of 1
            // feeds the bytes one at a time.
            for( const size_t piece : { size_t( 1 ), size_t( 7 ), size_t( 64 ), size_t( 100 ) } )
            {
                Sha1 sha1State;
                sha1State.init();
                Md5 md5State;
                md5State.init();
                XxHash32State xxState;
                xxState.reset( 0u );
                for( size_t offset = 0u; offset < bytes.size(); offset += piece )
                {
                    // The last piece may be shorter; for example, 55 bytes in pieces of 7 give
                    // seven pieces of 7 and one of 6.
                    const size_t count = std::min( piece, bytes.size() - offset );
                    sha1State.update( bytes.data() + offset, count );
                    md5State.update( bytes.data() + offset, count );
                    xxState.update( bytes.data() + offset, count );
                }
                Sha1Digest pieceSha1;
                sha1State.finish( &pieceSha1 );
                EXPECT_EQ( 0, compareSha1( sha1, pieceSha1 ) );
                Md5Digest pieceMd5;
                md5State.finish( &pieceMd5 );
                EXPECT_EQ( 0, compareMd5( md5, pieceMd5 ) );
                // Streaming with seed 0 must equal the one-shot hash of the same bytes.
                EXPECT_EQ( computeXxHash32( bytes.data(), bytes.size() ), xxState.digest() );
            }
        }
    }

    TEST( Sha1, HexTextRoundTripAndComparison )
    {
        Sha1Digest digest;
        for( uint32_t index = 0u; index < 20u; ++index )
        {
            // The bytes are 10, 23, 36, 49 and so on, that is 0x0a, 0x17, 0x24, 0x31, which gives
            // the expected "0a172431" prefix.
            digest.bytes[ index ] = uint8_t( index * 13u + 0x0Au );
        }
        test::StringWriteStream stream;
        // The writer answers the number of characters written: 40.
        EXPECT_EQ( 40u, writeSha1HexText( &stream, digest ) );
        const std::string text = stream.all();
        EXPECT_EQ( "0a172431", text.substr( 0u, 8u ) );
        EXPECT_EQ( text, sha1Text( digest ) );

        Sha1Digest parsed = {};
        EXPECT_EQ( ErrorId_Ok, parseSha1HexText( &parsed, text.c_str() ) );
        EXPECT_EQ( 0, compareSha1( digest, parsed ) );
        parsed = {};
        EXPECT_EQ( ErrorId_Ok, parseSha1HexText( &parsed, StringRange{ text.data(), text.data() + text.size() } ) );
        EXPECT_EQ( 0, compareSha1( digest, parsed ) );
        EXPECT_EQ( 0, compareSha1WithHexText( digest, text.c_str() ) );
        // Only the first 40 characters are compared, so trailing text is ignored.
        EXPECT_EQ( 0, compareSha1WithHexText( digest, ( text + "trailing" ).c_str() ) );

        const std::string shortText = text.substr( 0u, 39u );
        // Text one digit short compares as 1 and fails to parse with EofReached, for both
        // terminated text and ranges.
        EXPECT_EQ( 1, compareSha1WithHexText( digest, shortText.c_str() ) );
        EXPECT_EQ( ErrorId_EofReached, parseSha1HexText( &parsed, shortText.c_str() ) );
        EXPECT_EQ( ErrorId_EofReached,
                   parseSha1HexText( &parsed, StringRange{ shortText.data(), shortText.data() + shortText.size() } ) );
        std::string other = text;
        // Flips only the last hex digit, so the texts differ in the final nibble only.
        other[ 39 ] = other[ 39 ] == '0' ? '1' : '0';
        EXPECT_NE( 0, compareSha1WithHexText( digest, other.c_str() ) );
    }

    TEST( Sha1, FormatIntoSmallBuffers )
    {
        Sha1Digest digest;
        Sha1::compute( &digest, "abc" );
        char exact[ 41 ];
        // The 'x' fill shows that the terminator at index 40 is written by the format call.
        memset( exact, 'x', sizeof( exact ) );
        EXPECT_EQ( ErrorId_Ok, formatSha1HexText( exact, sizeof( exact ), digest ) );
        EXPECT_EQ( '\0', exact[ 40 ] );
        char small[ 40 ];
        // A buffer one byte short gives EofReached but still holds 39 digits and a terminator.
        EXPECT_EQ( ErrorId_EofReached, formatSha1HexText( small, sizeof( small ), digest ) );
        EXPECT_EQ( std::string( "a9993e364706816aba3e25717850c26c9cd0d89" ), small );

        Md5Digest md5;
        Md5::compute( &md5, "abc", 3u );
        char md5Small[ 32 ];
        EXPECT_EQ( ErrorId_EofReached, formatMd5HexText( md5Small, sizeof( md5Small ), md5 ) );
    }

    TEST( XxHash, EmptyInputAndKnownValues )
    {
        // Hashes of empty input with seed 0.
        EXPECT_EQ( 0x02CC5D05u, computeXxHash32( nullptr, 0u ) );
        EXPECT_EQ( 0xEF46DB3751D8E999ull, computeXxHash64( nullptr, 0u ) );
        const std::vector< uint8_t > bytes = makeBytes( 1000u, 7u );
        // XXH32 and XXH64 with seed 0 are the reference hashes for the same bytes.
        EXPECT_EQ( XXH32( bytes.data(), bytes.size(), 0u ), computeXxHash32( bytes.data(), bytes.size() ) );
        EXPECT_EQ( XXH64( bytes.data(), bytes.size(), 0u ), computeXxHash64( bytes.data(), bytes.size() ) );
        XxHash64State state;
        state.reset( 0u );
        // 333 is not a multiple of the 32-byte stripe xxHash64 reads, so the split falls inside a
        // stripe.
        state.update( bytes.data(), 333u );
        state.update( bytes.data() + 333u, bytes.size() - 333u );
        EXPECT_EQ( computeXxHash64( bytes.data(), bytes.size() ), state.digest() );
    }

    // Bytes written in 37-byte pieces, the last one 5 bytes long, must reach the target unchanged
    // and in order, and the digest must equal the one-shot hash of all 5000 bytes.
    TEST( HashingWriteStream, PassesBytesThroughInOrderAndHashesThem )
    {
        const std::vector< uint8_t > bytes = makeBytes( 5000u, 3u );
        test::StringWriteStream target( 100u );
        Sha1WriteStream stream;
        stream.create( &target );
        for( size_t offset = 0u; offset < bytes.size(); offset += 37u )
        {
            stream.writeBytes( bytes.data() + offset, std::min< size_t >( 37u, bytes.size() - offset ) );
        }
        Sha1Digest digest;
        EXPECT_EQ( ErrorId_Ok, stream.finish( &digest ) );
        EXPECT_EQ( std::string( reinterpret_cast< const char* >( bytes.data() ), bytes.size() ), target.all() );
        Sha1Digest expected;
        Sha1::compute( &expected, bytes.data(), bytes.size() );
        EXPECT_EQ( 0, compareSha1( expected, digest ) );
        EXPECT_STREQ( "sha1", stream.pName );
        // After a finish, the stream has no target and a second finish answers InvalidState.
        EXPECT_EQ( ErrorId_InvalidState, stream.finish( &digest ) );  // detached now

        Md5WriteStream md5Stream;
        // Reuses the same target, which still holds the bytes from the SHA-1 stream; only the
        // digest is checked here.
        md5Stream.create( &target );
        md5Stream.writeBytes( bytes.data(), bytes.size() );
        Md5Digest md5;
        EXPECT_EQ( ErrorId_Ok, md5Stream.finish( &md5 ) );
        Md5Digest expectedMd5;
        Md5::compute( &expectedMd5, bytes.data(), bytes.size() );
        EXPECT_EQ( 0, compareMd5( expectedMd5, md5 ) );
    }

    TEST( HashingWriteStream, TargetErrorGivesZeroDigestButHashesEverything )
    {
        const std::vector< uint8_t > bytes = makeBytes( 5000u, 9u );
        // The target takes 3000 bytes, so writing 5000 makes it fail; finish then answers
        // EofReached and a digest of all zeros.
        test::FixedWriteStream target( 3000u );
        Sha1WriteStream stream;
        stream.create( &target );
        stream.writeBytes( bytes.data(), bytes.size() );
        Sha1Digest digest;
        // The 0xFF fill shows that finish itself writes the zero digest.
        memset( &digest, 0xFF, sizeof( digest ) );
        EXPECT_EQ( ErrorId_EofReached, stream.finish( &digest ) );
        EXPECT_TRUE( isSha1Zero( digest ) );
        // The first 3,000 bytes reached the target in order.
        EXPECT_EQ( 0, memcmp( target.storage.data(), bytes.data(), 3000u ) );

        Md5WriteStream md5Stream;
        // A 10-byte target fails the MD5 stream the same way.
        test::FixedWriteStream md5Target( 10u );
        md5Stream.create( &md5Target );
        md5Stream.writeBytes( bytes.data(), 4000u );
        Md5Digest md5;
        EXPECT_EQ( ErrorId_EofReached, md5Stream.finish( &md5 ) );
        const Md5Digest zero = {};
        EXPECT_EQ( 0, compareMd5( zero, md5 ) );
    }

    // A stream created with no target cannot finish; reset attaches a new target, and the digest
    // covers only the bytes written since the last reset.
    TEST( HashingWriteStream, ResetDropsTheDigestAndStartsAnother )
    {
        test::StringWriteStream first;
        test::StringWriteStream second;
        Sha1WriteStream stream;
        stream.create( nullptr );
        stream.writeString( "dropped" );
        Sha1Digest digest;
        EXPECT_EQ( ErrorId_InvalidState, stream.finish( &digest ) );
        stream.reset( &first );
        stream.writeString( "one" );
        stream.reset( &second );  // "one" still reaches the first target
        stream.writeString( "abc" );
        EXPECT_EQ( ErrorId_Ok, stream.finish( &digest ) );
        EXPECT_EQ( "one", first.all() );
        EXPECT_EQ( "abc", second.all() );
        // Only "abc" was hashed, so the digest is the published one for "abc".
        EXPECT_EQ( "a9993e364706816aba3e25717850c26c9cd0d89d", sha1Text( digest ) );
        // After a reset to a target, finish with a null digest pointer still answers Ok.
        EXPECT_EQ( ErrorId_Ok, [ & ] {
            stream.reset( &first );
            return stream.finish( nullptr );
        }() );
    }
}

namespace quor
{
    // Whole blocks go to the processor's SHA instructions where it has them; the portable rounds must give the same
    // state, block after block.
    TEST( Sha1, PortableRoundsMatchTheDispatchedPath )
    {
        // Nine whole blocks, so update leaves nothing buffered and every block goes through the
        // block path.
        const std::vector< uint8_t > bytes = makeBytes( 64u * 9u, 21u );
        Sha1 portable;
        portable.init();
        Sha1 dispatched;
        dispatched.init();
        for( size_t offset = 0u; offset < bytes.size(); offset += 64u )
        {
            portable.processBlock( bytes.data() + offset );
        }
        dispatched.update( bytes.data(), bytes.size() );
        // h holds the five 32-bit chaining words; they are compared before finish, so padding
        // plays no part.
        for( uint32_t index = 0u; index < 5u; ++index )
        {
            EXPECT_EQ( portable.h[ index ], dispatched.h[ index ] ) << index;
        }
    }
}
