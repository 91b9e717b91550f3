/*
 * Tests the island server's lifecycle through its public members: the component storage size for
 * each universe size, initialize and destroy under an allocator that records every request and can
 * be made to fail at any of them, and the state machine that update drives. Each test points its
 * settings at a test::RecordingAllocator and initializes a heap IslandServer on the same island
 * reference. It calls destroy while that allocator is still in scope, so the allocator sees every
 * block released.
 */
#include "vx_server/sources/global/island_server.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace quor
{
    namespace
    {
        // The one island reference every test initializes the server with. The state-machine test
        // also sets a client's current island to it, so that client and server refer to the same
        // island.
        constexpr IslandReference Here = { 0u, 0u, 4u, 1u };

        // Returns four client slots with every byte zeroed by memset. Callers then set only the
        // fields a test needs, such as a handle or a current island.
        std::unique_ptr< ClientSlot[] > makeClients()
        {
            std::unique_ptr< ClientSlot[] > pClients( new ClientSlot[ 4 ] );
            memset( static_cast< void* >( pClients.get() ), 0, 4u * sizeof( ClientSlot ) );
            return pClients;
        }
    }  // namespace

    TEST( IslandServer, ComponentStorageGrowsWithTheUniverse )
    {
        // In units of 0x100000 the expected sizes are 15, 20, 60, 80 and 100, so each larger
        // universe gets more storage than the one before it.
        EXPECT_EQ( 0xF00000u, getComponentStorageSize( UniverseSize_Small ) );
        EXPECT_EQ( 20u * 0x100000u, getComponentStorageSize( UniverseSize_Normal ) );
        EXPECT_EQ( 60u * 0x100000u, getComponentStorageSize( UniverseSize_Large ) );
        EXPECT_EQ( 80u * 0x100000u, getComponentStorageSize( UniverseSize_XLarge ) );
        EXPECT_EQ( 0x6400000u, getComponentStorageSize( UniverseSize_XXLarge ) );
    }

    TEST( IslandServer, InitializeAndDestroyLeaveNothingBehindWhicheverAllocationFails )
    {
        // Count the requests of a full initialize first.
        uint64_t requests = 0u;
        {
            test::RecordingAllocator allocator;
            ServerSettings settings;
            settings.pAllocator = &allocator;
            std::unique_ptr< IslandServer > pIsland( new IslandServer );
            // This first run sees every request succeed. Its recorded count then bounds the
            // failure loop below.
            ASSERT_TRUE( pIsland->initialize( settings, 3u, Here, 2u ) );
            requests = allocator.allocations.size();
            // Request 1 is named ServerLua and request 2 is the component storage block, whose
            // size equals the UniverseSize_Small value, so these default settings size storage
            // like a small universe.
            EXPECT_EQ( "ServerLua", allocator.allocations[ 1 ].name );
            EXPECT_EQ( "ServerComponentStorageMemoryBlock", allocator.allocations[ 2 ].name );
            EXPECT_EQ( 0xF00000u, allocator.allocations[ 2 ].size );
            EXPECT_EQ( 3u, pIsland->instanceNr );
            // After initialize, instanceNr holds the value passed in and the boss entity holds
            // 0xFFFF.
            EXPECT_EQ( 0xFFFFu, pIsland->bossEntity );
            pIsland->destroy();
        }
        // Needing at least five requests makes sure the loop below tries at least five distinct
        // failure points.
        ASSERT_GE( requests, 5u );
        // The tutorial list is optional: failing it alone still gives a working island.
        for( uint64_t failAfter = 0u; failAfter < requests; ++failAfter )
        {
            SCOPED_TRACE( failAfter );
            test::RecordingAllocator allocator;
            // Each pass uses a different failAfter, from 0 up to one below the counted requests,
            // so the failure lands on a different allocation each time.
            allocator.failAfter = int64_t( failAfter );
            ServerSettings settings;
            settings.pAllocator = &allocator;
            test::TraceRecorder traces;
            std::unique_ptr< IslandServer > pIsland( new IslandServer );
            EXPECT_FALSE( pIsland->initialize( settings, 0u, Here, 2u ) );
            // A failed initialize must leave both pointers null. destroy is still called on that
            // half-built island afterwards.
            EXPECT_EQ( nullptr, pIsland->pStateRecords );
            EXPECT_EQ( nullptr, pIsland->componentStorage.pData );
            pIsland->destroy();
            // The allocator reports every block still live when it goes.
        }
    }

    TEST( IslandServer, TheFirstUpdateEntersStartAndAnIslandThatCannotLoadEndsStopped )
    {
        test::RecordingAllocator allocator;
        ServerSettings settings;
        settings.pAllocator = &allocator;
        std::unique_ptr< IslandServer > pIsland( new IslandServer );
        ASSERT_TRUE( pIsland->initialize( settings, 0u, Here, 2u ) );
        std::unique_ptr< ClientSlot[] > pClients = makeClients();
        pClients[ 1 ].handle = 0x101u;
        pClients[ 1 ].currentIsland = Here;
        test::TraceRecorder traces;
        // Before the first update the state reads -1.
        EXPECT_EQ( -1, pIsland->getState() );
        // No tick due: the machine still runs while the island loads.
        const IslandUpdateReport first = pIsland->update( 1u, pClients.get(), nullptr );
        EXPECT_EQ( 0u, first.ticks );
        EXPECT_EQ( IslandFsmState_Start, pIsland->getState() );
        EXPECT_TRUE( traces.contains( "IslandFSM:        'Start'::Enter #0\n\n" ) );
        // Runs at most 40 more updates and stops early once the island reports the stopped state.
        for( int update = 0; update < 40 && pIsland->getState() != IslandStateStopped; ++update )
        {
            pIsland->update( 1u, pClients.get(), nullptr );
        }
        EXPECT_EQ( IslandStateStopped, pIsland->getState() );
        // In contrast with the test without clients, this stop comes with errorFlag 1 and the
        // critical-error trace.
        EXPECT_EQ( 1u, pIsland->errorFlag );
        EXPECT_TRUE( traces.contains( "[Server] Critical Error.\n" ) );
        pIsland->destroy();
    }

    TEST( IslandServer, AnIslandWithoutClientsStopsFromStart )
    {
        test::RecordingAllocator allocator;
        ServerSettings settings;
        settings.pAllocator = &allocator;
        std::unique_ptr< IslandServer > pIsland( new IslandServer );
        ASSERT_TRUE( pIsland->initialize( settings, 0u, Here, 2u ) );
        std::unique_ptr< ClientSlot[] > pClients = makeClients();
        test::TraceRecorder traces;
        // Six large updates with every slot still zero. The expected tick counter of 18 means
        // these updates ran three ticks each on average.
        for( int update = 0; update < 6; ++update )
        {
            pIsland->update( 100000005u, pClients.get(), nullptr );
        }
        EXPECT_EQ( IslandStateStopped, pIsland->getState() );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        EXPECT_EQ( 18u, pIsland->tickCounter );
        // The stop trigger appears exactly once across all six updates.
        EXPECT_EQ( 1u, traces.withPrefix( "IslandFSM:  triggered 'stop server'" ).size() );
        pIsland->destroy();
    }
}  // namespace quor
