/*
 * Drives an island server through its states with a live fixture: the stored header decides
 * between loading and generating, the theme and dungeon chambers load, Playing is built with its
 * chunks, entities, impacts and voxel streams, and the last client's leaving stops it. The
 * IslandThemeStates fixture lends a resource system, pSystem, that moves only when pumpResources
 * is called, so most tests pass that pump to the LiveIslandFixture's between hook, which runs
 * while updateUntil steps the island until its condition holds. Live tests end the same way: the
 * client's handle is cleared, the island is updated until IslandStateStopped, the fixture is reset
 * and only then pumped, so the releases the teardown made are carried out before the loaded
 * resource count is checked against zero.
 */
#include "vx_island/sources/global/island_server.h"

#include "vx_island_testsupport/sources/global/island_entities.h"
#include "vx_island_generation_testsupport/sources/global/island_generation_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"
#include "vx_world_sync_testsupport/sources/global/island_replication_wire_reader.h"
#include "live_island_test_support.h"
#include "vx_island_testsupport/sources/global/island_test_fixtures.h"

#include "base/sources/global/xx_hash.h"
#include "resource_testsupport/sources/global/resource_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island_generation/sources/global/dungeon_chamber_loader.h"
#include "vx_island_generation/sources/global/island_generation_run.h"
#include "vx_island/sources/global/island_generation_state.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_players.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/island_runtime.h"
#include "vx_island/sources/global/island_voxel_streams.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_island/sources/global/server_accessors.h"
#include "gameplay_components/sources/global/impact_component.h"
#include "server_components/sources/global/impact_component_data.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/island_theme.h"

#include "gameplay_components/sources/global/spawner_component.h"

#include "server_components/sources/global/shuffle_bag.h"
#include "vx_island/sources/global/enemy_respawn_state.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/world_event_island_actions.h"
#include "vx_world_testsupport/sources/global/world_event_test_support.h"

