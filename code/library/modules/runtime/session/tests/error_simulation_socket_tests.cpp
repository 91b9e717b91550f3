/*
 * Checks the error-simulation socket against fixed expectations: the preset table and names, the
 * payload size limit, what happens when slots run out, exact lag with send order kept for equal
 * delivery times, the duplication rate, the bandwidth budget, and draw-for-draw agreement with an
 * independent model of its random generator. Each test makes a socket with
 * createErrorSimulationSocket from a RecordingAllocator and a seed, and holds it in a
 * SocketPointer so destroyErrorSimulationSocket runs when the test's scope ends. A TraceRecorder
 * captures the socket's trace lines so they can be matched. usedDeliveryTimes reads the slot array
 * directly, so tests can see which copies a send queued before anything is received.
 */
#include "session/sources/global/error_simulation_socket.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // One millisecond in the nanosecond units that update() takes; the model below divides by
        // 1e9 to get seconds.
        constexpr uint64_t Millisecond = 1000000u;

        // The generator as published (Marsaglia's two 16-bit lag multiply-with-carry), written out here so that
        // the socket's draws are checked against something other than its own code. A 32-bit seed sets z; w keeps
        // its default.
        struct ModelGenerator
        {
            uint32_t z;
            uint32_t w = 521288629u;

            uint32_t next()
            {
                // Each half steps its own 16-bit multiply-with-carry lag: the low 16 bits are
                // multiplied and the old high half is added back as the carry.
                z = 36969u * ( z & 65535u ) + ( z >> 16 );
                w = 18000u * ( w & 65535u ) + ( w >> 16 );
                // The low 16 bits of z go to the top of the result and w is added; unsigned
                // overflow wraps by the language's rules.
                return ( z << 16 ) + w;
            }
            // Divides by 2^32, so the result is in [0, 1) and never reaches 1.
            double probability() { return double( next() ) / 4294967296.0; }
            uint32_t lag( uint32_t minimum, uint32_t maximum )
            {
                // A fixed lag uses up no draw. The model test passes only if the socket also skips
                // the draw here.
                if( minimum == maximum )
                {
                    return minimum;
                }
                const uint64_t range = uint64_t( maximum ) - minimum + 1u;
                // limit is the largest multiple of range that fits below 2^32 - 1, and draws at or
                // above it are redrawn so that draw % range is uniform. For lag 3..40, range is
                // 38, 4294967295 % 38 is 5, limit is 4294967290, and only the top six values are
                // redrawn.
                const uint64_t limit = 0xffffffffull - 0xffffffffull % range;
                uint32_t draw = next();
                while( draw >= limit )
                {
                    draw = next();
                }
                return minimum + uint32_t( draw % range );
            }
        };

        // One expected state of a preset. The fields follow the order of each table row: drop, lag
        // bounds, duplication, switch probability, minimum seconds in state, bandwidth limit.
        struct Lane
        {
            float drop;
            uint32_t minimumLag;
            uint32_t maximumLag;
            float duplication;
            float switchProbability;
            float minimumSeconds;
            uint32_t bandwidth;
        };

        // Lets unique_ptr release the socket through its own destroy function instead of delete.
        struct SocketDeleter
        {
            void operator()( ErrorSimSocket* pSocket ) const { destroyErrorSimulationSocket( pSocket ); }
        };
        using SocketPointer = std::unique_ptr< ErrorSimSocket, SocketDeleter >;

        // Byte i is tag * 31 + i cut to 8 bits; for tag 2, byte 0 is 62. The same tag and size
        // always give the same bytes, so a received copy can be compared with a freshly made one.
        std::vector< uint8_t > makePayload( uint32_t tag, size_t size )
        {
            // Appended, not written by index into a sized vector: GCC 12's -O3 unrolling misreads that as a store past
            // the end.
            std::vector< uint8_t > payload;
            payload.reserve( size );
            for( size_t i = 0u; i < size; ++i )
            {
                payload.push_back( uint8_t( tag * 31u + i ) );
            }
            return payload;
        }

        // A slot counts as used when its size is nonzero. Times come out in slot order, not in
        // order of delivery.
        std::vector< uint64_t > usedDeliveryTimes( const ErrorSimSocket& socket )
        {
            std::vector< uint64_t > times;
            for( uint32_t i = 0u; i < socket.packetCount; ++i )
            {
                if( socket.pPackets[ i ].size != 0u )
                {
                    times.push_back( socket.pPackets[ i ].deliveryTime );
                }
            }
            return times;
        }
    }

    TEST( ErrorSimulationSocketTest, PresetsHoldTheirTwoStates )
    {
        struct Expected
        {
            const char* pName;
            Lane good;
            Lane bad;
        };
        // Row index equals preset id. Both lanes are listed even where a preset sets them the
        // same.
        const Expected table[] = {
            { "No error simulation", { 0, 0, 0, 0, 0, 10, 0 }, { 0, 0, 0, 0, 0, 10, 0 } },
            { "10% packet loss", { 0.1f, 0, 0, 0, 0, 10, 0 }, { 0.1f, 0, 0, 0, 0, 10, 0 } },
            { "25% packet loss", { 0.25f, 0, 0, 0, 0, 10, 0 }, { 0.25f, 0, 0, 0, 0, 10, 0 } },
            { "50% packet loss", { 0.5f, 0, 0, 0, 0, 10, 0 }, { 0.5f, 0, 0, 0, 0, 10, 0 } },
            { "80% packet loss", { 0.8f, 0, 0, 0, 0, 10, 0 }, { 0.8f, 0, 0, 0, 0, 10, 0 } },
            { "6% packet loss 150ms lag", { 0.06f, 100, 200, 0, 0, 10, 0 }, { 0.15f, 150, 800, 0, 0, 10, 0 } },
            { "60ms lag only", { 0, 60, 60, 0, 0, 0, 0 }, { 0, 60, 60, 0, 0, 0, 0 } },
            { "150ms lag only", { 0, 150, 150, 0, 0, 0, 0 }, { 0, 150, 150, 0, 0, 0, 0 } },
            { "250ms lag only", { 0, 250, 250, 0, 0, 0, 0 }, { 0, 250, 250, 0, 0, 0, 0 } },
            { "500ms lag only", { 0, 500, 500, 0, 0, 0, 0 }, { 0, 500, 500, 0, 0, 0, 0 } },
            { "60ms lag & 10% packet loss", { 0.1f, 60, 60, 0, 0, 10, 0 }, { 0.1f, 60, 60, 0, 0, 10, 0 } },
            { "150ms lag & 25% packet loss", { 0.25f, 150, 150, 0, 0, 10, 0 }, { 0.25f, 150, 150, 0, 0, 10, 0 } },
            { "250ms lag & 50% packet loss", { 0.5f, 250, 250, 0, 0, 10, 0 }, { 0.5f, 250, 250, 0, 0, 10, 0 } },
            { "500ms lag & 80% packet loss", { 0.8f, 500, 500, 0, 0, 10, 0 }, { 0.8f, 500, 500, 0, 0, 10, 0 } },
            { "Duplication only", { 0, 0, 0, 0.1f, 0, 0, 0 }, { 0, 0, 0, 0.1f, 0, 0, 0 } },
            { "Minimum working", { 0.1f, 100, 100, 0, 0.01f, 0, 256 }, { 0.2f, 100, 100, 0, 0.1f, 0, 128 } },
            { "Bad", { 0.01f, 30, 50, 0, 0.01f, 0, 512 }, { 0.1f, 50, 100, 0, 0.2f, 0, 256 } },
            { "Typical", { 0.01f, 10, 50, 0, 0.01f, 0, 1024 }, { 0.1f, 150, 200, 0, 0.2f, 0, 256 } },
            { "Good", { 0, 5, 15, 0, 0.01f, 0, 2048 }, { 0.01f, 15, 30, 0, 0.2f, 0, 512 } },
            { "Strict limits test", { 0.1f, 100, 100, 0, 0, 0, 64 }, { 0.1f, 100, 100, 0, 0, 0, 64 } },
        };
        // The table must cover exactly the presets the socket defines, so a new preset fails here
        // until a row is added.
        ASSERT_EQ( sizeof( table ) / sizeof( table[ 0 ] ), size_t( ErrorSimulationPresetCount ) );
        for( int32_t id = 0; id < int32_t( ErrorSimulationPresetCount ); ++id )
        {
            ErrorSimulationSettings settings;
            // The 0xff fill means that any field the preset leaves unwritten shows up as a
            // mismatch below.
            memset( &settings, 0xff, sizeof( settings ) );
            getErrorSimulationPreset( &settings, id );
            EXPECT_STREQ( getErrorSimulationPresetName( id ), table[ id ].pName );
            const Lane lanes[ 2 ] = { table[ id ].good, table[ id ].bad };
            for( int s = 0; s < 2; ++s )
            {
                const ErrorSimulationStateSettings& got = settings.states[ s ];
                const Lane& want = lanes[ s ];
                // The id/state suffix names the failing preset and lane.
                EXPECT_EQ( got.dropProbability, want.drop ) << id << "/" << s;
                EXPECT_EQ( got.minimumLagMs, want.minimumLag ) << id << "/" << s;
                EXPECT_EQ( got.maximumLagMs, want.maximumLag ) << id << "/" << s;
                EXPECT_EQ( got.duplicationProbability, want.duplication ) << id << "/" << s;
                EXPECT_EQ( got.switchProbability, want.switchProbability ) << id << "/" << s;
                EXPECT_EQ( got.minimumSecondsInState, want.minimumSeconds ) << id << "/" << s;
                EXPECT_EQ( got.bandwidthLimit, want.bandwidth ) << id << "/" << s;
            }
        }
    }

    TEST( ErrorSimulationSocketTest, UnknownPresetLeavesTheSettingsAndIsTraced )
    {
        test::TraceRecorder recorder;
        // 20 is the first id past the twenty defined presets, so all three ids are out of range.
        for( const int32_t id : { -1, 20, 1000 } )
        {
            ErrorSimulationSettings settings;
            // Every byte must still read 0x5a afterwards, which proves that an unknown id writes
            // nothing.
            memset( &settings, 0x5a, sizeof( settings ) );
            getErrorSimulationPreset( &settings, id );
            const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( &settings );
            for( size_t i = 0u; i < sizeof( settings ); ++i )
            {
                ASSERT_EQ( pBytes[ i ], 0x5au ) << id;
            }
            EXPECT_TRUE( recorder.contains( "[online] invalid error simulation preset id " + std::to_string( id ) + "!\n" ) );
            EXPECT_EQ( getErrorSimulationPresetName( id ), nullptr );
        }
    }

    TEST( ErrorSimulationSocketTest, NewSocketPassesEveryPacketAtOnceInOrder )
    {
        test::TraceRecorder recorder;
        test::RecordingAllocator allocator;
        // Eight slots and seed 0x1234. The default settings deliver at once, so no update() is
        // needed before receiving.
        SocketPointer socket( createErrorSimulationSocket( &allocator, 8u, 0x1234u ) );
        ASSERT_NE( socket, nullptr );
        // One allocation for the socket object and one for its packet array.
        EXPECT_EQ( allocator.countRequests( "new:T" ), 1u );
        EXPECT_EQ( allocator.countRequests( "ErrorSimSocket:Packets" ), 1u );
        // The seed is traced as eight hex digits.
        EXPECT_TRUE( recorder.contains( "[network] createErrorSimulationSocket() random seed is 0x00001234\n" ) );
        for( uint32_t peer = 0u; peer < 5u; ++peer )
        {
            const std::vector< uint8_t > payload = makePayload( peer, 10u + peer );
            ASSERT_EQ( socket->send( peer, payload.data(), payload.size() ), ErrorId_Ok );
        }
        for( uint32_t peer = 0u; peer < 5u; ++peer )
        {
            // 99 is not a peer used here, so a receive that leaves from unset fails the check.
            uint32_t from = 99u;
            uint64_t size = 0u;
            const uint8_t* pPayload = socket->receive( &from, &size );
            ASSERT_NE( pPayload, nullptr );
            EXPECT_EQ( from, peer );
            EXPECT_EQ( std::vector< uint8_t >( pPayload, pPayload + size ), makePayload( peer, 10u + peer ) );
        }
        uint32_t from;
        uint64_t size;
        // peek returns null on an empty socket, the same as receive.
        EXPECT_EQ( socket->peek( &from, &size ), nullptr );
    }

    TEST( ErrorSimulationSocketTest, PayloadsBeyondTheSlotAreRefused )
    {
        test::TraceRecorder recorder;
        test::RecordingAllocator allocator;
        SocketPointer socket( createErrorSimulationSocket( &allocator, 2u, 7u ) );
        const std::vector< uint8_t > full = makePayload( 1u, 1500u );
        const std::vector< uint8_t > over = makePayload( 2u, 1501u );
        // The slot holds 1500 bytes, so 1501 is refused. A size of zero is refused as well.
        EXPECT_EQ( socket->send( 1u, over.data(), over.size() ), ErrorId_InvalidArgument );
        EXPECT_EQ( socket->send( 1u, over.data(), 0u ), ErrorId_InvalidArgument );
        // Refused sends take no slot.
        EXPECT_TRUE( usedDeliveryTimes( *socket ).empty() );
        EXPECT_EQ( socket->send( 1u, full.data(), full.size() ), ErrorId_Ok );
        uint32_t from;
        uint64_t size;
        const uint8_t* pPayload = socket->receive( &from, &size );
        ASSERT_NE( pPayload, nullptr );
        EXPECT_EQ( std::vector< uint8_t >( pPayload, pPayload + size ), full );
    }

    TEST( ErrorSimulationSocketTest, CopiesWithoutAFreeSlotAreLost )
    {
        test::TraceRecorder recorder;
        test::RecordingAllocator allocator;
        SocketPointer socket( createErrorSimulationSocket( &allocator, 2u, 7u ) );
        for( uint32_t i = 0u; i < 3u; ++i )
        {
            // send reports Ok even for the third copy, which finds no free slot among the two and
            // is lost.
            EXPECT_EQ( socket->send( i, "abc", 3u ), ErrorId_Ok );
        }
        EXPECT_EQ( usedDeliveryTimes( *socket ).size(), 2u );
        // clear frees every slot.
        socket->clear();
        EXPECT_TRUE( usedDeliveryTimes( *socket ).empty() );
    }

    TEST( ErrorSimulationSocketTest, SixtyMillisecondPresetDelaysEveryPacketExactly )
    {
        test::TraceRecorder recorder;
        test::RecordingAllocator allocator;
        SocketPointer socket( createErrorSimulationSocket( &allocator, 256u, 99u ) );
        // Preset 6 is "60ms lag only": no loss and a fixed 60 ms lag in both states.
        getErrorSimulationPreset( &socket->settings, 6 );
        // Sets the socket's clock 5 ms in, so every packet sent next is due at 65 ms.
        socket->update( 5u * Millisecond );
        for( uint32_t i = 0u; i < 200u; ++i )
        {
            ASSERT_EQ( socket->send( i, &i, sizeof( i ) ), ErrorId_Ok );
        }
        uint32_t from;
        uint64_t size;
        // Advances to one nanosecond short of the due time, so nothing may be readable yet.
        socket->update( 60u * Millisecond - 1u );
        EXPECT_EQ( socket->peek( &from, &size ), nullptr );
        // The last nanosecond makes all 200 packets due at once.
        socket->update( 1u );
        // Nothing dropped, and equal delivery times come out in the order they were sent.
        for( uint32_t i = 0u; i < 200u; ++i )
        {
            const uint8_t* pPayload = socket->receive( &from, &size );
            ASSERT_NE( pPayload, nullptr ) << i;
            EXPECT_EQ( from, i );
            uint32_t value;
            memcpy( &value, pPayload, sizeof( value ) );
            EXPECT_EQ( value, i );
        }
        EXPECT_EQ( socket->peek( &from, &size ), nullptr );
    }

    TEST( ErrorSimulationSocketTest, DuplicationPresetDeliversAboutOneInTenTwice )
    {
        test::TraceRecorder recorder;
        test::RecordingAllocator allocator;
        // Preset 14 has no lag and 10% duplication. Four slots are enough because every round is
        // drained before the next send.
        SocketPointer socket( createErrorSimulationSocket( &allocator, 4u, 2024u ) );
        getErrorSimulationPreset( &socket->settings, 14 );
        uint32_t twice = 0u;
        for( uint32_t i = 0u; i < 4000u; ++i )
        {
            ASSERT_EQ( socket->send( 0u, &i, sizeof( i ) ), ErrorId_Ok );
            uint32_t copies = 0u;
            uint32_t from;
            uint64_t size;
            while( socket->receive( &from, &size ) != nullptr )
            {
                ++copies;
            }
            // At least one copy must arrive, because this preset drops nothing.
            ASSERT_GE( copies, 1u );
            twice += copies == 2u ? 1u : 0u;
        }
        // About 400 of 4000 sends should arrive twice. The bounds leave room of 80 either side.
        EXPECT_GT( twice, 320u );
        EXPECT_LT( twice, 480u );
    }

    TEST( ErrorSimulationSocketTest, DrawsFollowTheGeneratorModel )
    {
        // Presets with lag ranges, loss, duplication and state switching; for every send the model decides the
        // same way from its own generator and predicts which copies exist and when they are due.
        struct Case
        {
            int32_t preset;
            uint32_t seed;
            bool duplicated;
        };
        // Presets 17 (Typical), 16 (Bad) and 5 switch state and lose packets with lag ranges; 14
        // only duplicates, and it gets a lag range below.
        const Case cases[] = { { 17, 0x0badf00du, false }, { 16, 77u, false }, { 5, 3u, false }, { 14, 12345u, true } };
        test::TraceRecorder recorder;
        for( const Case& entry : cases )
        {
            test::RecordingAllocator allocator;
            SocketPointer socket( createErrorSimulationSocket( &allocator, 4u, entry.seed ) );
            getErrorSimulationPreset( &socket->settings, entry.preset );
            if( entry.duplicated )
            {
                // Duplication with a lag range, so that both lags are drawn.
                socket->settings.states[ 0 ].minimumLagMs = 3u;
                socket->settings.states[ 0 ].maximumLagMs = 40u;
            }
            // A copy of the settings, so the model reads the same values the socket uses.
            const ErrorSimulationSettings settings = socket->settings;

            // Seeded like the socket; w keeps its default.
            ModelGenerator model{ entry.seed };
            uint32_t modelState = 0u;
            uint64_t modelTimeInState = 0u;
            uint64_t now = 0u;
            uint32_t switches = 0u;
            uint32_t dropped = 0u;
            uint32_t duplicates = 0u;
            for( uint32_t i = 0u; i < 3000u; ++i )
            {
                // Steps of 1 to 7 ms in turn, so time builds up toward each state's minimum time.
                const uint64_t elapsed = ( i % 7u + 1u ) * Millisecond;
                socket->update( elapsed );
                // The first update is not counted toward time in the state. The currentState
                // assertion holds only if the socket does the same.
                if( i != 0u )
                {
                    modelTimeInState += elapsed;
                }
                now += elapsed;

                const ErrorSimulationStateSettings& before = settings.states[ modelState ];
                // A switch needs a nonzero probability, strictly more time than the state's
                // minimum, and a draw below the probability. Because of short-circuiting, the draw
                // is taken only when the first two hold, which keeps the model's draw count in
                // step with the socket's.
                if( before.switchProbability > 0.0f &&
                    double( modelTimeInState ) / 1e9 > double( before.minimumSecondsInState ) &&
                    double( before.switchProbability ) > model.probability() )
                {
                    modelState ^= 1u;
                    modelTimeInState = 0u;
                    ++switches;
                }
                const ErrorSimulationStateSettings& lane = settings.states[ modelState ];
                std::vector< uint64_t > expected;
                // The order of draws is: drop, then lag, then duplication, then a second lag. A
                // dropped send uses no further draws.
                if( double( lane.dropProbability ) > model.probability() )
                {
                    ++dropped;
                }
                else
                {
                    expected.push_back( now + uint64_t( model.lag( lane.minimumLagMs, lane.maximumLagMs ) ) * Millisecond );
                    if( double( lane.duplicationProbability ) > model.probability() )
                    {
                        expected.push_back( now + uint64_t( model.lag( lane.minimumLagMs, lane.maximumLagMs ) ) * Millisecond );
                        ++duplicates;
                    }
                }

                // Clearing first leaves only this send's copies in the slots, with the original
                // before the duplicate.
                socket->clear();
                ASSERT_EQ( socket->send( 1u, &i, sizeof( i ) ), ErrorId_Ok );
                ASSERT_EQ( usedDeliveryTimes( *socket ), expected ) << "preset " << entry.preset << " send " << i;
                ASSERT_EQ( socket->currentState, modelState ) << "preset " << entry.preset << " send " << i;
            }
            // Sends must be lost exactly when state 0 has a drop probability.
            EXPECT_EQ( dropped > 0u, settings.states[ 0 ].dropProbability > 0.0f ) << entry.preset;
            EXPECT_EQ( duplicates > 0u, entry.duplicated ) << entry.preset;
            // With switching enabled, 3000 sends must pass through more than one switch.
            if( settings.states[ 0 ].switchProbability > 0.0f )
            {
                EXPECT_GT( switches, 1u ) << entry.preset;
            }
        }
    }

    TEST( ErrorSimulationSocketTest, BandwidthLimitCapsTheReceiveBudget )
    {
        test::TraceRecorder recorder;
        test::RecordingAllocator allocator;
        SocketPointer socket( createErrorSimulationSocket( &allocator, 8u, 5u ) );
        // Preset 19 is "Strict limits test": fixed 100 ms lag, no switching, and the same
        // bandwidth limit in both states.
        getErrorSimulationPreset( &socket->settings, 19 );
        socket->settings.states[ 0 ].dropProbability = 0.0f;  // every packet arrives; the budget alone decides

        // However long an update was, it adds at most 0.1 s worth (819.2 bytes); the budget stops at 8,192.
        socket->update( 5000u * Millisecond );
        // A 5-second update adds only the 0.1 s cap, 819.2 bytes.
        EXPECT_DOUBLE_EQ( socket->receiveBudget, 819.2 );
        for( int i = 0; i < 20; ++i )
        {
            socket->update( 1000u * Millisecond );
            // Ten steps of 819.2 reach 8192, and the rest must stop there.
            EXPECT_LE( socket->receiveBudget, 8192.0 );
        }
        EXPECT_DOUBLE_EQ( socket->receiveBudget, 8192.0 );

        // An empty budget, so the following steps decide exactly when the 1000-byte packet gets
        // out.
        socket->receiveBudget = 0.0;
        const std::vector< uint8_t > payload = makePayload( 3u, 1000u );
        ASSERT_EQ( socket->send( 4u, payload.data(), payload.size() ), ErrorId_Ok );
        uint32_t from;
        uint64_t size;
        // peek also honours the budget: 819.2 is less than 1000.
        socket->update( 100u * Millisecond );  // due now, budget 819.2
        EXPECT_EQ( socket->peek( &from, &size ), nullptr );
        // 10 ms adds 81.92 bytes.
        socket->update( 10u * Millisecond );  // 901.12
        EXPECT_EQ( socket->receive( &from, &size ), nullptr );
        // 20 ms adds 163.84 bytes, so the budget now covers the packet.
        socket->update( 20u * Millisecond );  // 1,064.96
        ASSERT_NE( socket->receive( &from, &size ), nullptr );
        EXPECT_EQ( size, 1000u );
        // Receiving takes the packet size off the budget: 1064.96 - 1000.
        EXPECT_NEAR( socket->receiveBudget, 64.96, 1e-9 );
    }
}
