/*
 * Exercises the island update helpers: the tick length and tick clock, when the island state
 * machine must run, the per-island queue of client state messages, the stop request sent when the
 * island empties, and how a decoded world state updates a client record. The queue tests feed
 * `ClientStateQueue` small `TestState` records through decode callbacks built by `decodeState`, so
 * only the fields the queue reads have to be filled in. A `test::TraceRecorder` in scope collects
 * the warnings the code emits, and the tests compare them exactly. Each test builds its own
 * machine, queue and client slots, so no state is shared between tests.
 */
#include "vx_island/sources/global/island_update.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // `Here` and `Elsewhere` differ only in their last component, and the tests treat them as
        // different islands.
        constexpr IslandReference Here = { 0u, 0u, 4u, 1u };
        constexpr IslandReference Elsewhere = { 0u, 0u, 4u, 2u };

        // Stands in for the decoded state message: what the queue reads of it and a tag to follow records.
        struct TestState
        {
            // Compared against the instance number passed to `receive`; a mismatch yields
            // `InvalidInstance`.
            uint8_t instanceNr;
            // A state without its client part is refused as `InvalidInstance` as well, with the
            // same warning.
            bool hasClientToServer;
            uint32_t simulationTimeIndex;
            // Holds -1 only after `resetOptionalFields`, so the decode callbacks can check that
            // the queue cleared the record before decoding into it.
            int32_t optionalField;
            uint32_t tag;

            void resetOptionalFields()
            {
                hasClientToServer = false;
                optionalField = -1;
            }
            // The sort key the queue orders its records by.
            uint32_t getSimulationTimeIndex() const { return simulationTimeIndex; }
        };

        // Builds a slot that is logged in on the given island by default, so a message from it
        // passes the login and island checks of `receive`.
        std::unique_ptr< ClientSlot > makeClient( IslandReference island, uint32_t flags = ClientSlotFlags_LoggedIn )
        {
            std::unique_ptr< ClientSlot > pClient( new ClientSlot );
            // Zeroing the whole slot leaves every field not set below at zero, including any other
            // flags.
            memset( static_cast< void* >( pClient.get() ), 0, sizeof( ClientSlot ) );
            pClient->handle = 0x101u;
            pClient->flags = flags;
            pClient->currentIsland = island;
            return pClient;
        }

        // Decodes a state with the given key and tag for instance 7.
        auto decodeState( uint32_t key, uint32_t tag, uint8_t instanceNr = 7u, bool hasClientPart = true )
        {
            // Captures by value so the returned callable stays valid after this function returns;
            // returning true reports a successful decode.
            return [ = ]( TestState* pState )
            {
                // Fails the test if the queue decoded into a record it had not reset first.
                EXPECT_EQ( -1, pState->optionalField ) << "optional fields are reset before decoding";
                pState->instanceNr = instanceNr;
                pState->hasClientToServer = hasClientPart;
                pState->simulationTimeIndex = key;
                pState->tag = tag;
                return true;
            };
        }
    }  // namespace

    TEST( IslandUpdate, TheTickLengthIsTheWidenedSinglePrecisionThirtieth )
    {
        // One tick is 33333335 ns, so three ticks are 100000005 ns and thirty ticks are 1000000050
        // ns.
        EXPECT_EQ( 33333335u, getIslandTickLengthNs() );
        EXPECT_EQ( 0.0f, getIslandTicksDuration( 0u ) );
        // Durations are the tick count times the tick length in nanoseconds, divided by 1e9 and
        // rounded to float seconds; zero ticks give exactly 0.
        EXPECT_EQ( float( 100000005.0 / 1e9 ), getIslandTicksDuration( 3u ) );
        EXPECT_EQ( float( 1000000050.0 / 1e9 ), getIslandTicksDuration( 30u ) );
    }

    TEST( IslandUpdate, TheClockTurnsElapsedTimeIntoWholeTicks )
    {
        constexpr uint64_t AllOnes = ~uint64_t( 0u );
        struct Case
        {
            uint64_t clock;
            uint64_t elapsed;
            uint32_t ticks;
            uint64_t clockAfter;
            uint64_t toNextTick;
        };
        // `clock` is the carried remainder. Worked case: 33333334 + 1000000000 = 1033333334 ns
        // holds 30 ticks (1000000050 ns), leaving 33333284, which is 51 ns short of the next tick.
        // When the elapsed time is zero, the next tick is a full tick away.
        const Case cases[] = {
            { 0u, 33333334u, 0u, 33333334u, 1u },
            { 0u, 33333335u, 1u, 0u, 33333335u },
            { 0u, 100000005u, 3u, 0u, 33333335u },
            { 0u, 0u, 0u, 0u, 33333335u },
            // The longest update the server allows after the largest remainder: 30 ticks.
            { 33333334u, 1000000000u, 30u, 33333284u, 51u },
            // Saturation: the clock stays all ones and no next tick time is given.
            { AllOnes - 5u, 10u, uint32_t( AllOnes / 33333335u ), AllOnes, 0u },
            { 0u, AllOnes, uint32_t( AllOnes / 33333335u ), AllOnes, 0u },
        };
        for( const Case& entry : cases )
        {
            uint64_t clock = entry.clock;
            // The clock is updated in place. The result gives the whole ticks passed and the
            // nanoseconds until the next one, or 0 once the sum has saturated.
            const IslandTickAdvance advance = advanceIslandTickClock( &clock, entry.elapsed );
            EXPECT_EQ( entry.ticks, advance.ticks ) << entry.clock << " + " << entry.elapsed;
            EXPECT_EQ( entry.clockAfter, clock ) << entry.clock << " + " << entry.elapsed;
            EXPECT_EQ( entry.toNextTick, advance.nanosecondsToNextTick ) << entry.clock << " + " << entry.elapsed;
        }
    }

    TEST( IslandUpdate, TheMachineRunsEveryUpdateUnlessPlayingExecutesWithoutATick )
    {
        // A transition handler that accepts every request, so the cases depend only on the state
        // and phase set below.
        const auto handler = []( void*, uint64_t, uint32_t, uint64_t, uint64_t, bool ) { return true; };
        struct Case
        {
            // A negative state leaves the machine as `createIslandFsm` built it.
            int64_t state;  // -1: empty stack
            uint32_t phase;
            uint32_t ticks;
            bool runs;
            bool takesEntityReplication;
        };
        // The state machine may be skipped only in Playing/Execute when no tick passed. Entity
        // replication is accepted in Playing's Enter and Execute phases, not in Exit nor in any
        // other state.
        const Case cases[] = {
            { -1, ServerFsmPhase_Enter, 0u, true, false },
            { IslandFsmState_Start, ServerFsmPhase_Execute, 0u, true, false },
            { IslandFsmState_LoadIslandTheme, ServerFsmPhase_Execute, 0u, true, false },
            { IslandFsmState_Playing, ServerFsmPhase_Enter, 0u, true, true },
            { IslandFsmState_Playing, ServerFsmPhase_Execute, 0u, false, true },
            { IslandFsmState_Playing, ServerFsmPhase_Execute, 1u, true, true },
            { IslandFsmState_Playing, ServerFsmPhase_Exit, 0u, true, false },
        };
        for( const Case& entry : cases )
        {
            ServerFsm fsm;
            createIslandFsm( &fsm, nullptr, handler );
            if( entry.state >= 0 )
            {
                // Clearing the pending transition and writing a one-entry stack places the machine
                // directly in the chosen state and phase without running any transition.
                fsm.pPendingTransition = nullptr;
                fsm.depth = 1u;
                fsm.stack[ 0 ] = ServerFsmStackEntry{ uint64_t( entry.state ), entry.phase, 0u, false };
            }
            EXPECT_EQ( entry.runs, mustRunIslandStateMachine( fsm, entry.ticks ) ) << entry.state << "/" << entry.phase;
            EXPECT_EQ( entry.takesEntityReplication, acceptsEntityReplication( fsm ) )
                << entry.state << "/" << entry.phase;
        }
    }

    TEST( IslandUpdate, StatesAreSortedStablyByTheirSimulationTimeIndex )
    {
        std::unique_ptr< ClientStateQueue< TestState > > pQueue( new ClientStateQueue< TestState > );
        pQueue->reset();
        const std::unique_ptr< ClientSlot > pClient = makeClient( Here );
        // Duplicate keys 3 and 5 check stability, and 0xFFFFFFF0 checks that keys compare
        // unsigned.
        const uint32_t keys[] = { 5u, 3u, 0xFFFFFFF0u, 3u, 1u, 5u, 0u };
        for( uint32_t index = 0u; index < 7u; ++index )
        {
            // The sender handle differs per message (0x102 + index), which lets the player slot of
            // each record be checked below.
            EXPECT_EQ( ClientStateVerdict::Queued,
                       pQueue->receive( *pClient, 0x102u + index, Here, 7u, decodeState( keys[ index ], index ) ) );
        }
        // Tags in arrival order among equal keys; the large key sorts last (unsigned).
        const uint32_t expectedTags[] = { 6u, 4u, 1u, 3u, 0u, 5u, 2u };
        ASSERT_EQ( 7u, pQueue->count );
        for( uint32_t index = 0u; index < 7u; ++index )
        {
            EXPECT_EQ( expectedTags[ index ], pQueue->records[ index ].state.tag ) << index;
            // The player slot is the low two bits of the handle passed to `receive`; for tag 2
            // that is 0x104 & 3 = 0.
            EXPECT_EQ( ( 0x102u + expectedTags[ index ] ) & 3u, pQueue->records[ index ].playerSlot ) << index;
        }
    }

    TEST( IslandUpdate, TheQueueRefusesWhatItMustNotKeep )
    {
        std::unique_ptr< ClientStateQueue< TestState > > pQueue( new ClientStateQueue< TestState > );
        pQueue->reset();
        const std::unique_ptr< ClientSlot > pClient = makeClient( Here );
        test::TraceRecorder traces;
        for( uint32_t index = 0u; index < 64u; ++index )
        {
            // Keys fall from 64 to 1, so each new state sorts ahead of the ones already queued and
            // the queue holds 64 of them.
            ASSERT_EQ( ClientStateVerdict::Queued,
                       pQueue->receive( *pClient, 0x101u, Here, 7u, decodeState( 64u - index, index ) ) );
        }
        // Filling the queue up to its limit emits no warning.
        EXPECT_TRUE( traces.texts.empty() );
        // The 65th is dropped with a warning, and nothing is decoded for it.
        EXPECT_EQ( ClientStateVerdict::QueueFull, pQueue->receive( *pClient, 0x101u, Here, 7u,
                                                                   []( TestState* ) -> bool
                                                                   {
                                                                       ADD_FAILURE() << "decoded into a full queue";
                                                                       return true;
                                                                   } ) );
        ASSERT_EQ( 1u, traces.texts.size() );
        EXPECT_EQ( TraceLevel_Warning, traces.texts[ 0 ].level );
        EXPECT_EQ( "[Server::receiveNetworkMessages] Dropping Messages.\n", traces.texts[ 0 ].text );
        EXPECT_EQ( 64u, pQueue->count );
        // The last accepted state has key 1 and so sorts first.
        EXPECT_EQ( 63u, pQueue->records[ 0 ].state.tag );

        // Empties the queue so that each rejection case below starts at a count of zero.
        pQueue->reset();
        traces.texts.clear();
        struct Case
        {
            uint32_t flags;
            IslandReference island;
            uint8_t instanceNr;
            bool hasClientPart;
            bool decodes;
            ClientStateVerdict verdict;
            const char* pTrace;  // null: none
        };
        // Slots that are not logged in, or are logging out, are ignored silently. A sender on
        // another island, or a wrong instance or missing client part, draws a warning. A failed
        // decode is reported as `Malformed` without a trace.
        const Case cases[] = {
            { 0u, Here, 7u, true, true, ClientStateVerdict::Ignored, nullptr },
            { ClientSlotFlags_LoggedIn | ClientSlotFlags_LoggingOut, Here, 7u, true, true, ClientStateVerdict::Ignored,
              nullptr },
            { ClientSlotFlags_LoggedIn, Elsewhere, 7u, true, true, ClientStateVerdict::NotOnIsland,
              "[IslandServer::handleReceivedMsg] Dropping GameData Message from Client 2. Not on this island\n" },
            { ClientSlotFlags_LoggedIn, Here, 8u, true, true, ClientStateVerdict::InvalidInstance,
              "[IslandServer::handleReceivedMsg] Dropping GameData Message from Client 2. Invalid Instance\n" },
            { ClientSlotFlags_LoggedIn, Here, 7u, false, true, ClientStateVerdict::InvalidInstance,
              "[IslandServer::handleReceivedMsg] Dropping GameData Message from Client 2. Invalid Instance\n" },
            { ClientSlotFlags_LoggedIn, Here, 7u, true, false, ClientStateVerdict::Malformed, nullptr },
        };
        for( const Case& entry : cases )
        {
            // Cleared for each case so that only the warning of the current case is counted.
            traces.texts.clear();
            const std::unique_ptr< ClientSlot > pSender = makeClient( entry.island, entry.flags );
            // Handle 0x302 ends in binary 10, which is why the expected warnings name client 2.
            const ClientStateVerdict verdict = pQueue->receive( *pSender, 0x302u, Here, 7u,
                                                                [ & ]( TestState* pState )
                                                                {
                                                                    pState->instanceNr = entry.instanceNr;
                                                                    pState->hasClientToServer = entry.hasClientPart;
                                                                    pState->simulationTimeIndex = 0u;
                                                                    return entry.decodes;
                                                                } );
            EXPECT_EQ( entry.verdict, verdict ) << uint32_t( entry.verdict );
            // No rejected message is kept in the queue.
            EXPECT_EQ( 0u, pQueue->count ) << uint32_t( entry.verdict );
            if( entry.pTrace == nullptr )
            {
                EXPECT_TRUE( traces.texts.empty() ) << uint32_t( entry.verdict );
            }
            else
            {
                ASSERT_EQ( 1u, traces.texts.size() ) << uint32_t( entry.verdict );
                EXPECT_EQ( entry.pTrace, traces.texts[ 0 ].text );
                EXPECT_EQ( TraceLevel_Warning, traces.texts[ 0 ].level );
            }
        }
    }

    TEST( IslandUpdate, TheLastClientLeavingTriggersStopOnce )
    {
        ServerFsm fsm;
        createIslandFsm( &fsm, nullptr, []( void*, uint64_t, uint32_t, uint64_t, uint64_t, bool ) { return true; } );
        // Puts the machine straight into Playing/Execute, as in the state machine test above.
        fsm.pPendingTransition = nullptr;
        fsm.depth = 1u;
        fsm.stack[ 0 ] = ServerFsmStackEntry{ IslandFsmState_Playing, ServerFsmPhase_Execute, 0u, false };

        std::unique_ptr< ClientSlot[] > pClients( new ClientSlot[ 4 ] );
        memset( static_cast< void* >( pClients.get() ), 0, 4u * sizeof( ClientSlot ) );
        pClients[ 2 ].handle = 0x102u;
        pClients[ 2 ].currentIsland = Here;
        // A slot without player does not count, even when its island matches.
        pClients[ 1 ].currentIsland = Here;
        test::TraceRecorder traces;
        // While slot 2 still stands on this island, no stop is requested.
        EXPECT_FALSE( requestIslandStopWhenEmpty( &fsm, pClients.get(), 4u, Here ) );
        // Moving the only player away leaves the island empty from here on.
        pClients[ 2 ].currentIsland = Elsewhere;

        std::vector< bool > triggered;
        for( int update = 0; update < 6; ++update )
        {
            triggered.push_back( requestIslandStopWhenEmpty( &fsm, pClients.get(), 4u, Here ) );
            // Zero-tick updates let the requested transitions run between the checks.
            fsm.update( 0u );
        }
        // Only the first call after the island empties requests the stop; the five calls after it
        // return false.
        const std::vector< bool > expected = { true, false, false, false, false, false };
        EXPECT_EQ( expected, triggered );
        // The stop requested in Playing ends, after these updates, in UnloadContainer.
        EXPECT_EQ( uint64_t( IslandFsmState_UnloadContainer ), fsm.getTop()->state );

        // From Start the stop leads straight to Stopped, and is asked for once as well.
        ServerFsm starting;
        createIslandFsm( &starting, nullptr,
                         []( void*, uint64_t, uint32_t, uint64_t, uint64_t, bool ) { return true; } );
        // One update of the freshly created machine; the test expects it to be in Start
        // afterwards, and the stop then ends in Stopped.
        starting.update( 0u );
        triggered.clear();
        for( int update = 0; update < 6; ++update )
        {
            triggered.push_back( requestIslandStopWhenEmpty( &starting, pClients.get(), 4u, Here ) );
            starting.update( 0u );
        }
        EXPECT_EQ( expected, triggered );
        EXPECT_EQ( uint64_t( IslandFsmState_Stopped ), starting.getTop()->state );
    }

    TEST( WorldState, DecodedStatesQueueForTheIslandAndUpdateTheClientRecord )
    {
        const IslandReference here{ 0u, 1u, 2u, 3u };
        ClientSlot client{};
        client.handle = 0x201u;
        client.flags = ClientSlotFlags_LoggedIn | ClientSlotFlags_OnIsland;
        client.currentIsland = here;
        auto encode = []( uint8_t instanceNr, uint32_t hash, bool ready, bool leave )
        {
            // Zeroing the whole message leaves every field not set below at zero before it is
            // encoded.
            auto pMessage = std::make_unique< WorldStateMessage >();
            memset( static_cast< void* >( pMessage.get() ), 0, sizeof( WorldStateMessage ) );
            pMessage->instanceNr = instanceNr;
            pMessage->hasClientToServer = 1u;
            pMessage->clientToServer.characterSaveGameCRC = 0xC0FFEEu;
            pMessage->clientToServer.islandDataHash = hash;
            pMessage->clientToServer.isReadyToReceiveEntityReplication = ready;
            pMessage->clientToServer.isReadyToLeaveIsland = leave;
            // The client that is ready to leave in these states also shows a tutorial.
            pMessage->clientToServer.showingTutorial = leave;
            std::vector< uint8_t > bytes( 64u, 0u );
            BitWriteStream writer;
            writer.open( bytes.data(), bytes.size() );
            protocol::writeMessageToBitStream( &writer, pMessage.get(), &WorldStateMessageDescription );
            // Trims the buffer to the bytes actually written, rounding the bit count up; for
            // example, 45 bits need 6 bytes.
            bytes.resize( ( writer.bitPosition + 7u ) / 8u );
            return bytes;
        };
        auto pQueue = std::make_unique< ClientStateQueue< WorldStateMessage > >();
        pQueue->reset();
        // The island expects instance 4, so the first message is queued and the one for instance 5
        // is refused.
        for( const auto& [ instanceNr, verdict ] :
             { std::pair< uint8_t, ClientStateVerdict >{ 4u, ClientStateVerdict::Queued },
               { 5u, ClientStateVerdict::InvalidInstance } } )
        {
            const std::vector< uint8_t > bytes = encode( instanceNr, 0x1234u, true, false );
            EXPECT_EQ( verdict,
                       pQueue->receive( client, client.handle, here, 4u,
                                        [ & ]( WorldStateMessage* pState )
                                        { return readClientWorldState( pState, bytes.data(), bytes.size() * 8u ); } ) );
        }
        const std::vector< uint8_t > junk = { 0xFFu, 0xFFu };
        // The decoder rejects these two bytes, and the queue reports them as `Malformed`.
        EXPECT_EQ( ClientStateVerdict::Malformed,
                   pQueue->receive( client, client.handle, here, 4u,
                                    [ & ]( WorldStateMessage* pState )
                                    { return readClientWorldState( pState, junk.data(), 16u ); } ) );
        // Only the instance 4 state was kept.
        ASSERT_EQ( 1u, pQueue->count );

        IslandClientRecord record{};
        record.reset();
        // Applying a state at tick 77 records the tick and the island data hash on the record, and
        // sets the client's replication and not-ready-to-leave flags and its save game checksum
        // from the client part.
        applyClientStateRecord( &record, &client, pQueue->records[ 0 ].state.clientToServer, 77u );
        EXPECT_EQ( 77u, record.lastClientStateTick );
        EXPECT_EQ( 0x1234u, record.islandDataHash );
        EXPECT_TRUE( client.has( ClientSlotFlags_ReadyForReplication ) );
        EXPECT_TRUE( client.has( ClientSlotFlags_NotReadyToLeave ) );
        EXPECT_EQ( 0xC0FFEEu, client.clientSaveGameCrc );
        EXPECT_EQ( 0u, record.showingTutorial );
        const std::vector< uint8_t > leaving = encode( 4u, 0x1234u, true, true );
        auto pState = std::make_unique< WorldStateMessage >();
        // Decoded directly into a fresh message, outside the queue, to apply a second state to the
        // same record.
        ASSERT_TRUE( readClientWorldState( pState.get(), leaving.data(), leaving.size() * 8u ) );
        applyClientStateRecord( &record, &client, pState->clientToServer, 78u );
        // A state that is ready to leave clears the flag set by the first one, and its tutorial
        // flag reaches the record.
        EXPECT_FALSE( client.has( ClientSlotFlags_NotReadyToLeave ) );
        EXPECT_EQ( 1u, record.showingTutorial );
        // A client that comes again starts without one.
        record.reset();
        EXPECT_EQ( 0u, record.showingTutorial );
    }
}  // namespace quor