#include "base/sources/global/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace quor
{
    namespace
    {
        using IslandThemeStates = test::LiveIslandThemes;
    }  // namespace

    // Reads a header written with version 200000, seed 77 and theme CRC 0x1000 and checks how each
    // stored value and each planet state value lands in currentIsland, before the theme stage
    // fails because the bundle holds no theme at all.
    TEST( IslandLoading, AStoredHeaderFillsTheIslandDescriptionThenAMissingThemeEndsTheIsland )
    {
        test::LiveIslandFixture fixture;
        const IslandReference where{ 1u, 0u, 2u, 3u };
        fixture.writeHeader( where, 200000u, 77u, 0x1000u );
        IslandState* pState = fixture.pPlanet->findIslandState( 2u, 3u );
        ASSERT_NE( nullptr, pState );
        // The level is kept as a float on the planet state but comes out as 3 at the level check,
        // so 3.7 is truncated, not rounded up to 4.
        pState->islandLevel = 3.7f;
        // An island never visited comes out undiscovered, and an event id on the planet state
        // turns hasActiveEvent on and carries the same id across.
        pState->hasBeenVisited = false;
        pState->activeEvent.eventId = 5u;
        test::TraceRecorder traces;
        // leftHeader steps the island until the header state is left; the state it lands in tells
        // whether the stored island is loaded or generated.
        ASSERT_TRUE( fixture.leftHeader() );
        EXPECT_EQ( IslandFsmState_LoadIslandTheme, fixture.pIsland->getState() );
        EXPECT_TRUE( traces.contains(
            "[Server] Loaded island 0x03 in cluster 0x02 (used seed 77 on version 200000) Size (256 - 128 - 256).\n" ) );

        const CurrentIslandData& data = fixture.pIsland->currentIsland;
        EXPECT_EQ( 0x1000u, data.islandThemeCRC );
        EXPECT_EQ( uint16_t( IslandTemplateId_A ), data.islandTemplateId );
        EXPECT_EQ( 256u, data.islandSize.width );
        EXPECT_EQ( 128u, data.islandSize.height );
        EXPECT_EQ( TravelEffects_PortalHQ, data.travelVFXId );
        EXPECT_EQ( TravelSfx_WorkshopMode, data.travelSFXId );
        EXPECT_TRUE( data.disableIslandModification );  // the node does not let players modify the world
        EXPECT_EQ( 3u, data.level );
        EXPECT_FALSE( data.isDiscovered );
        EXPECT_EQ( 1u, data.hasActiveEvent );
        EXPECT_EQ( 5u, data.activeEvent.eventId );
        EXPECT_EQ( 20.0f, data.playerSpawnPosition.y );
        // Slot 1 of loadingTimes holds the header stage's end; later tests see the theme stage
        // fill slot 2 and generation slot 3.
        EXPECT_NE( 0u, fixture.pIsland->loadingTimes.end[ 1 ] );

        // The bundle knows no theme: the island fails and closes its container.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.pIsland->getState() == IslandStateStopped; } ) );
        // The trace must match exactly, trailing space after the newline included.
        EXPECT_TRUE( traces.contains( "Failed start load Island Theme and Template\n " ) );
        // An errorFlag of 1 marks the failed load; the clean stops in the other tests keep it at
        // 0.
        EXPECT_EQ( 1u, fixture.pIsland->errorFlag );
        EXPECT_FALSE( fixture.pIsland->hasIslandContainer() );
        // settle lets outstanding save-data work finish before the lock states are asked for.
        fixture.settle();
        // Once the island has closed its container, the status asked for that container id is no
        // longer Ok.
        EXPECT_NE( ErrorId_Ok,
                   fixture.lockStatus( makeIslandContainerId( test::LiveIslandUser, 1u, 0u, 2u, 3u, 0u ) ) );
        // Neither lock outlived the header state.
        EXPECT_EQ( ErrorId_Ok, fixture.lockStatus( fixture.universe ) );
    }

    // Each case writes a header, or none, and checks only which state the header stage leaves for:
    // LoadIslandGeneratorTheme when the island must be generated, LoadIslandTheme when the stored
    // one is loaded, the latter tracing exactly one "Loaded island" line.
    TEST( IslandLoading, TheHeaderDecidesBetweenLoadingAndGenerating )
    {
        const struct
        {
            IslandReference where;
            bool writeHeader;
            uint32_t version;
            uint64_t seed;
            // A CRC of 0 counts as no theme and sends the island to generation even with a valid
            // version and seed.
            uint32_t themeCrc;
            bool forceRegenerate;
            // In each pair with the same island and neighbouring versions, 174614/174615 and
            // 184974/184975, the lower version regenerates and the higher one loads; island 4/2
            // loads even at version 1.
            bool generates;
            // Defaults to false, so only the last three cases set it; on a boss island 182842
            // regenerates and 182843 loads, while the same 182842 loads when the island is no boss
            // island.
            bool bossIsland = false;
        } cases[] = {
            { { 1u, 0u, 4u, 0u }, true, 174614u, 5u, 0x1000u, false, true },
            { { 1u, 0u, 4u, 0u }, true, 174615u, 5u, 0x1000u, false, false },
            { { 1u, 0u, 4u, 1u }, true, 184974u, 5u, 0x1000u, false, true },
            { { 1u, 0u, 4u, 1u }, true, 184975u, 5u, 0x1000u, false, false },
            { { 1u, 0u, 4u, 2u }, true, 1u, 5u, 0x1000u, false, false },
            { { 1u, 0u, 2u, 3u }, true, 200000u, 0u, 0x1000u, false, true },  // seed 0
            { { 1u, 0u, 2u, 3u }, true, 200000u, 5u, 0u, false, true },       // no theme
            { { 1u, 0u, 2u, 3u }, false, 0u, 0u, 0u, false, true },           // nothing stored
            { { 1u, 0u, 2u, 3u }, true, 200000u, 5u, 0x1000u, true, true },   // marked for regeneration
            { { 1u, 0u, 2u, 3u }, true, 182842u, 5u, 0x1000u, false, true, true },
            { { 1u, 0u, 2u, 3u }, true, 182843u, 5u, 0x1000u, false, false, true },
            { { 1u, 0u, 2u, 3u }, true, 182842u, 5u, 0x1000u, false, false, false },
        };
        for( const auto& entry : cases )
        {
            SCOPED_TRACE( testing::Message() << int( entry.where.clusterId ) << "/" << int( entry.where.islandId ) << " v"
                                             << entry.version << " seed " << entry.seed );
            // A fresh fixture per case, so no header, lock or planet state carries over from the
            // case before.
            test::LiveIslandFixture fixture( entry.where );
            fixture.layout.nodes[ 0 ].isBossIsland = entry.bossIsland;  // island 3 of cluster 2
            if( entry.writeHeader )
            {
                fixture.writeHeader( entry.where, entry.version, entry.seed, entry.themeCrc );
            }
            // A forced regeneration wins over a header that would otherwise load.
            if( entry.forceRegenerate )
            {
                fixture.pPlanet->findIslandState( entry.where.clusterId, entry.where.islandId )->forceRegenerate = true;
            }
            test::TraceRecorder traces;
            ASSERT_TRUE( fixture.leftHeader() );
            EXPECT_EQ( entry.generates ? IslandFsmState_LoadIslandGeneratorTheme : IslandFsmState_LoadIslandTheme,
                       fixture.pIsland->getState() );
            // The loaded trace appears only when the stored island is taken, so its count is 0 or
            // 1 by the expected outcome.
            EXPECT_EQ( entry.generates ? 0u : 1u, traces.withPrefix( "[Server] Loaded island " ).size() );
        }
    }

    namespace
    {
        // The theme wait hook is a plain function that gets only a void* context; its captureless
        // lambda reaches the fixture through this pointer while the context carries the wait
        // counter.
        IslandThemeStates* s_pumpTarget = nullptr;
    }

    // Runs a stored island through the theme stage into Playing and back out, checking that the
    // theme is loaded while playing and returned after the stop.
    TEST_F( IslandThemeStates, ALoadedThemeLeadsIntoPlayAndSetsTheDay )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        // The one theme the bundle knows: resource "good" of type SIST, with the same CRC 0x1000
        // the header below names.
        ServerIslandThemeData themes[ 1 ] = { ServerIslandThemeData{ { test::makeKey( "good", "SIST" ), 0x1000u }, 0u, 0u } };
        fixture.layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 1u };
        // The fixture built the island without a resource system; it gets the fixture's one before
        // the first update.
        fixture.pIsland->settings.pResourceSystem = pSystem;
        // Pumped between updates, so theme requests complete while updateUntil waits.
        fixture.between = [ this ] { pumpResources(); };
        fixture.writeHeader( IslandReference{ 1u, 0u, 2u, 3u }, 200000u, 77u, 0x1000u );
        test::TraceRecorder traces;
        // Reaching Playing also fills the island's day time, which the next checks read through
        // pDayTime with exact float compares.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.pIsland->getState() == IslandFsmState_Playing; } ) );
        EXPECT_EQ( 0u, fixture.pIsland->errorFlag );
        ASSERT_TRUE( fixture.pIsland->themeLoader.isLoaded() );
        EXPECT_EQ( 0.25f, fixture.pIsland->pDayTime->sunAngle );
        EXPECT_EQ( 0.75f, fixture.pIsland->pDayTime->dayNightRatio );
        EXPECT_NE( 0u, fixture.pIsland->loadingTimes.end[ 2 ] );
        // The trace shows the theme stage ended through its 'island theme loaded' trigger rather
        // than an error path.
        EXPECT_TRUE( traces.contains( "IslandFSM:  triggered 'island theme loaded'\n" ) );

        // The last client leaves: the island stops, and its teardown gives the theme back.
        fixture.pClients[ 0 ].handle = 0u;
        // Dropping the client's handle is all it takes for the island to leave Playing and stop.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.pIsland->getState() == IslandStateStopped; } ) );
        EXPECT_EQ( 0u, fixture.pIsland->errorFlag );
        // Resetting first destroys the island and releases its handles; the pump afterwards lets
        // the resource system carry the releases out, so the count can reach zero.
        pFixture.reset();
        pumpResources();
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
    }

    // makeIslandLive prepares the fixture for a full run into Playing with the given theme array,
    // resource system, pump hook and island reference.
    TEST_F( IslandThemeStates, ALiveIslandMakesItsPlayingStateLoadsItsChunksAndTicks )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        const IslandReference where{ 1u, 0u, 2u, 3u };
        test::makeIslandLive(
            &fixture, themes, pSystem, [ this ] { pumpResources(); }, where );

        // One edited chunk in the island's own container, written by the island save code.
        const ChunkIndex edited = getChunkIndex( encodeVoxelMortonIndexInteger( 5u, 1u, 1u ) );
        // Written into the island's own container before the first update, so the chunk load picks
        // it up.
        test::writeIslandChunk( &fixture, where, edited, []( ChunkRecord* pRecord ) { pRecord->voxels[ 0 ] = 3u; } );

        test::TraceRecorder traces;
        IslandServer* pIsland = fixture.pIsland.get();
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        // Up to 2000 updates bound the wait, so a stall fails the assertion instead of hanging.
        ASSERT_TRUE( fixture.updateUntil( executing, 2000 ) );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        ASSERT_NE( nullptr, pIsland->pPlaying );
        // Playing's setup points at the island's own header and theme loader, not at copies of
        // them.
        EXPECT_EQ( &pIsland->header, pIsland->pPlaying->setup.pHeader );
        EXPECT_EQ( &pIsland->themeLoader, pIsland->pPlaying->setup.pThemeLoader );
        // The chunk found by its index carries the voxel type 3 the write callback set.
        const ChunkRecord* pLoaded = pIsland->pPlaying->getIslandWorld()->chunks.findChunk( edited );
        ASSERT_NE( nullptr, pLoaded );
        EXPECT_EQ( 3u, pLoaded->voxels[ 0 ] );
        // Its event system is the one the server reaches through the island.
        EXPECT_EQ( &pIsland->pPlaying->events, pIsland->getEventSystem() );

        // Its gameplay runtime is wired: the island's own part exists and the event copies are registered, so a
        // gameplay event posted on the island reaches the island server's end of the update.
        EXPECT_NE( nullptr, pIsland->pPlaying->runtime.pImpactFinder );
        // The player table of the behaviour tree holds exactly PlayerFunctionCount functions once
        // the runtime is wired.
        EXPECT_EQ( PlayerFunctionCount, pIsland->pPlaying->runtime.btTables[ BTHostKind_Player ].count );
        GameplayEventData bossFight{};
        bossFight.type = GameplayEventType_BossFightStarted;
        bossFight.sourceEntityId = 17u;
        bossFight.targetEntityId = 0xffffu;
        bossFight.zOrder = 0xffffffffu;
        // Posted on the island's own event system; bossEntity becomes 17, the event's source, only
        // through the updates below, as checked after them.
        pIsland->sendGameplayEvent( bossFight );

        // A whole tick's worth of time per update: the island ticks.
        const uint32_t ticksBefore = pIsland->getTickCount();
        uint32_t reported = 0u;
        for( int update = 0; update < 5; ++update )
        {
            // update returns how many ticks it ran; the sum is later compared with the island's
            // tick counter.
            reported += pIsland->update( 40000000u, fixture.pClients.get(), nullptr ).ticks;
            fixture.settle();
        }
        // Five updates with a whole tick's time each give at least five ticks.
        EXPECT_GE( reported, 5u );
        // The tick counter moved by exactly the ticks the updates reported, no more.
        EXPECT_EQ( ticksBefore + reported, pIsland->getTickCount() );
        EXPECT_TRUE( executing() );
        EXPECT_EQ( 17u, pIsland->bossEntity );
        // The island's impacts sample positions at the tick its transform history recorded last.
        ASSERT_NE( nullptr, pIsland->pPlaying->runtime.pImpacts );
        // The impacts' timeIndex follows the tick counter, so sampling uses the newest tick the
        // transform history holds.
        EXPECT_EQ( pIsland->getTickCount(), pIsland->pPlaying->runtime.pImpacts->context.timeIndex );

        // The last client leaves: Playing is left through its exit, the island stops cleanly.
        fixture.pClients[ 0 ].handle = 0u;
        // Bounded like updateUntil; settle after each update lets save work finish while Playing's
        // exit runs.
        for( int update = 0; update < 2000 && pIsland->getState() != IslandStateStopped; ++update )
        {
            pIsland->update( 40000000u, fixture.pClients.get(), nullptr );
            fixture.settle();
        }
        ASSERT_EQ( IslandStateStopped, pIsland->getState() );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        // Compared with an empty vector so a failure prints every critical trace.
        EXPECT_EQ( std::vector< std::string >{}, traces.withPrefix( "[Server] Critical" ) );
        pFixture.reset();
        pumpResources();
        // Zero loaded resources means the theme and everything Playing loaded were given back.
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
    }

    // Makes the player's entity from the character save game once the client reports ready, checks
    // its spawn, landing pad ground and scaled health, and takes it off the island again.
    TEST_F( IslandThemeStates, ALiveIslandMakesItsPlayersEntityFromTheSaveGameAndTakesItOffAgain )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = { ServerIslandThemeData{ { test::makeKey( "good", "SIST" ), 0x1000u }, 0u, 0u } };
        fixture.layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 1u };
        // The player entity is made from this template CRC, matched by the template spec built
        // below.
        fixture.layout.bundle.playerEntityTemplate = test::TestPlayerTemplate;
        IslandServer* pIsland = fixture.pIsland.get();
        pIsland->settings.pResourceSystem = pSystem;
        // Installs the live island parts, so Playing builds the entity, world query and landing
        // pad runtimes that findIslandPlayingRuntime reaches.
        installLiveIslandParts( pIsland );
        fixture.between = [ this ] { pumpResources(); };
        const IslandReference where{ 1u, 0u, 2u, 3u };
        fixture.writeHeader( where, 200000u, 77u, 0x1000u );
        // Ground under the spawn (10, 20, 30): the player arrives there.
        test::writeIslandChunk( &fixture, where, getChunkIndex( encodeVoxelMortonIndexInteger( 5u, 1u, 1u ) ),
                                []( ChunkRecord* pRecord )
                                {
                                    pRecord->voxels[ 0 ] = 3u;
                                    pRecord->voxels[ getVoxelOffsetInChunk(
                                        encodeVoxelMortonIndexInteger( 10u, 5u, 30u ) ) ] = 3u;
                                } );

        // The server's templates: the player's, over the island's own component types.
        static const EntityBaseServerComponent::InitData s_priority = { {}, ReplicationPriority_High };
        std::vector< test::TemplateSpec > specs( 1u );
        specs[ 0 ].templateCrc = test::TestPlayerTemplate;
        specs[ 0 ].name = "Player";
        // Its impact starts with it and follows the number of players on the island: level 10 with one player
        // gives the unscaled health of 10 x 72 + 80.
        float impactValues[ 2 ] = { 10.0f, 1.0f };
        AttributeDescription impactAttributes[ 2 ] = {};
        const uint32_t impactAttributeNames[ 2 ] = { CharacterLevelAttribute, ScaledHealthAttribute };
        // Each attribute names the same CRC as name and fullname and has one initial value: 10 for
        // the level, 1 for scaled health.
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            impactAttributes[ index ].attribute.name = impactAttributeNames[ index ];
            impactAttributes[ index ].attribute.fullname = impactAttributeNames[ index ];
            impactAttributes[ index ].initialValues = { &impactValues[ index ], 1u };
        }
        std::unique_ptr< ImpactBuilder > pImpactBuilder( new ImpactBuilder );
        pImpactBuilder->setAttributes( impactAttributes, 2u );
        ImpactComponent::InitData impactConfig{};
        impactConfig.impactDescription = *pImpactBuilder->finish( 0x1a870010u, "player", false );
        // EnemyBoss scaling makes the health follow the number of players on the island;
        // startSpawnImpact starts the impact with the entity.
        impactConfig.attributeScalingMode = ImpactComponent::AttributeScalingMode::EnemyBoss;
        impactConfig.startSpawnImpact = true;
        specs[ 0 ].components = { test::declare( EntityBaseServerComponent::TypeCrc, "base", &s_priority ),
                                  test::declare( EntityReplicationStateComponent::TypeCrc, "replication" ),
                                  test::declare( ImpactComponent::TypeCrc, "impact", &impactConfig ) };
        // The Position creation parameter feeds the base component's position parameter, which is
        // how the spawn position reaches the made entity.
        specs[ 0 ].initSteps = {
            { CreationParameterField_Position, 0u, EntityBaseServerComponent::CreationParam_Position } };
        test::EntityTestWorld templates( &pIsland->componentTypes, std::move( specs ), EntityBaseServerComponent::TypeCrc,
                                         nullptr, 0u, getDefaultCreationParameterConfig(), 1024u, false );
        // The island finds templates only through this registry pointer; the local templates
        // object outlives it because the island is stopped and reset before the test ends.
        pIsland->pTemplateRegistry = &templates.templateRegistry;

        // The player arrives with the character the client keeps.
        ClientSlot& slot = fixture.pClients[ 0 ];
        // Only a logged-in slot with a character save game gets an entity.
        slot.flags = ClientSlotFlags_LoggedIn;
        const std::vector< uint8_t > character = test::makeCharacterSaveGame( &fixture.handler, "Ayla", 12u );
        // The save game sits on the slot, where the island reads it when it makes the entity.
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( &slot.characterSaveGame, character.data(), character.size() ) );

        test::TraceRecorder traces;
        const auto executing = [ & ] { return fixture.playingExecutes(); };
        // On failure, every traced text is joined and printed with the assertion.
        ASSERT_TRUE( fixture.updateUntil( executing, 2000 ) ) << [ & ]
        {
            std::string all;
            for( const test::TraceRecorder::Text& entry : traces.texts )
            {
                all += entry.text;
            }
            return all;
        }();
        IslandPlayingRuntime* pParts = findIslandPlayingRuntime( pIsland );
        ASSERT_NE( nullptr, pParts );
        ServerEntitySystem* pEntities = pParts->entities.getEntities();
        ASSERT_NE( nullptr, pEntities );
        // The save handler asks the island's records to store a changed player.
        EXPECT_EQ( &pIsland->clientRecords[ 0 ].storeRequested, pIsland->pPlaying->saveHandler.pStoreRequested[ 0 ] );

        // As the server's island switch adds it: registered with the entity replication, its record new.
        pIsland->addClient( 0u, slot );
        slot.flags |= ClientSlotFlags_OnIsland;
        EXPECT_TRUE( pEntities->getWriter()->isClientRegistered( 0u ) );
        EXPECT_EQ( 0u, pIsland->clientRecords[ 0 ].lastClientStateTick );
        pIsland->update( 40000000u, fixture.pClients.get(), nullptr );
        // Added but not yet ready: the update makes no entity.
        EXPECT_FALSE( pEntities->getEntitySystem().entityExists( 0u ) ) << "not ready: no entity yet";

        // Its state says it is ready: applied like every GameData state of the update, its entity is made in the
        // next tick from the character save game, at the island's spawn.
        WorldStateClientStates* pStates = pIsland->pWorldStates;
        ASSERT_EQ( pIsland->pClientStates, pStates );
        pStates->reset();
        // One client state built by hand: zeroed, then given the island's instance number so it is
        // not taken for another island, its client-to-server part marked present, with a hash and
        // the ready flag.
        ClientStateQueue< WorldStateMessage >::Record& record = pStates->queue.records[ 0 ];
        memset( static_cast< void* >( &record ), 0, sizeof( record ) );
        record.state.instanceNr = pIsland->instanceNr;
        record.state.hasClientToServer = 1u;
        record.state.clientToServer.islandDataHash = 0x5eedu;
        record.state.clientToServer.isReadyToReceiveEntityReplication = true;
        record.playerSlot = 0u;
        pStates->queue.count = 1u;
        // applyClientStates applies every queued state in one go, as each update does with its
        // GameData states.
        pIsland->pParts->applyClientStates( pIsland, fixture.pClients.get() );
        // Applying the state marks the slot ready and keeps the hash the client sent on its
        // record.
        EXPECT_TRUE( slot.has( ClientSlotFlags_ReadyForReplication ) );
        EXPECT_EQ( 0x5eedu, pIsland->clientRecords[ 0 ].islandDataHash );
        pIsland->update( 40000000u, fixture.pClients.get(), nullptr );
        // The entity is made during the update after the state was applied.
        ASSERT_TRUE( pEntities->getEntitySystem().entityExists( 0u ) );
        EXPECT_EQ( test::TestPlayerTemplate, pIsland->pParts->getEntityTemplateCrc( pIsland, 0u ) );
        Vector3 position{};
        ASSERT_TRUE( pParts->worldQueries.getEntityPosition( &position, 0u ) );
        EXPECT_FLOAT_EQ( 10.0f, position.x );
        EXPECT_FLOAT_EQ( 20.0f, position.y );
        EXPECT_FLOAT_EQ( 30.0f, position.z );
        // The player's last store tick is the tick its entity was made in.
        EXPECT_EQ( pIsland->tickCounter, pIsland->clientRecords[ 0 ].lastStoreTick );
        // A revived player goes back to the landing pad over ground: a pad over a column with ground stays where it
        // is; one over an empty column moves to the nearest column with ground, at its own height; a pad that moves
        // is searched again.
        const struct
        {
            Vector3 pad;
            Vector3 expected;
        } pads[] = {
            { { 10.0f, 20.0f, 30.0f, 0.0f }, { 10.0f, 20.0f, 30.0f, 0.0f } },
            { { 14.2f, 20.0f, 30.7f, 0.0f }, { 10.5f, 20.0f, 30.5f, 0.0f } },
            { { 10.0f, 20.0f, 30.0f, 0.0f }, { 10.0f, 20.0f, 30.0f, 0.0f } },
        };
        // Worked: the pad at (14.2, 20, 30.7) stands over an empty column and lands at (10.5, 20,
        // 30.5), the centre of the nearest column with ground at the pad's height of 20; the pad
        // over ground keeps its exact coordinates, and the third case checks that it is searched
        // again after the second moved the result.
        for( const auto& entry : pads )
        {
            const Vector3 ground = pParts->landingPad.getGround( pIsland, entry.pad );
            EXPECT_FLOAT_EQ( entry.expected.x, ground.x ) << entry.pad.x;
            EXPECT_FLOAT_EQ( entry.expected.y, ground.y ) << entry.pad.x;
            EXPECT_FLOAT_EQ( entry.expected.z, ground.z ) << entry.pad.x;
        }
        // One more update before the impact is read, so the spawn impact has started.
        pIsland->update( 40000000u, fixture.pClients.get(), nullptr );
        ImpactSystem* pImpacts = pParts->entities.getImpactSystem();
        ASSERT_EQ( &pIsland->pPlaying->runtime.pImpacts->system, pImpacts );
        const ImpactComponent* pImpactComponent = pEntities->getEntitySystem().getComponent< ImpactComponent >( 0u );
        ASSERT_NE( nullptr, pImpactComponent );
        // The impact id comes from the component's data; its owner 0 is the player's entity id.
        const impactsystem::ImpactId playerImpact = ImpactComponentData::getImpactId( pImpactComponent );
        const Impact* pPlayerImpact = pImpacts->getConstImpact( playerImpact );
        ASSERT_NE( nullptr, pPlayerImpact );
        EXPECT_EQ( 0u, pPlayerImpact->getOwner() );
        float health = 0.0f;
        EXPECT_TRUE( pImpacts->getAttributeValue( &health, pPlayerImpact, ScaledHealthAttribute ) );
        EXPECT_FLOAT_EQ( 800.0f, health );

        // Taken off the island (leaving or switching): its entity goes, it is no longer sent entities, its record
        // starts over.
        pIsland->clientRecords[ 0 ].storeRequested = 1u;
        // Removal clears the slot flags, the writer registration and the record at once; the
        // entity and its impact are checked only after the next update.
        pIsland->removePlayer( 0u );
        EXPECT_FALSE( slot.has( ClientSlotFlags_OnIsland ) );
        EXPECT_FALSE( slot.has( ClientSlotFlags_ReadyForReplication ) );
        EXPECT_FALSE( pEntities->getWriter()->isClientRegistered( 0u ) );
        EXPECT_EQ( 0u, pIsland->clientRecords[ 0 ].storeRequested );
        EXPECT_EQ( 0u, pIsland->clientRecords[ 0 ].islandDataHash );
        pIsland->update( 40000000u, fixture.pClients.get(), nullptr );
        EXPECT_FALSE( pEntities->getEntitySystem().entityExists( 0u ) );
        // The impact id is no longer valid once the entity is gone.
        EXPECT_FALSE( pImpacts->isImpactValid( playerImpact ) );

        // The last client leaves: the entity system goes with the Playing state, and the template is given back.
        slot.handle = 0u;
        for( int update = 0; update < 2000 && pIsland->getState() != IslandStateStopped; ++update )
        {
            pIsland->update( 40000000u, fixture.pClients.get(), nullptr );
            fixture.settle();
        }
        ASSERT_EQ( IslandStateStopped, pIsland->getState() );
        // The entity system was torn down with the Playing state, not left for the fixture's
        // destruction.
        EXPECT_FALSE( pParts->entities.isCreated() );
        pFixture.reset();
        pumpResources();
    }

    TEST_F( IslandThemeStates, TheThemeStateLoadsTheChambersOfTheBundlesAndTheNodesDungeonsBeforeItIsDone )
    {
        // Registers the chamber resource type so the package's DUCH resources can be loaded.
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, DungeonChamberResourceType, 0u, 0u ) );
        // A package of its own beside the fixture's themes.
        test::writePackage( &allocator, folder, "chambers.rip", R"({ "resources": [
            { "name": "hall", "type": "DUCH", "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "h" } ] },
            { "name": "cell", "type": "DUCH", "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "c" } ] } ] })" );
        const Result< ResourcePackage* > chamberPackage = ResourceSystem::addPackage( pSystem, "/content/chambers.rip" );
        ASSERT_EQ( ErrorId_Ok, chamberPackage.error );
        // The package is fully loaded before the island starts asking for its chambers.
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::waitForPackageLoads( pSystem, chamberPackage.value, WaitForeverNs ) );
        DungeonChamberDefinition chambers[ 3 ] = {};
        chambers[ 0 ].chamberReference = test::makeKey( "hall", "DUCH" );
        chambers[ 1 ].chamberReference = test::makeKey( "cell", "DUCH" );
        chambers[ 2 ].chamberReference = test::makeKey( "missing", "DUCH" );  // in no package: skipped
        // Holders are the generic resources the handles point to; hall is held once and named by
        // both entrance lists.
        const DungeonChamberDefinitionGenericResource holders[ 3 ] = { { &chambers[ 0 ] }, { &chambers[ 1 ] },
                                                                       { &chambers[ 2 ] } };
        // Entrances: hall first, then the chamber in no package.
        DungeonChamberDefinitionResourceHandle entrances[ 2 ] = { { &holders[ 0 ] }, { &holders[ 2 ] } };
        DungeonChamberDefinitionResourceHandle rooms[ 1 ] = { { &holders[ 1 ] } };
        DungeonBasementDefinition basement = {};
        basement.dungeonChambers = ds::DynamicArray< DungeonChamberDefinitionResourceHandle >{ rooms, 1u };
        const DungeonBasementDefinitionGenericResource basementHolder{ &basement };

        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = { ServerIslandThemeData{ { test::makeKey( "good", "SIST" ), 0x1000u }, 0u, 0u } };
        fixture.layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 1u };
        // The fallback landing pad has an entrance; the node's mandatory dungeon an entrance and a basement room.
        fixture.layout.bundle.fallbackLandingPadDungeon.dungeonEntrances =
            ds::DynamicArray< DungeonChamberDefinitionResourceHandle >{ entrances, 1u };
        DungeonDefinition mandatory[ 1 ] = {};
        // With a count of 2 the mandatory dungeon names the hall and then the missing chamber.
        mandatory[ 0 ].dungeonEntrances = ds::DynamicArray< DungeonChamberDefinitionResourceHandle >{ entrances, 2u };
        mandatory[ 0 ].dungeonBasement = DungeonBasementDefinitionGenericResourceHandle{ &basementHolder };
        fixture.layout.nodes[ 0 ].dungeonsMandatory.pData = mandatory;
        fixture.layout.nodes[ 0 ].dungeonsMandatory.count = 1u;
        fixture.pIsland->settings.pResourceSystem = pSystem;
        fixture.between = [ this ] { pumpResources(); };
        fixture.writeHeader( IslandReference{ 1u, 0u, 2u, 3u }, 200000u, 77u, 0x1000u );
        IslandServer* pIsland = fixture.pIsland.get();
        ASSERT_NE( nullptr, pIsland->pChamberLoader );
        // The fixture made the island before it had a resource system.
        pIsland->pChamberLoader->pResourceSystem = pSystem;
        // The state is done only once every chamber it started is in: the landing pad's hall, then the mandatory
        // dungeon's hall and its basement's cell (the missing entrance is skipped).
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandFsmState_LoadIslandTheme; } ) );
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() != IslandFsmState_LoadIslandTheme; } ) );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        const DungeonChamberLoaderState& loads = *pIsland->pChamberLoader;
        // Three loads: the pad's hall, the mandatory dungeon's hall and the basement's cell; the
        // missing chamber adds none.
        ASSERT_EQ( 3u, loads.count );
        for( uint64_t index = 0u; index < loads.count; ++index )
        {
            // Every request is finished and dropped, and each load keeps its resource.
            EXPECT_EQ( nullptr, loads.loads[ index ].pRequest );
            EXPECT_NE( nullptr, loads.loads[ index ].pResource );
        }
        // The hall asked for twice resolves to the same resource; the cell's differs.
        EXPECT_EQ( loads.loads[ 0 ].pResource, loads.loads[ 1 ].pResource );
        EXPECT_NE( loads.loads[ 0 ].pResource, loads.loads[ 2 ].pResource );
        // The 'c' read through the fixed-up pointer shows the third load is the cell.
        EXPECT_EQ( 'c', **static_cast< const char* const* >( loads.loads[ 2 ].pResource ) );

        // The teardown gives every chamber back.
        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return pIsland->getState() == IslandStateStopped; } ) );
        pFixture.reset();
        pumpResources();
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
        // The package is removed only after the teardown released every chamber from it.
        ResourceSystem::removePackage( pSystem, chamberPackage.value );
    }

    TEST_F( IslandThemeStates, ALiveIslandInjectsItsLatecomerDungeonsIntoItsOwnWorldAndEntities )
    {
        struct Case
        {
            const char* name;
            uint32_t dungeonCount;  // of { 0x71, 0x72 (refused by the generator) }
            std::vector< uint32_t > injected;
            uint8_t saveAfterInjection;
        };
        // The first case lists both latecomers and expects one saved injection; the second lists
        // none and expects no thread work and no save.
        const Case cases[] = {
            { "two latecomers, one refused", 2u, { 0x71u, 0x72u }, 1u },
            { "no latecomer", 0u, {}, 0u },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.name );
            std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
            test::LiveIslandFixture& fixture = *pFixture;
            ServerIslandThemeData themes[ 1 ] = { ServerIslandThemeData{ { test::makeKey( "good", "SIST" ), 0x1000u }, 0u, 0u } };
            fixture.layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 1u };
            LatecomerDungeonDefinition dungeons[ 2 ] = {};
            dungeons[ 0 ].identifier = 0x71u;
            dungeons[ 1 ].identifier = 0x72u;
            fixture.layout.nodes[ 0 ].latecomerDungeonsMandatory.pData = dungeons;
            // A count of 0 leaves the list empty while the array stays set.
            fixture.layout.nodes[ 0 ].latecomerDungeonsMandatory.count = c.dungeonCount;
            test::FakeWorldGenerator generator;
            // The fake generator refuses the dungeon with this identifier.
            generator.failingIdentifier = 0x72u;
            IslandServer* pIsland = fixture.pIsland.get();
            pIsland->settings.pResourceSystem = pSystem;
            // The server's creation parameter layout: the default's fields, as an object of its own.
            static const EntityCreationParameterConfig s_serverLayout = *getDefaultCreationParameterConfig();
            pIsland->settings.pCreationParameterConfig = &s_serverLayout;
            pIsland->pWorldGenerator = &generator;
            installLiveIslandParts( pIsland );
            fixture.between = [ this ] { pumpResources(); };
            const IslandReference where{ 1u, 0u, 2u, 3u };
            fixture.writeHeader( where, 200000u, 77u, 0x1000u );
            test::writeIslandChunk( &fixture, where, getChunkIndex( encodeVoxelMortonIndexInteger( 5u, 1u, 1u ) ),
                                    []( ChunkRecord* pRecord ) { pRecord->voxels[ 0 ] = 3u; } );
            // The template world has no specs: the injection needs a registry but no player
            // template.
            test::EntityTestWorld templates( &pIsland->componentTypes, {}, EntityBaseServerComponent::TypeCrc, nullptr,
                                             0u, getDefaultCreationParameterConfig(), 1024u, false );
            pIsland->pTemplateRegistry = &templates.templateRegistry;

            const auto executing = [ & ] { return fixture.playingExecutes(); };
            ASSERT_TRUE( fixture.updateUntil( executing, 2000 ) );
            EXPECT_EQ( 0u, pIsland->errorFlag );
            IslandPlaying* pPlaying = pIsland->pPlaying;
            IslandPlayingRuntime* pParts = findIslandPlayingRuntime( pIsland );
            ASSERT_NE( nullptr, pParts );
            ASSERT_NE( nullptr, pParts->entities.getEntities() );
            const ChunkedComponentStorage* pStorage =
                &pParts->entities.getEntities()->getEntitySystem().componentStorage;

            // The set-up's blocking shapes are the island's entities', looked up through the island's index, which
            // the position provider uses too.
            EXPECT_EQ( pStorage, pPlaying->setup.pSystems->getWorldBlockingComponents().pStorage );
            WorldBlockingIndex* pIndex = pParts->entities.getWorldBlockingIndex();
            EXPECT_NE( nullptr, pIndex );
            EXPECT_EQ( pIndex, pPlaying->setup.pSystems->getWorldBlockingComponents().pIndex );
            EXPECT_EQ(
                pIndex,
                static_cast< ServerPositionProvider* >( pParts->entities.getPositionProvider() )->pBlockingIndex );

            // The thread ran and was joined; each listed dungeon was tried once, the refused one stays unlisted so
            // that the next load tries it again.
            EXPECT_FALSE( pIsland->isInjectionThreadRunning() );
            EXPECT_EQ( c.injected, generator.injected );
            // Only the accepted dungeon is recorded in the header, and only when it was listed at
            // all.
            EXPECT_EQ( c.dungeonCount != 0u, pIsland->header.hasInjectedDungeonId( 0x71u ) );
            EXPECT_FALSE( pIsland->header.hasInjectedDungeonId( 0x72u ) );
            // What the thread changed asks for a whole save (step 11 writes it).
            EXPECT_EQ( c.saveAfterInjection, pIsland->injection.saveAfterInjection );
            // The world's busy state ended with the injection.
            EXPECT_FALSE( pPlaying->voxels.pWorld->isBusy() );
            if( c.dungeonCount != 0u )
            {
                // It worked on this island's own world, fluid, header, analyses and entities.
                const IslandDungeonInjectionContext& used = generator.lastContext;
                EXPECT_EQ( pPlaying->voxels.pWorld, used.pWorld );
                EXPECT_EQ( pPlaying->voxels.pFluid, used.pFluid );
                EXPECT_EQ( pPlaying->voxels.pWorld->getChunks(), used.pChunks );
                EXPECT_EQ( static_cast< IslandHeaderData* >( &pIsland->header ), used.pHeader );
                EXPECT_EQ( static_cast< IslandAnalysis* const* >( pPlaying->pAnalyses ), used.ppAnalyses );
                // The injection used the planet state's island level.
                EXPECT_EQ( pIsland->findIslandState()->islandLevel, used.islandLevel );
                ASSERT_NE( nullptr, used.pIsland );
                EXPECT_EQ( pStorage, used.pIsland->getWorldBlocking().pStorage );
                EXPECT_EQ( pIndex, used.pIsland->getWorldBlocking().pIndex );
                EXPECT_EQ( pIsland->themeLoader.pTheme, used.pTheme );
                // Its entities are written in the layout the island reads them with.
                EXPECT_EQ( &s_serverLayout, used.pCreationParameterConfig );
                // The changed area went to the clients again while replication was held off.
                EXPECT_FALSE( generator.refreshed.empty() );
                // The fake recorded that its refresh came while the world was still busy.
                EXPECT_TRUE( generator.refreshedWhileBusy );
            }

            // The same stop as in the other live tests, repeated for each case with its own
            // fixture.
            fixture.pClients[ 0 ].handle = 0u;
            for( int update = 0; update < 2000 && pIsland->getState() != IslandStateStopped; ++update )
            {
                pIsland->update( 40000000u, fixture.pClients.get(), nullptr );
                fixture.settle();
            }
            ASSERT_EQ( IslandStateStopped, pIsland->getState() );
            pFixture.reset();
            pumpResources();
        }
    }

    TEST_F( IslandThemeStates, ALiveIslandStreamsItsSavedChunkToAnArrivingClientAndTakesItsAcks )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {};
        const IslandReference where{ 1u, 0u, 2u, 3u };
        test::makeIslandLive(
            &fixture, themes, pSystem, [ this ] { pumpResources(); }, where );
        // The saved chunk: one voxel of type 3 in blob 0, blob 5 all of type 1, the rest air.
        std::vector< uint8_t > saved( ChunkVoxelCount, 0u );
        saved[ 0 ] = 3u;
        memset( saved.data() + 5u * ChunkBlobSize, 1, ChunkBlobSize );
        const ChunkIndex edited = getChunkIndex( encodeVoxelMortonIndexInteger( 40u, 33u, 70u ) );
        test::writeIslandChunk( &fixture, where, edited,
                                [ &saved ]( ChunkRecord* pRecord )
                                { memcpy( pRecord->voxels, saved.data(), saved.size() ); } );
        IslandServer* pIsland = fixture.pIsland.get();
        ASSERT_TRUE( fixture.updateUntil(
            [ & ]
            {
                // The stack top's phase is checked too, so the wait ends only once Playing has
                // reached Execute.
                const ServerFsmStackEntry* pTop = pIsland->fsm.getTop();
                return pTop != nullptr && pTop->state == IslandFsmState_Playing &&
                       pTop->phase == ServerFsmPhase_Execute;
            },
            2000 ) );
        IslandPlaying* pPlaying = pIsland->pPlaying;
        ASSERT_NE( nullptr, pPlaying );
        ServerWorldSynchronizationState* pWorld = pPlaying->voxels.pWorld;
        ASSERT_NE( nullptr, pWorld );
        ASSERT_NE( nullptr, pPlaying->voxels.pFluidSync );
        // The synchronisation state holds the chunks the island loaded and saves.
        EXPECT_EQ( &pWorld->world, pPlaying->saving.pIslandWorld );
        ASSERT_EQ( 1u, pWorld->world.chunks.recordCount );
        // The chunk's checksum is the xxHash32 of its voxel bytes; it is the version every update
        // and ack below carries.
        const uint32_t version = computeXxHash32( saved.data(), saved.size() );
        EXPECT_EQ( version, pWorld->world.chunks.pRecords[ 0 ].checksum );
        // The column pass ran: the height map knows the voxels.
        EXPECT_EQ( 33u, pWorld->pHeightMap->getHeight( 32u, 64u ) );  // the voxel at y = 32

        // The client arrives with its group's right to modify the island.
        ClientSlot& slot = fixture.pClients[ 0 ];
        slot.rightsGroup = UserGroup_User;
        // The client's right is looked up from the group table by the slot's rightsGroup when it
        // is added.
        pIsland->settings.userRights[ UserGroup_User ] = UserRightsMask_CanModifyWorld;
        pIsland->addClient( 0u, slot );
        slot.flags |= ClientSlotFlags_OnIsland;
        // The modify right lands in the world's rights for client index 0.
        EXPECT_EQ( 1u, pWorld->rights.canModify[ 0 ] );

        test::RecordingReplicationPort port;
        // The streams read Playing's world and fluid state and send through the recording port.
        IslandVoxelStreams streams( pPlaying, &port );
        // A slot of this island that is not registered on it, or a registered one of another island, gets nothing.
        slot.flags &= ~ClientSlotFlags_OnIsland;
        streams.replicateChunkUpdates( fixture.pClients.get() );
        slot.flags |= ClientSlotFlags_OnIsland;
        // Island 4 is not this island's 3, so the slot counts as elsewhere.
        slot.currentIsland = IslandReference{ 1u, 0u, 2u, 4u };
        streams.replicateChunkUpdates( fixture.pClients.get() );
        streams.replicateFluids( fixture.pClients.get() );
        EXPECT_TRUE( port.sent.empty() );
        slot.currentIsland = where;
        // Rebuilds the chunk from one pass of messages as a client would.
        const auto receivePass = [ & ]( uint32_t firstBlob )
        {
            const std::vector< test::RecordingReplicationPort::Sent > sent = port.take( ProtocolChannel_IslandReplication );
            ASSERT_EQ( 64u, sent.size() );
            std::vector< uint8_t > rebuilt( ChunkVoxelCount, 0xeeu );
            std::vector< bool > seen( ChunkBlobCount, false );
            for( uint64_t i = 0u; i < sent.size(); ++i )
            {
                test::wire::ChunkUpdate update{};
                ASSERT_TRUE( test::wire::readChunkUpdate( &update, sent[ i ].bytes ) ) << i;
                EXPECT_EQ( 0x100u, sent[ i ].playerHandle );
                EXPECT_EQ( 1u, update.instanceNr );  // the island's instance number
                EXPECT_EQ( version, update.version );
                EXPECT_EQ( edited, update.chunkId );
                EXPECT_EQ( 1u, update.loadedChunksCount );
                EXPECT_EQ( 0u, update.chunkLoadIndex );
                if( i == 0u )
                {
                    EXPECT_EQ( firstBlob, update.blobIndex );
                }
                ASSERT_LT( update.blobIndex, ChunkBlobCount );
                EXPECT_FALSE( seen[ update.blobIndex ] ) << update.blobIndex;
                seen[ update.blobIndex ] = true;
                uint8_t* pBlob = rebuilt.data() + update.blobIndex * ChunkBlobSize;
                // Types 0 and 1 stand for a blob wholly of that value and carry no data; any other
                // type carries the raw blob, as blob 0 with its single type-3 voxel needs.
                switch( update.type )
                {
                case 0u:
                    EXPECT_TRUE( update.data.empty() );
                    memset( pBlob, 0, ChunkBlobSize );
                    break;
                case 1u:
                    EXPECT_TRUE( update.data.empty() );
                    memset( pBlob, 1, ChunkBlobSize );
                    break;
                default:
                    ASSERT_EQ( ChunkBlobSize, update.data.size() );
                    memcpy( pBlob, update.data.data(), ChunkBlobSize );
                    break;
                }
            }
            EXPECT_EQ( saved, rebuilt );
        };

        // First pass: the whole saved chunk, in the first blob order; the island has no fluid, so the fluid
        // stream is only its end marker.
        streams.replicateChunkUpdates( fixture.pClients.get() );
        // The first pass starts at blob 31.
        receivePass( 31u );
        streams.replicateFluids( fixture.pClients.get() );
        std::vector< test::RecordingReplicationPort::Sent > fluids = port.take( ProtocolChannel_FluidReplication );
        ASSERT_EQ( 1u, fluids.size() );
        test::wire::FluidBlob marker{};
        ASSERT_TRUE( test::wire::readFluidBlob( &marker, fluids[ 0 ].bytes ) );
        // With no fluid, the stream is a single end marker whose chunk id is 0xffff.
        EXPECT_EQ( 0xffffu, marker.chunkId );

        // Acks for another instance are ignored: half a second later the chunk goes out again, in the next order.
        const test::TraceRecorder traces;
        // Acks stamped with instance 2, not the island's instance 1, so the chunk stays
        // unacknowledged.
        const std::vector< uint8_t > foreign = test::wire::writeAcks( false, 2u, { { uint16_t( edited ), version } } );
        EXPECT_TRUE( pIsland->receiveReplicationAcks( ProtocolChannel_IslandReplication, foreign.data(),
                                                      foreign.size(), 0u ) );
        // Fifteen ticks on, the unacknowledged chunk goes out again, now starting at blob 47, so
        // each resend walks the blobs in the next order.
        pIsland->tickCounter += 15u;
        streams.replicateChunkUpdates( fixture.pClients.get() );
        receivePass( 47u );

        // The island's own acks: the chunk and the fluid end marker are acknowledged, nothing more goes out.
        const std::vector< uint8_t > chunkAcks = test::wire::writeAcks( false, 1u, { { uint16_t( edited ), version } } );
        // The fluid ack names the end marker's chunk id with version 0.
        const std::vector< uint8_t > fluidAcks = test::wire::writeAcks( true, 1u, { { 0xffffu, 0u } } );
        EXPECT_TRUE( pIsland->receiveReplicationAcks( ProtocolChannel_IslandReplication, chunkAcks.data(),
                                                      chunkAcks.size(), 0u ) );
        EXPECT_TRUE( pIsland->receiveReplicationAcks( ProtocolChannel_FluidReplication, fluidAcks.data(),
                                                      fluidAcks.size(), 0u ) );
        // Thirty ticks, twice the wait that brought a resend above, and still nothing goes out:
        // the acks stopped the resends.
        pIsland->tickCounter += 30u;
        streams.replicateChunkUpdates( fixture.pClients.get() );
        streams.replicateFluids( fixture.pClients.get() );
        EXPECT_TRUE( port.sent.empty() );
        // Acking the end marker leaves the client's fluid sync steady.
        EXPECT_EQ( ClientFluidSyncState_Steady, pPlaying->voxels.pFluidSync->clients[ 0 ].state );

        // Malformed bytes and a client index past the records are refused.
        const std::vector< uint8_t > truncated( chunkAcks.begin(), chunkAcks.end() - 1 );
        EXPECT_FALSE( pIsland->receiveReplicationAcks( ProtocolChannel_IslandReplication, truncated.data(),
                                                       truncated.size(), 0u ) );
        EXPECT_FALSE( traces.withPrefix( "[islandserver] Dropped a malformed" ).empty() );
        // Client index 4 is past the island's client records.
        EXPECT_FALSE( pIsland->receiveReplicationAcks( ProtocolChannel_IslandReplication, chunkAcks.data(),
                                                       chunkAcks.size(), 4u ) );

        // Taken off the island, the client's index starts over: everything would be sent again, without rights.
        // The removal takes the slot off the island too; whoever the server puts on the index next gets it all.
        pIsland->removePlayer( 0u );
        // The removal drops the modify right with the rest of the client's state.
        EXPECT_EQ( 0u, pWorld->rights.canModify[ 0 ] );
        EXPECT_FALSE( slot.has( ClientSlotFlags_OnIsland ) );
        streams.replicateChunkUpdates( fixture.pClients.get() );
        // Nothing is sent while the slot is off the island.
        EXPECT_TRUE( port.sent.empty() );
        // Whoever is on that index next gets the whole chunk again.
        slot.flags |= ClientSlotFlags_OnIsland;
        streams.replicateChunkUpdates( fixture.pClients.get() );
        // Back at blob 31, as in the first pass: the index's stream state started over.
        receivePass( 31u );

        fixture.pClients[ 0 ].handle = 0u;
        for( int update = 0; update < 2000 && pIsland->getState() != IslandStateStopped; ++update )
        {
            pIsland->update( 40000000u, fixture.pClients.get(), nullptr );
            fixture.settle();
        }
        ASSERT_EQ( IslandStateStopped, pIsland->getState() );
        // Playing's exit cleared its world pointer.
        EXPECT_EQ( nullptr, pPlaying->voxels.pWorld );
        pFixture.reset();
        pumpResources();
    }

    TEST_F( IslandThemeStates, AStopDuringTheThemeLoadWaitsForItAndGivesItBack )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = { ServerIslandThemeData{ { test::makeKey( "good", "SIST" ), 0x1000u }, 0u, 0u } };
        fixture.layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 1u };
        fixture.pIsland->settings.pResourceSystem = pSystem;
        // The resource system only moves when pumped: the load stays outstanding until the island waits for it.
        fixture.writeHeader( IslandReference{ 1u, 0u, 2u, 3u }, 200000u, 77u, 0x1000u );
        test::TraceRecorder traces;
        ASSERT_TRUE(
            fixture.updateUntil( [ & ] { return fixture.pIsland->getState() == IslandFsmState_LoadIslandTheme; } ) );
        // One short update starts the theme load; no pump has run, so the request is still
        // outstanding.
        fixture.pIsland->update( 1u, fixture.pClients.get(), nullptr );
        ASSERT_NE( nullptr, fixture.pIsland->themeLoader.pLoadRequest );
        // The last client leaves; the exit polls the load, pumping the resources between polls, and gives the theme
        // back once it is in.
        s_pumpTarget = this;
        // The exit calls this hook between polls of the outstanding load; each call counts and
        // pumps, so the load can finish.
        fixture.pIsland->themeWait = []( void* pContext )
        {
            ++*static_cast< uint32_t* >( pContext );
            s_pumpTarget->pumpResources();
        };
        uint32_t waits = 0u;
        fixture.pIsland->pThemeWaitContext = &waits;
        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.pIsland->getState() == IslandStateStopped; } ) );
        // The theme was loaded during the exit and returned at once, leaving neither theme nor
        // request behind.
        EXPECT_FALSE( fixture.pIsland->themeLoader.isLoaded() );
        EXPECT_EQ( nullptr, fixture.pIsland->themeLoader.pLoadRequest );
        // At least one wait shows the exit polled instead of dropping the request.
        EXPECT_GT( waits, 0u );
        EXPECT_EQ( 0u, fixture.pIsland->errorFlag );
        pFixture.reset();
        pumpResources();
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
    }

    TEST_F( IslandThemeStates, AnIslandWithoutHeaderIsGeneratedStoredAndThenLoaded )
    {
        std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
        test::LiveIslandFixture& fixture = *pFixture;
        ServerIslandThemeData themes[ 1 ] = {
            ServerIslandThemeData{ { test::makeKey( "maker", "SIST" ), 0x1000u }, 0u, 0u } };
        fixture.layout.bundle.islandThemeData = ds::DynamicArray< ServerIslandThemeData >{ themes, 1u };
        fixture.pIsland->settings.pResourceSystem = pSystem;

        // The factory gives every island the generation run and the generator the settings carry.
        test::FakeWorldGenerator generator;
        ServerSettings settings = fixture.settings;
        settings.pWorldGenerator = &generator;
        IslandCreateInputs inputs;
        inputs.pPlanets = fixture.pPlanet.get();
        inputs.planetCount = 1u;
        ServerIslandInstance* pMade = nullptr;
        // The factory makes an island for cluster 2 island 4 from the copied settings; it is only
        // inspected and then destroyed.
        ASSERT_EQ( IslandCreateResult::Created,
                   getDefaultServerIslandFactory()->create( &pMade, settings, 2u, IslandReference{ 1u, 0u, 2u, 4u }, 2u,
                                                            inputs ) );
        const IslandServer* pMadeIsland = static_cast< IslandServer* >( pMade );
        // Islands from the factory use the live parts and the generator named in the settings.
        EXPECT_EQ( getLiveIslandParts(), pMadeIsland->pParts );
        EXPECT_EQ( &generator, pMadeIsland->pWorldGenerator );
        getDefaultServerIslandFactory()->destroy( pMade, settings );

        // The fixture's island is built without the factory: it gets the same.
        struct GeneratingParts final : BareIslandParts
        {
            bool handleGenerateIslandState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument,
                                            uint64_t step, bool firstCall ) override
            {
                return handleIslandGenerationState( pIsland, phase, pArgument, step, firstCall );
            }
        } generating;
        fixture.pIsland->pParts = &generating;
        fixture.pIsland->pWorldGenerator = &generator;
        // Lets the fixture pump resources while the generation run works and join it when done.
        fixture.pumpAndJoinGeneration( [ this ] { pumpResources(); } );
        // The island's quest progress goes with the island it belonged to; other islands keep theirs.
        quest::ContextStore quests( &fixture.allocator );
        const quest::ContextId islandQuests{ QuestStateLocation_Island,
                                             islandReferenceToNumber( fixture.pIsland->island ) };
        const quest::ContextId otherQuests{ QuestStateLocation_Island, 0x01000204u };
        const uint8_t progress[ 3 ] = { 1u, 2u, 3u };
        // Both the island's own context and another island's start with the same three bytes.
        for( const quest::ContextId& id : { islandQuests, otherQuests } )
        {
            ASSERT_TRUE( quests.createContext( id ) );
            ASSERT_TRUE( quests.updateContextDataFromBuffer( id, progress, sizeof( progress ) ) );
        }
        fixture.pIsland->settings.pQuestHandler = &quests;
        test::TraceRecorder traces;
        const bool playing =
            fixture.updateUntil( [ & ] { return fixture.pIsland->getState() == IslandFsmState_Playing; } );
        std::string texts;
        for( const test::TraceRecorder::Text& text : traces.texts )
        {
            texts += text.text;
        }
        ASSERT_TRUE( playing ) << texts;
        EXPECT_EQ( 0u, fixture.pIsland->errorFlag );
        // The generator ran exactly once; calls is an atomic counter read with load.
        EXPECT_EQ( 1u, generator.calls.load() );
        // The finished run dropped its setup.
        EXPECT_EQ( nullptr, fixture.pIsland->generationRun.pSetup );
        // The island that was played is the one the generator made: its header came back from the save.
        EXPECT_TRUE( traces.contains( "IslandFSM:  triggered 'generate new island'\n" ) );
        // No header was written, so the seed in the loaded header is the one the generator stored,
        // not the fixture's 77.
        EXPECT_EQ( 1u, traces.withPrefix( "[Server] Loaded island 0x03 in cluster 0x02 (used seed 24301 " ).size() );
        EXPECT_NE( 0u, fixture.pIsland->loadingTimes.end[ 3 ] );
        uint32_t hash = 0u;
        // The island's own quest context has no data left to save; the other island's still gives
        // its three bytes.
        EXPECT_EQ( quests.getContextSaveData( nullptr, 0u, &hash, islandQuests ), 0u );
        EXPECT_EQ( quests.getContextSaveData( nullptr, 0u, &hash, otherQuests ), sizeof( progress ) );
        fixture.pIsland->settings.pQuestHandler = nullptr;
        quests.clear();

        fixture.pClients[ 0 ].handle = 0u;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.pIsland->getState() == IslandStateStopped; } ) );
        pFixture.reset();
        pumpResources();
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
    }

    // An island file that cannot be opened ends the island in error, said with the reason, which the island keeps for
    // the server to name.
    TEST( IslandLoading, AnIslandFileThatCannotBeOpenedEndsTheIslandKeepingTheReason )
    {
        test::LiveIslandFixture fixture;
        char name[ SaveContainerFileNameCapacity ];
        writeSaveContainerFileName( name, makeIslandContainerId( test::LiveIslandUser, 1u, 0u, 2u, 3u, 0u ).key );
        // A four-byte file under the island container's name is enough to make opening it fail.
        ASSERT_TRUE( fixture.pProvider->storeFile( 0u, name, "QSC1", 4u ) );
        test::TraceRecorder traces;
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.pIsland->getState() == IslandStateStopped; } ) );
        EXPECT_EQ( 1u, fixture.pIsland->errorFlag );
        // The container error stays on the island after the stop, for the server to read.
        EXPECT_EQ( ErrorId_CorruptData, fixture.pIsland->getContainerError() );
        const std::string said = "[Server] Open Island container failed with error 'corrupt data'.\n";
        // The reason is traced once, named as 'corrupt data'.
        EXPECT_EQ( 1u, traces.withPrefix( said ).size() );
    }

    TEST( IslandLoading, TheHeaderWaitsForABusyUniverseAndFailsOnABusyIslandWithoutKeepingALock )
    {
        test::LiveIslandFixture fixture;
        const IslandReference where{ 1u, 0u, 2u, 3u };
        fixture.writeHeader( where, 200000u, 77u, 0x1000u );
        test::TraceRecorder traces;
        // Waits until the island is in the header state before either lock is taken.
        ASSERT_TRUE( fixture.updateUntil(
            [ & ] { return fixture.pIsland->getState() == IslandFsmState_LoadIslandHeader; } ) );

        {
            // Someone else saves the universe: the island waits.
            SaveDataContainerLock universeLock = fixture.handler.lockContainer( fixture.universe, false );
            ASSERT_TRUE( universeLock.isLocked() );
            // Five updates with the universe held leave the island waiting in the header state
            // without error.
            for( int update = 0; update < 5; ++update )
            {
                fixture.pIsland->update( 1u, fixture.pClients.get(), nullptr );
            }
            EXPECT_EQ( IslandFsmState_LoadIslandHeader, fixture.pIsland->getState() );
            EXPECT_EQ( 0u, fixture.pIsland->errorFlag );
        }
        {
            // The island's own container is held: the header state fails, and lets the universe go again.
            const SaveContainerId islandContainer = makeIslandContainerId( test::LiveIslandUser, 1u, 0u, 2u, 3u, 0u );
            SaveDataContainerLock islandLock = fixture.handler.lockContainer( islandContainer, false );
            ASSERT_TRUE( islandLock.isLocked() );
            fixture.pIsland->update( 1u, fixture.pClients.get(), nullptr );
            // The header state heads to Error rather than waiting as it did for the universe.
            EXPECT_TRUE( fixture.pIsland->fsm.isHeadingTo( IslandFsmState_Error ) );
            // The universe lock the header state took is released even though the state failed.
            EXPECT_EQ( ErrorId_Ok, fixture.lockStatus( fixture.universe ) );
        }
        // The island then stops with its error flag set.
        ASSERT_TRUE( fixture.updateUntil( [ & ] { return fixture.pIsland->getState() == IslandStateStopped; } ) );
        EXPECT_EQ( 1u, fixture.pIsland->errorFlag );
    }
}  // namespace quor
