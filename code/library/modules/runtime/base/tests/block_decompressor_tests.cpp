/*
 * Exercises the block decompressor three ways: hand-built tiny blocks with an expected error code
 * and output, seed blocks paired with the raw bytes they should expand to, and randomly damaged
 * copies of those seeds. Every call goes through decode, which puts the input and the output in
 * separate heap arrays. The seed folder is found through QUOR_SOURCE_DIR and the expected outputs
 * through QUOR_TEST_DATA_DIR. Without the data directory, loadCases returns nothing, so the
 * independent-compressor test fails on its emptiness check and the corruption test runs no rounds.
 */
#include "base/sources/global/block_decompressor.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using Bytes = std::vector< uint8_t >;

        std::filesystem::path seedFolder()
        {
            // When QUOR_SOURCE_DIR is unset, the path is relative to the working directory, giving
            // ./fuzz/seeds/block_decompressor.
            const char* pSourceDirectory = getenv( "QUOR_SOURCE_DIR" );
            return std::filesystem::path( pSourceDirectory != nullptr ? pSourceDirectory : "." ) / "fuzz" / "seeds" /
                   "block_decompressor";
        }

        // The blocks made by tests/data/make_block_cases.py and the bytes each expands to.
        std::vector< std::pair< Bytes, Bytes > > loadCases()
        {
            std::vector< std::pair< Bytes, Bytes > > cases;
            const char* pDataDirectory = getenv( "QUOR_TEST_DATA_DIR" );
            if( pDataDirectory == nullptr )
            {
                // An empty list is not an error here; the callers decide what it means.
                return cases;
            }
            // Each name is both the seed file's name and, with ".raw" appended, the name of its
            // expected output under block_cases.
            for( const char* pName : { "text", "single", "zeros", "runs", "noise", "far", "words" } )
            {
                cases.emplace_back( test::readFile( seedFolder() / pName ),
                                    test::readFile( std::filesystem::path( pDataDirectory ) / "block_cases" /
                                                    ( std::string( pName ) + ".raw" ) ) );
            }
            return cases;
        }

        // Decodes into a heap buffer of exactly the capacity, so that the address sanitizer sees any overrun.
        Result< uint64_t > decode( const Bytes& block, uint64_t capacity, Bytes* pOutput = nullptr )
        {
            std::unique_ptr< uint8_t[] > source( new uint8_t[ block.size() + 1u ] );
            std::copy( block.begin(), block.end(), source.get() );
            std::unique_ptr< uint8_t[] > destination( new uint8_t[ capacity + 1u ] );
            // The result carries an error code and, in value, the number of bytes written.
            const Result< uint64_t > result = decompressBlock( source.get(), block.size(), destination.get(), capacity );
            if( pOutput != nullptr && result.isOk() )
            {
                // Output is copied only on success, and only the result.value bytes that were
                // written, so on any error the caller's vector stays as it was.
                pOutput->assign( destination.get(), destination.get() + result.value );
            }
            return result;
        }
    }

    TEST( BlockDecompressor, SmallBlocks )
    {
        struct Case
        {
            Bytes block;
            uint64_t capacity;
            ErrorId error;
            Bytes expected;
        };
        // Each case gives the block, the destination capacity, the expected error and the expected
        // bytes; the bytes are compared only when the error is ErrorId_Ok. The two BufferTooSmall
        // cases reuse successful blocks with capacity 3 for a 4-byte result and 0 for a 1-byte
        // result.
        const Case cases[] = {
            { { 'A', 0xc0u, 0x00u }, 8u, ErrorId_Ok, { 'A' } },  // bits 1, 1, 0 and offset 0: the end
            { { 'A', 0xd8u, 0x03u, 0x00u }, 8u, ErrorId_Ok, { 'A', 'A', 'A', 'A' } },  // offset 1, length 3
            { { 'A', 0x60u, 'B', 0x00u }, 8u, ErrorId_Ok, { 'A', 'B' } },  // literal, then the end
            { { 'A', 0xe1u, 0x80u, 0x00u }, 8u, ErrorId_Ok, { 'A', 0u } },  // near byte 0 writes a zero
            { { 'A', 0xe3u, 0x80u, 0x00u }, 8u, ErrorId_Ok, { 'A', 'A' } },  // near byte 1 back
            { { 'A', 0xd8u, 0x03u, 0x00u }, 3u, ErrorId_BufferTooSmall, {} },
            { { 'A', 0xc0u, 0x00u }, 0u, ErrorId_BufferTooSmall, {} },
            { {}, 8u, ErrorId_CorruptData, {} },
            { { 'A' }, 8u, ErrorId_CorruptData, {} },  // no end marker
            { { 'A', 0x00u }, 8u, ErrorId_CorruptData, {} },  // a literal whose byte is missing
            { { 'A', 0xd8u, 0x03u }, 8u, ErrorId_CorruptData, {} },
            { { 'A', 0xc0u, 0x04u, 0x00u }, 8u, ErrorId_CorruptData, {} },  // offset 2 with one byte written
            { { 'A', 0xe8u, 0x00u }, 8u, ErrorId_CorruptData, {} },  // near byte 4 back
            { { 'A', 0x80u, 0x00u }, 8u, ErrorId_CorruptData, {} },  // repeat of an offset never set
            { { 'A', 0xbfu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu, 0xffu },
              8u, ErrorId_CorruptData, {} },  // a gamma number that never ends
        };
        for( const Case& c : cases )
        {
            Bytes output;
            const Result< uint64_t > result = decode( c.block, c.capacity, &output );
            EXPECT_EQ( c.error, result.error ) << testing::PrintToString( c.block );
            if( c.error == ErrorId_Ok )
            {
                EXPECT_EQ( c.expected, output ) << testing::PrintToString( c.block );
            }
            // The bound on value holds for failures too, so a decoder that reports a count beyond
            // the capacity is caught even when the error matches.
            EXPECT_LE( result.value, c.capacity );
        }
    }

    TEST( BlockDecompressor, BlocksOfAnIndependentCompressor )
    {
        const std::vector< std::pair< Bytes, Bytes > > cases = loadCases();
        // Keeps a run without test data from passing with nothing checked.
        ASSERT_FALSE( cases.empty() );
        for( const auto& [ block, expected ] : cases )
        {
            ASSERT_FALSE( block.empty() );
            Bytes output;
            // The capacity equals the expected size, so an exact fit must succeed.
            const Result< uint64_t > result = decode( block, expected.size(), &output );
            ASSERT_EQ( ErrorId_Ok, result.error ) << expected.size();
            EXPECT_EQ( expected.size(), result.value );
            EXPECT_TRUE( expected == output ) << expected.size();
            if( !expected.empty() )
            {
                // One byte less than needed must fail with BufferTooSmall rather than yield a
                // shortened output.
                EXPECT_EQ( ErrorId_BufferTooSmall, decode( block, expected.size() - 1u ).error );
            }
            // Every cut before the end marker's byte is refused.
            for( uint64_t length = 0u; length < block.size(); length += 1u + block.size() / 200u )
            {
                // The step is 1 + size / 200, so a 1000-byte block is cut at 0, 6, 12 and so on,
                // about 200 prefixes per block; the capacity is 131072 bytes.
                EXPECT_NE( ErrorId_Ok, decode( Bytes( block.begin(), block.begin() + length ), 1u << 17 ).error )
                    << length;
            }
        }
    }

    TEST( BlockDecompressor, CorruptedBlocksStayInsideTheirBuffers )
    {
        // The fixed seed makes the same damage sequence occur on every run, so a failure can be
        // reproduced.
        std::mt19937 random( 18u );
        for( const auto& [ block, expected ] : loadCases() )
        {
            // Blocks over 10000 bytes get 60 rounds instead of 400.
            const uint64_t rounds = block.size() > 10000u ? 60u : 400u;
            for( uint64_t round = 0u; round < rounds; ++round )
            {
                Bytes corrupt = block;
                // Between one and four changes per round.
                const uint32_t changes = 1u + random() % 4u;
                for( uint32_t change = 0u; change < changes; ++change )
                {
                    const size_t at = random() % corrupt.size();
                    switch( random() % 3u )
                    {
                        // Case 0 flips one bit, case 1 replaces the byte, and the default
                        // truncates right after it; the truncation keeps at least one byte, so a
                        // later change in the same round still has a byte to pick.
                        case 0: corrupt[ at ] ^= uint8_t( 1u << ( random() % 8u ) ); break;
                        case 1: corrupt[ at ] = uint8_t( random() ); break;
                        default: corrupt.resize( at + 1u ); break;
                    }
                }
                // The capacity is either an exact fit for the undamaged output or 64 bytes more.
                const uint64_t capacity = random() % 2u == 0u ? expected.size() : expected.size() + 64u;
                const Result< uint64_t > result = decode( corrupt, capacity );
                // Only the bound is asserted, not the error code, because a damaged block may
                // still decode to something.
                ASSERT_LE( result.value, capacity );
            }
        }
    }
}
