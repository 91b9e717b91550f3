#pragma once

// A live island of universe 1 for the tests of its states: an island server over a save system of its own, with
// planet 0 held by the server and one client on it, the island themes it loads and the chunks and header it finds
// stored.

#include "vx_island_generation_testsupport/sources/global/island_generation_test_support.h"
#include "vx_island_testsupport/sources/global/island_test_fixtures.h"

#include "resource_testsupport/sources/global/resource_test_support.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace quor::test
{
    constexpr uint32_t LiveIslandUser = 8u;  // the fixture's universe container belongs to it

    // An island of universe 1 over the fixture's save system, with planet 0 held by the server.
    struct LiveIslandFixture : WorldSaveFixture
    {
        PlanetZeroLayout layout;
        IslandPlanetInfo* layouts[ 1 ] = { &layout.info };
        std::unique_ptr< PlanetRecord > pPlanet{ new PlanetRecord };
        ServerSettings settings;
        std::unique_ptr< IslandServer > pIsland{ new IslandServer };
        std::unique_ptr< ClientSlot[] > pClients{ new ClientSlot[ 4 ] };

        explicit LiveIslandFixture( IslandReference where = IslandReference{ 1u, 0u, 2u, 3u } )
        {
            pPlanet->init( &allocator, ds::DynamicArray< IslandPlanetInfo* >{ layouts, 1u }, GameplayMode_Adventure );
            EXPECT_TRUE( pPlanet->getPlanet()->create( 1u, 0u ) );
            settings.pAllocator = &allocator;
            settings.pSaveDataHandler = &handler;
            settings.universeContainerId = universe;
            settings.pServerBundle = &layout.bundle;
            settings.userId = LiveIslandUser;
            memset( static_cast< void* >( pClients.get() ), 0, 4u * sizeof( ClientSlot ) );
            pClients[ 0 ].handle = 0x100u;
            pClients[ 0 ].currentIsland = where;
            EXPECT_TRUE(
                pIsland->initialize( settings, 1u, where, nullptr, nullptr, pPlanet.get(), 1u, nullptr, 0.5f, 2u ) );
        }

        ~LiveIslandFixture()
        {
            pIsland->destroy();
            pPlanet->destroy();
        }

        void writeHeader( IslandReference where, uint32_t version, uint64_t seed, uint32_t themeCrc )
        {
            IslandHeader header{};
            header.reset();
            header.islandReference = where;
            header.generationVersion = version;
            header.seed = seed;
            header.themeCRC = themeCrc;
            header.islandSize = IslandSize{ 256u, 128u, 256u };
            header.playerSpawnPosition = Vector3{ 10.0f, 20.0f, 30.0f, 0.0f };
            SaveDataContainerLock lock = handler.lockContainer( universe, false );
            ASSERT_TRUE( lock.isLocked() );
            ASSERT_TRUE( header.writeHeaderBlob( &lock, ForcedSaveTime ) );
        }

        // Run between two updates besides the save-data worker.
        std::function< void() > between;

        // Between updates: the given pump, then the "GenerateIsland" thread is waited for instead of polled.
        void pumpAndJoinGeneration( std::function< void() > pump )
        {
            between = [ this, pump = std::move( pump ) ]
            {
                pump();
                IslandGeneratorSetup* pSetup = pIsland->generationRun.pSetup;
                if( pSetup != nullptr )
                {
                    pSetup->thread.join( &allocator );
                }
            };
        }

        // Updates (letting the save-data worker run in between) until the predicate holds; false when it never
        // did within the updates allowed.
        bool updateUntil( const std::function< bool() >& done, int updates = 40, uint64_t elapsedNs = 1u )
        {
            for( int update = 0; update < updates; ++update )
            {
                if( done() )
                {
                    return true;
                }
                pIsland->update( elapsedNs, pClients.get(), nullptr );
                settle();
                // The Playing set-up's injection thread: the next update joins it.
                pIsland->injection.waitUntilFinished();
                if( between )
                {
                    between();
                }
            }
            return done();
        }

        // Playing has finished its set-up and nothing else is pending.
        bool playingExecutes() const
        {
            const ServerFsmStackEntry* pTop = pIsland->fsm.getTop();
            return pTop != nullptr && pTop->state == IslandFsmState_Playing && pTop->phase == ServerFsmPhase_Execute &&
                   pIsland->fsm.pPendingTransition == nullptr && pIsland->fsm.pRunningTransition == nullptr;
        }

        bool leftHeader()
        {
            return updateUntil(
                [ this ]
                {
                    const int32_t state = pIsland->getState();
                    return state == IslandFsmState_LoadIslandTheme ||
                           state == IslandFsmState_LoadIslandGeneratorTheme || state == IslandFsmState_Error;
                } );
        }
    };

    // The island quest that the "quester" theme starts as its island first plays.
    constexpr uint32_t QuesterIslandQuestId = 0x5017f001u;
    // Quests the "quester" theme lists too, which its island does not start: a character quest, one no pool holds.
    constexpr uint32_t QuesterCharacterQuestId = 0x5017f002u;
    constexpr uint32_t QuesterUnknownQuestId = 0x5017f003u;

    // A resource package over the fixture's file system with three island themes: "good" (a quarter sun angle, three
    // quarters day), "maker" (with a generation configuration for the layout's islands) and "quester" (the same
    // generation configuration, and default quests).
    class LiveIslandThemes : public ResourceSystemFixture
    {
      protected:
        void SetUp() override
        {
            ResourceSystemFixture::SetUp();
            const uint32_t format = getReflectionType< ServerIslandTheme >()->signatureCrc;
            ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, ServerIslandThemeResourceType,
                                                                                format, 0u ) );
            ServerIslandTheme good = {};
            good.sunAngle = 0.25f;
            good.dayNightRatio = 0.75f;
            // "maker" has a generation configuration for the layout's islands.
            ServerIslandTheme maker = {};
            maker.generationConfigs.count = 1u;
            IslandGenerationConfig config = {};
            config.templateId = IslandTemplateId_A;
            ServerIslandTheme quester = maker;
            const uint32_t questerQuests[ 3 ] = { QuesterCharacterQuestId, QuesterIslandQuestId, QuesterUnknownQuestId };
            quester.defaultQuests.count = 3u;
            const std::string formatText = std::to_string( format );
            const std::string configsOffset = std::to_string( offsetof( ServerIslandTheme, generationConfigs ) );
            const std::string questsOffset = std::to_string( offsetof( ServerIslandTheme, defaultQuests ) );
            addPackage(
                R"({ "resources": [ { "name": "good", "type": "SIST", "contentFormat": )" + formatText +
                R"(, "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "hex": ")" +
                toHex( &good, sizeof( good ) ) + R"(" } ] }, )" +
                R"({ "name": "maker", "type": "SIST", "contentFormat": )" + formatText +
                R"(, "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ], [ 1, 2, )" +
                configsOffset + R"(, 0 ] ] }, { "hex": ")" + toHex( &maker, sizeof( maker ) ) + R"(" }, { "hex": ")" +
                toHex( &config, sizeof( config ) ) + R"(" } ] }, )" +
                R"({ "name": "quester", "type": "SIST", "contentFormat": )" + formatText +
                R"(, "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ], [ 1, 2, )" +
                configsOffset + R"(, 0 ], [ 1, 3, )" + questsOffset + R"(, 0 ] ] }, { "hex": ")" +
                toHex( &quester, sizeof( quester ) ) + R"(" }, { "hex": ")" + toHex( &config, sizeof( config ) ) +
                R"(" }, { "hex": ")" + toHex( questerQuests, sizeof( questerQuests ) ) + R"(" } ] } ] })" );
        }

      public:
        void pumpResources()
        {
            ResourceSystem::update( pSystem );
            pSystem->lock.lock();
            ResourceSystem::processFinishedLoads( pSystem, WaitForeverNs );
            pSystem->lock.unlock();
        }
    };

    // The live island's Playing state with the stand-ins of everything else.
    inline IslandServerParts* getPlayingIslandParts()
    {
        struct Parts final : BareIslandParts
        {
            bool handlePlayingState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument,
                                     uint64_t step, bool firstCall ) override
            {
                return runIslandPlaying( pIsland, phase, pArgument, step, firstCall );
            }
        };
        static Parts s_parts;
        return &s_parts;
    }

    // The island with the live Playing state, its theme "good" in the bundle and a stored header naming it.
    inline void makeIslandLive( LiveIslandFixture* pFixture, ServerIslandThemeData ( &themes )[ 1 ],
                                ResourceSystem* pSystem, std::function< void() > pump, IslandReference where )
    {
        themes[ 0 ] = ServerIslandThemeData{ { makeKey( "good", "SIST" ), 0x1000u }, 0u, 0u };
        pFixture->layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 1u };
        pFixture->pIsland->settings.pResourceSystem = pSystem;
        pFixture->pIsland->pParts = getPlayingIslandParts();
        pFixture->between = std::move( pump );
        pFixture->writeHeader( where, 200000u, 77u, 0x1000u );
    }

    // One chunk of the island, edited by the caller and written by the island save code into the island's own
    // container.
    inline void writeIslandChunk( LiveIslandFixture* pFixture, IslandReference where, ChunkIndex index,
                                  const std::function< void( ChunkRecord* ) >& edit )
    {
        const SaveContainerId islandContainer = makeIslandContainerId( LiveIslandUser, where.universeId, where.planetId,
                                                                       where.clusterId, where.islandId, 0u );
        pFixture->handler.openContainer( islandContainer, SaveContainerType_Island, false );
        pFixture->settle();
        IslandHeader written{};
        written.reset();
        written.islandReference = where;
        written.islandSize = IslandSize{ 256u, 128u, 256u };
        IslandHandler world;
        ASSERT_TRUE( world.init( &pFixture->allocator, &written, nullptr ) );
        ChunkRecord* pRecord = world.chunks.getOrCreateChunk( index );
        ASSERT_NE( nullptr, pRecord );
        edit( pRecord );
        pRecord->getChecksum();
        {
            SaveDataContainerLock lock = pFixture->lock( islandContainer );
            EXPECT_TRUE( world.saveChunk( index, &lock, nullptr, ForcedSaveTime ) );
        }
        world.release();
        pFixture->handler.flushContainer( islandContainer );
        pFixture->settle();
        pFixture->handler.closeContainer( islandContainer );
        pFixture->settle();
    }
}  // namespace quor::test
