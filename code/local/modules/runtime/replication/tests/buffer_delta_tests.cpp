/*
 * Tests for encodeBufferDelta and decodeBufferDelta. Fixed cases pin the byte layout: alternating
 * lengths of equal and differing runs, each differing run followed by its bytes, a single equal
 * byte between differences absorbed into the differing run, and trailing equal bytes dropped.
 * Other tests cover long runs counted with 255, the size and capacity limits, rejection of corrupt
 * deltas, and random round trips checked against the test-support reference decoder.
 */
#include "replication/sources/global/buffer_delta.h"

#include "replication_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quor
{
    namespace
    {
        using test::Bytes;

        // The output is one byte longer than the capacity and prefilled with 0xee, so any write at
        // index capacity shows. A failure returns an empty delta, which only pOk tells apart from
        // the empty delta of equal buffers.
        Bytes encode( const Bytes& base, const Bytes& target, uint32_t capacity = 4096u, bool* pOk = nullptr )
        {
            Bytes out( capacity + 1u, 0xeeu );
            uint32_t size = 0xdeadu;
            const bool ok = encodeBufferDelta( out.data(), &size, capacity, base.data(), target.data(),
                                               uint32_t( base.size() ) );
            if( pOk != nullptr )
            {
                *pOk = ok;
            }
            EXPECT_EQ( out[ capacity ], 0xeeu ) << "wrote past the capacity";
            if( !ok )
            {
                return {};
            }
            out.resize( size );
            return out;
        }

        TEST( BufferDelta, CodesRunsWithASingleEqualByteInsideAndDropsTheTrailingEqualBytes )
        {
            struct Case
            {
                Bytes base;
                Bytes target;
                Bytes delta;
            };
            // In the first case, equal 1, then differing 3 (7, 0, 9, taking in the lone equal 0),
            // then the trailing 0 is dropped. In the third case, equal 0, differing 1 [5], equal
            // 2, differing 1 [6], because two equal bytes split the run.
            const Case cases[] = {
                { { 0, 0, 0, 0, 0 }, { 0, 7, 0, 9, 0 }, { 1, 3, 7, 0, 9 } },
                { { 1, 2, 3 }, { 1, 2, 3 }, {} },
                { { 0, 0, 0, 0, 0, 0, 0 }, { 5, 0, 0, 6, 0, 0, 0 }, { 0, 1, 5, 2, 1, 6 } },
                { { 0, 0, 0, 0 }, { 0, 0, 0, 4 }, { 3, 1, 4 } },
                { { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 1, 0, 0 }, { 3, 1, 1 } },
            };
            for( const Case& entry : cases )
            {
                EXPECT_EQ( encode( entry.base, entry.target ), entry.delta );
                Bytes out( entry.base.size() );
                ASSERT_TRUE( decodeBufferDelta( out.data(), entry.base.data(), uint32_t( out.size() ),
                                                entry.delta.data(), uint32_t( entry.delta.size() ) ) );
                EXPECT_EQ( out, entry.target );
            }
        }

        TEST( BufferDelta, LongRunsAreCountedInBytesOf255 )
        {
            Bytes base( 700u, 0u );
            Bytes target = base;
            for( size_t index = 300u; index < 600u; ++index )
            {
                target[ index ] = 1u;
            }
            // 300 equal bytes are coded as 255 then 45, and so are the 300 changed ones; then the
            // 300 bytes follow, and the last 100 equal bytes are dropped, which gives 4 + 300.
            const Bytes delta = encode( base, target );
            ASSERT_EQ( delta.size(), 4u + 300u );
            EXPECT_EQ( Bytes( delta.begin(), delta.begin() + 4 ), ( Bytes{ 255, 45, 255, 45 } ) );

            // Exactly 255 equal bytes still need a 0 after the 255.
            Bytes exactly( 600u, 0u );
            Bytes changed = exactly;
            changed[ 255 ] = 3u;
            EXPECT_EQ( encode( exactly, changed ), ( Bytes{ 255, 0, 1, 3 } ) );
        }

        TEST( BufferDelta, RefusesADeltaLongerThanTheBufferOrItsCapacity )
        {
            bool ok = true;
            encode( Bytes{ 0, 0, 0, 0 }, Bytes{ 1, 1, 1, 1 }, 4096u, &ok );  // 6 bytes for a 4-byte buffer
            EXPECT_FALSE( ok );
            // Every tenth byte changed gives 0,1,9 followed by nine groups of 9,1,9, which is 30
            // bytes with the trailing 9 equal bytes dropped. So capacity 8 fails and 30 fits
            // exactly.
            Bytes base( 100u, 0u );
            Bytes target = base;
            for( size_t index = 0u; index < 100u; index += 10u )
            {
                target[ index ] = 9u;
            }
            encode( base, target, 8u, &ok );
            EXPECT_FALSE( ok );
            EXPECT_EQ( encode( base, target, 30u, &ok ).size(), 30u );
            EXPECT_TRUE( ok );
        }

        TEST( BufferDelta, DecodingRefusesCorruptDeltasWithoutLeavingTheBuffers )
        {
            const Bytes base( 8u, 0x11u );
            const Bytes corrupt[] = {
                { 1 },                 // a lone byte
                { 9, 0 },              // an equal run past the end
                { 255 },               // a length that runs out
                { 2, 4, 1, 2 },        // fewer differing bytes than announced
                { 255, 255, 255, 1 },  // an enormous equal run
            };
            // Each delta must be refused; out is sized to the base so the decoder cannot run past
            // it unnoticed.
            for( const Bytes& delta : corrupt )
            {
                Bytes out( base.size(), 0u );
                EXPECT_FALSE( decodeBufferDelta( out.data(), base.data(), uint32_t( base.size() ), delta.data(),
                                                 uint32_t( delta.size() ) ) );
            }
            Bytes out( base.size(), 0u );
            const Bytes nothing;
            // An empty delta means no differences: the output is a copy of the base.
            ASSERT_TRUE( decodeBufferDelta( out.data(), base.data(), uint32_t( base.size() ), nothing.data(), 0u ) );
            EXPECT_EQ( out, base );
        }

        TEST( BufferDelta, RandomPairsRoundTripThroughTheCoderAndAnIndependentDecoder )
        {
            // A fixed seed makes failures reproducible by round number. Values 0–3 make equal
            // bytes common, and every third round uses changes up to 300 bytes long to produce
            // long runs.
            std::mt19937 random( 41u );
            uint32_t coded = 0u;
            for( uint32_t round = 0u; round < 2000u; ++round )
            {
                const uint32_t size = random() % 600u;
                Bytes base( size );
                for( uint8_t& byte : base )
                {
                    byte = uint8_t( random() % 4u );
                }
                Bytes target = base;
                const uint32_t changes = size == 0u ? 0u : random() % ( size / 2u + 2u );
                for( uint32_t change = 0u; change < changes; ++change )
                {
                    // Clustered changes make long runs, scattered ones single equal bytes between differences.
                    const uint32_t at = random() % size;
                    const uint32_t length = 1u + random() % ( round % 3u == 0u ? 300u : 3u );
                    for( uint32_t index = at; index < size && index < at + length; ++index )
                    {
                        target[ index ] = uint8_t( random() );
                    }
                }
                bool ok = false;
                const Bytes delta = encode( base, target, 2048u, &ok );
                // Deltas the coder refuses are skipped, but more than 1000 of the 2000 rounds must
                // code.
                if( !ok )
                {
                    continue;
                }
                ++coded;
                // An accepted delta is never longer than the buffer.
                EXPECT_LE( delta.size(), size );
                Bytes reference;
                // The support decoder checks the layout independently of decodeBufferDelta.
                ASSERT_TRUE( test::decodeRunDelta( base, delta, &reference ) ) << round;
                EXPECT_EQ( reference, target ) << round;
                // Prefilled so any byte the decoder leaves unwritten makes the comparison fail.
                Bytes decoded( size, 0xccu );
                ASSERT_TRUE( decodeBufferDelta( decoded.data(), base.data(), size, delta.data(),
                                                uint32_t( delta.size() ) ) );
                EXPECT_EQ( decoded, target ) << round;
            }
            EXPECT_GT( coded, 1000u );
        }
    }
}  // namespace quor
