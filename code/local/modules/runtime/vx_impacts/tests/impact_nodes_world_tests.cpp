/*
 * Tests the impact nodes that start a world event on an island and that unlock an island, using a
 * fixture that wires a one-planet layout, a world event spawner with a single definition, a fixed
 * clock and a rights accessor into the shared context. Each test builds an impact from the node
 * under test plus a ChildProbe child, runs it, and checks the island state. It then dispatches the
 * queued travel events and inspects the copies that travels collected. The island flag, gameplay
 * mode and rights are set on the context or accessor before a run to make the node refuse.
 */
#include "vx_impacts/sources/global/impact_nodes_rights.h"

#include "impact_node_fixture.h"

#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/world_event.h"
#include "vx_world/sources/global/world_event_spawner.h"

#include <memory>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::ChildProbe;

        // Type ids passed to addNode to choose the node under test.
        constexpr uint32_t UnlockIslandType = 0x9aa4397du;
        constexpr uint32_t StartWorldEventType = 0xc9ce73a1u;
        // Given to both the single spawner definition and the default config, so a config holding
        // any other id names an event the spawner does not know.
        constexpr uint32_t WorldEventCrc = 0xe7e71u;
        // Fixed clock value, so a started event's startTime equals WorldNow and its end time can
        // be checked exactly.
        constexpr uint32_t WorldNow = 1700000000u;
        constexpr EntityId WorldPlayer = 0u;

        // Ignores its argument so every clock read during a test returns the same time.
        uint32_t worldClock( void* ) { return WorldNow; }

        // Only slot 0 reports the rights field and every other slot reports none, so a test
        // changes the permission by writing rights.
        class WorldPlayerRights final : public UserRightsAccessor
        {
          public:
            uint8_t rights = UserRightsMask_CanModifyWorld;
            uint8_t getUserRights( uint16_t slot ) override { return slot == 0u ? rights : 0u; }
        };

        // Planet 0 with cluster 2 of islands 3, 4 and 5, and a world event spawner that knows one event.
        class WorldNodes : public test::NodeFixture
        {
          protected:
            // The layout is a chain of pointers into these members: layouts -> info -> handles ->
            // holder -> cluster -> nodes. They must stay unchanged while pPlanet uses them.
            IslandClusterNode nodes[ 3 ] = {};
            IslandCluster cluster = {};
            IslandClusterGenericResource holder = {};
            IslandClusterResourceHandle handles[ 1 ] = {};
            IslandPlanetInfo info = {};
            IslandPlanetInfo* layouts[ 1 ] = { &info };
            // TearDown calls destroy() on the record before the unique_ptr frees it.
            std::unique_ptr< PlanetRecord > pPlanet{ new PlanetRecord };
            WorldEvent definition = {};
            const WorldEvent* definitions[ 1 ] = { &definition };
            WorldEventSpawner* pSpawner = nullptr;
            WorldPlayerRights rights;
            // Filled with copies of travel events and their source names once listen is called,
            // but only when the event system dispatches.
            test::EventCopies< TravelEventData > travels;

            // Order matters: the layout is filled before init reads it, and the definition's id is
            // set before the spawner is created from it. The clock is replaced before any node can
            // read the time.
            void SetUp() override
            {
                test::NodeFixture::SetUp();
                for( uint32_t index = 0u; index < 3u; ++index )
                {
                    nodes[ index ].islandId = uint8_t( 3u + index );
                    nodes[ index ].islandTemplateId = IslandTemplateId_A;
                    nodes[ index ].islandName = "standard";
                }
                cluster.clusterId = 2u;
                cluster.islands = { nodes, 3u };
                cluster.standardIslandCount = 3u;
                holder.pData = &cluster;
                handles[ 0 ].pResource = &holder;
                info.planetId = 0u;
                info.defaultSelectionClusterId = 2u;
                info.defaultSelectionIslandId = 3u;
                info.clusterHandles = { handles, 1u };
                pPlanet->init( &allocator, ds::DynamicArray< IslandPlanetInfo* >{ layouts, 1u }, GameplayMode_Adventure );
                // ASSERT in SetUp stops the test before the spawner and context are set if the
                // planet cannot be created.
                ASSERT_TRUE( pPlanet->getPlanet()->create( 1u, 0u ) );
                definition.eventId = WorldEventCrc;
                pSpawner = WorldEventSpawner::create( &allocator, definitions, 1u, nullptr );
                ASSERT_NE( pSpawner, nullptr );
                pSpawner->clock = &worldClock;
                context.pPlanet = pPlanet.get();
                context.pWorldEventSpawner = pSpawner;
                context.pUserRightsAccessor = &rights;
                context.gameplayMode = GameplayMode_Adventure;
                listen( &travels );
            }
            // Undoes SetUp in reverse order, so the base fixture is torn down last.
            void TearDown() override
            {
                stopListening( &travels );
                WorldEventSpawner::destroy( &allocator, pSpawner );
                pPlanet->destroy();
                test::NodeFixture::TearDown();
            }

            template< typename Config >
            ImpactId startNode( uint32_t typeId, const Config& config, uint32_t alignment )
            {
                // Kept in builders, so it lives until the fixture is destroyed, after the impact
                // has run.
                ImpactBuilder* pBuilder = builders.emplace_back( new ImpactBuilder ).get();
                // Skips the config's leading bytes, 16 for an 8-byte alignment and 12 otherwise,
                // and hands the rest to addNode; for example, a 40-byte config at alignment 8
                // passes 24 bytes.
                const uint32_t offset = alignment == 8u ? 16u : 12u;
                const uint16_t node = pBuilder->addNode( 0u, typeId, reinterpret_cast< const uint8_t* >( &config ) + offset,
                                                         uint32_t( sizeof( Config ) - offset ), alignment );
                // The probe counts its own runs, so ChildProbe::runs shows whether the node let
                // its children execute.
                pBuilder->addNode( node, ChildProbe::TypeId );
                // The player is the impact's original spawner.
                ImpactId id = impactsystem::InvalidImpactId;
                // EXPECT rather than ASSERT: if starting fails the test continues and
                // InvalidImpactId is returned.
                EXPECT_TRUE( system.startImpact( &id, WorldPlayer, WorldPlayer, WorldPlayer, pBuilder->finish( 0x1760u, "world", false ),
                                                 impactsystem::InvalidImpactId, 0u, nullptr, 0u ) );
                return id;
            }
            ImpactId startEvent( const StartWorldEventImpactNodeConfig& config )
            {
                return startNode( StartWorldEventType, config, 8u );
            }
            // Looks up islands in cluster 2 only; tests allow null for an island that has no state
            // yet.
            IslandState* island( uint8_t islandId ) { return pPlanet->findIslandState( 2u, islandId ); }

            std::vector< std::unique_ptr< ImpactBuilder > > builders;
        };

        // A 1 h 30 min event at level 3: 3600 + 1800 = 5400 seconds.
        StartWorldEventImpactNodeConfig eventOnIsland( uint8_t islandId )
        {
            StartWorldEventImpactNodeConfig config = {};
            config.eventRef.worldEventCRC = WorldEventCrc;
            config.planetId = 0u;
            config.clusterId = 2u;
            config.islandId = islandId;
            config.durationHours = 1u;
            config.durationMinutes = 30u;
            config.islandLevel = 3.0f;
            return config;
        }
    }  // namespace

    TEST( WorldEventDurations, HoursMinutesAndSecondsAddUpAndStopAtTheClocksEnd )
    {
        // 1 h 30 min is 3600 + 30 * 60 = 5400 seconds after the start; 7 seconds from 10 ends at
        // 17.
        EXPECT_EQ( computeWorldEventEndTime( WorldNow, 1u, 30u, 0u ) - WorldNow, 5400u );
        EXPECT_EQ( computeWorldEventEndTime( 10u, 0u, 0u, 7u ), 17u );
        // 0xffffffff hours cannot fit, so the result is capped at the largest uint32_t.
        EXPECT_EQ( computeWorldEventEndTime( WorldNow, 0xffffffffu, 0u, 0u ), 0xffffffffu );
    }

    // An hour and a half from now on an island without an event: the event starts, the island is unlocked, the
    // player is sent there and the children run. Asked again, the event is running: the player is sent there and
    // the impact fails.
    TEST_F( WorldNodes, StartWorldEventStartsAnHourAndAHalfAndUnlocksTheIsland )
    {
        const StartWorldEventImpactNodeConfig config = eventOnIsland( 4u );
        EXPECT_EQ( run( startEvent( config ), ImpactDataArray{} ), ImpactExecutionState_Running );
        EXPECT_EQ( ChildProbe::runs, 1u );
        ASSERT_NE( island( 4u ), nullptr );
        const WorldEventStatusInfo& active = island( 4u )->activeEvent;
        EXPECT_EQ( active.eventId, WorldEventCrc );
        EXPECT_EQ( active.startTime, WorldNow );
        EXPECT_EQ( active.endTime - active.startTime, 5400u );
        EXPECT_EQ( active.eventLevel, 3.0f );
        EXPECT_TRUE( island( 4u )->isUnlocked );

        // The event is still active, so this run fails and the probe count stays at 1, yet a
        // second travel event is queued.
        EXPECT_EQ( run( startEvent( config ), ImpactDataArray{} ), ImpactExecutionState_Failed );
        EXPECT_EQ( ChildProbe::runs, 1u );
        // Travel events are only queued during runs and reach travels here, one per run.
        events.system.dispatchEvents();
        ASSERT_EQ( travels.events.size(), 2u );
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            EXPECT_EQ( travels.events[ index ].clusterId, 2u );
            EXPECT_EQ( travels.events[ index ].islandId, 4u );
            EXPECT_EQ( travels.events[ index ].triggeredPlayerId, WorldPlayer );
            EXPECT_EQ( travels.events[ index ].device, 3u );
            EXPECT_EQ( travels.sources[ index ], "start_worldevent_impact_node" );
        }
    }

    TEST_F( WorldNodes, StartWorldEventIsRefusedWithoutRightsOutsideAdventureOrUnderTheIslandFlag )
    {
        // Each case breaks a single condition that the default path from eventOnIsland meets.
        struct Case
        {
            const char* pName;
            uint8_t rights;
            uint32_t mode;
            uint32_t flags;
            uint32_t eventId;
            uint8_t planetId;
        };
        const Case cases[] = {
            { "no right", 0u, GameplayMode_Adventure, 0u, WorldEventCrc, 0u },
            { "creative", UserRightsMask_CanModifyWorld, GameplayMode_Creative, 0u, WorldEventCrc, 0u },
            { "workshop", UserRightsMask_CanModifyWorld, GameplayMode_Workshop, 0u, WorldEventCrc, 0u },
            { "flag 2", UserRightsMask_CanModifyWorld, GameplayMode_Adventure, IslandFlag_NoWorldProgress, WorldEventCrc, 0u },
            { "unknown event", UserRightsMask_CanModifyWorld, GameplayMode_Adventure, 0u, WorldEventCrc + 1u, 0u },
            { "other planet", UserRightsMask_CanModifyWorld, GameplayMode_Adventure, 0u, WorldEventCrc, 1u },
        };
        for( const Case& entry : cases )
        {
            // Every entry rewrites rights, mode and flags, so one case's setting never carries
            // into the next.
            rights.rights = entry.rights;
            context.gameplayMode = entry.mode;
            context.islandFlags = entry.flags;
            StartWorldEventImpactNodeConfig config = eventOnIsland( 5u );
            config.eventRef.worldEventCRC = entry.eventId;
            config.planetId = entry.planetId;
            EXPECT_EQ( run( startEvent( config ), ImpactDataArray{} ), ImpactExecutionState_Failed ) << entry.pName;
            // Island 5 may have no state at all; otherwise it must have no active event.
            EXPECT_TRUE( island( 5u ) == nullptr || !isWorldEventActive( island( 5u )->activeEvent ) ) << entry.pName;
        }
        // Checked after the loop: no refused case ran the children.
        EXPECT_EQ( ChildProbe::runs, 0u );
    }

    // An island that is locked is unlocked and the children run; an unlocked one only sends the player there.
    TEST_F( WorldNodes, UnlockIslandUnlocksOnceAndThenOnlySendsThePlayer )
    {
        UnlockIslandImpactNodeConfig config = {};
        config.planetId = 0u;
        config.clusterId = 2u;
        config.islandId = 5u;
        // Alignment 4 makes startNode skip 12 bytes of this config.
        EXPECT_EQ( run( startNode( UnlockIslandType, config, 4u ), ImpactDataArray{} ), ImpactExecutionState_Running );
        ASSERT_NE( island( 5u ), nullptr );
        EXPECT_TRUE( island( 5u )->isUnlocked );
        EXPECT_EQ( ChildProbe::runs, 1u );
        // Already unlocked: the run still reports Running, but the probe count stays at 1.
        EXPECT_EQ( run( startNode( UnlockIslandType, config, 4u ), ImpactDataArray{} ), ImpactExecutionState_Running );
        EXPECT_EQ( ChildProbe::runs, 1u );
        events.system.dispatchEvents();
        ASSERT_EQ( travels.events.size(), 2u );
        // Index 1 is the travel queued by the second, already-unlocked run.
        EXPECT_EQ( travels.sources[ 1 ], "unlock_island_impact_node" );

        // An island the layout does not have, the island flag, Creative: refused.
        config.islandId = 9u;
        // Island 9 is outside the layout's islands 3 to 5.
        EXPECT_EQ( run( startNode( UnlockIslandType, config, 4u ), ImpactDataArray{} ), ImpactExecutionState_Failed );
        config.islandId = 4u;
        context.islandFlags = IslandFlag_NoWorldProgress;
        EXPECT_EQ( run( startNode( UnlockIslandType, config, 4u ), ImpactDataArray{} ), ImpactExecutionState_Failed );
        context.islandFlags = 0u;
        context.gameplayMode = GameplayMode_Creative;
        EXPECT_EQ( run( startNode( UnlockIslandType, config, 4u ), ImpactDataArray{} ), ImpactExecutionState_Failed );
        // None of the three refused runs unlocked island 4.
        EXPECT_TRUE( island( 4u ) == nullptr || !island( 4u )->isUnlocked );
    }
}  // namespace quor
