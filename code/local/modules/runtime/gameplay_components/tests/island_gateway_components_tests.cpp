/*
 * Tests the landing pad, portal, unlock-island, pacify, environment requirement and discover
 * components. Records lays records of one type out as one storage chunk, so the batch update
 * functions can walk them through a ComponentUpdateRange. FakeIsland, FakeGateways, BoolStream and
 * Events stand in for the voxel island, the gateway callbacks, save streams and the event system,
 * recording what the components write, report and post. Each test runs create, then initialize,
 * then update ticks in that order, and checks sockets, island voxels, gateway reports, traces and
 * dispatched event payloads.
 */
#include "gameplay_components/sources/global/discover_component.h"
#include "gameplay_components/sources/global/environment_requirement_component.h"
#include "gameplay_components/sources/global/island_gateway_components.h"
#include "gameplay_components/sources/global/pacify_component.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quor
{
    namespace
    {
        // One tick of 1/30 s; the pacify and portal timers count down by this step.
        constexpr float Dt = 1.0f / 30.0f;
        const Quaternion Identity{ 0.0f, 0.0f, 0.0f, 1.0f };

        // Builds a direction or position with w = 0.
        Vector3 v( float x, float y, float z )
        {
            return Vector3{ x, y, z, 0.0f };
        }

        // Component records of one type laid out as one storage chunk.
        template< typename T, uint16_t Count >
        struct Records
        {
            alignas( 16 ) T items[ Count ] = {};
            ChunkHeader chunk = {};
            uint16_t used = 0u;

            Records()
            {
                chunk.pData = reinterpret_cast< uint8_t* >( items );
                chunk.slotCount = Count;
                for( T& item : items )
                {
                    item.header.entityId = InvalidEntityId;
                }
            }
            // Hands out the next slot in order and marks it active with the given entity id; used
            // counts the slots taken.
            T& add( EntityId id )
            {
                T& item = items[ used++ ];
                item.header.entityId = id;
                item.header.flags = ComponentFlag_Active;
                return item;
            }
            // The stride is sizeof( T ), so the range steps from record to record within items.
            ComponentUpdateRange range() { return ComponentUpdateRange{ &chunk, uint32_t( sizeof( T ) ) }; }
        };

        // The island as world blocking sees it: voxels written into empty cells only, destroys recorded.
        struct FakeIsland final : WorldBlockingIsland
        {
            test::ChunkFixture fixture;
            std::vector< std::pair< EntityId, bool > > destroyed;

            const ChunkHandler* getChunks() const override { return &fixture.chunks; }
            // Writes only into empty cells; a cell already filled keeps its block type.
            void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) override
            {
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                if( fixture.get( c.x, c.y, c.z ) == 0u )
                {
                    fixture.set( c.x, c.y, c.z, blockType );
                }
            }
            void removeVoxel( VoxelIndex index ) override
            {
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                fixture.set( c.x, c.y, c.z, 0u );
            }
            // Records each destroy with its loot flag and reports it as posted.
            bool postDestroyEvent( EntityId entityId, bool dropLoot ) override
            {
                destroyed.emplace_back( entityId, dropLoot );
                return true;
            }
            void postMarkAsDirtyForSave( EntityId ) override {}
            bool canAddVoxelAt( VoxelIndex, uint16_t ) override { return true; }
            uint8_t get( uint32_t x, uint32_t y, uint32_t z ) const { return fixture.get( x, y, z ); }
        };

        // Collects every player-spawn position and every island-unlock report in call order.
        struct FakeGateways final : IslandGateways
        {
            std::vector< Vector3 > spawns;
            struct Report
            {
                EntityId activator;
                uint8_t planet;
                uint8_t cluster;
                uint8_t island;
                bool already;
            };
            std::vector< Report > reports;

            void setPlayerSpawn( const Vector3& position, const Quaternion& ) override { spawns.push_back( position ); }
            void reportIslandUnlocked( EntityId activator, uint8_t planetId, uint8_t clusterId, uint8_t islandId,
                                       bool alreadyUnlocked ) override
            {
                reports.push_back( Report{ activator, planetId, clusterId, islandId, alreadyUnlocked } );
            }
        };

        // An island's events, delivered to a recorder of the types the components post.
        struct Events
        {
            test::EventSystemFixture fixture;
            // Listens only for these five event types; take<T> relies on this when it sizes
            // payloads.
            test::RecordingHandler recorder{ { DestroyEventData::SignatureCrc, SpawnEventData::SignatureCrc,
                                               GameplayEventData::SignatureCrc,
                                               ShowGameplayMessageEventData::SignatureCrc,
                                               MarkAsDirtyForSaveEventData::SignatureCrc } };
            std::vector< std::pair< uint32_t, std::vector< uint8_t > > > delivered;

            Events()
            {
                EXPECT_TRUE( registerIslandEventTypes( &fixture.system ) );
                fixture.system.addHandler( &recorder );
            }
            ~Events() { fixture.system.removeListener( &recorder ); }

            // Delivers what was posted; answers the payloads of the type.
            template< typename T >
            std::vector< T > take()
            {
                recorder.received.clear();
                fixture.system.dispatchEvents();
                for( const EventHeader* pEvent : recorder.received )
                {
                    const uint8_t* pData = static_cast< const uint8_t* >( pEvent->pData );
                    uint64_t size = 0u;
                    switch( pEvent->type )
                    {
                    case DestroyEventData::SignatureCrc: size = sizeof( DestroyEventData ); break;
                    case SpawnEventData::SignatureCrc: size = sizeof( SpawnEventData ); break;
                    case GameplayEventData::SignatureCrc: size = sizeof( GameplayEventData ); break;
                    case ShowGameplayMessageEventData::SignatureCrc: size = sizeof( ShowGameplayMessageEventData ); break;
                    // Any type other than the first four is sized as MarkAsDirtyForSaveEventData,
                    // the fifth type the recorder accepts.
                    default: size = sizeof( MarkAsDirtyForSaveEventData ); break;
                    }
                    delivered.emplace_back( pEvent->type, std::vector< uint8_t >( pData, pData + size ) );
                }
                std::vector< T > result;
                for( const auto& entry : delivered )
                {
                    if( entry.first == T::SignatureCrc )
                    {
                        T value{};
                        // Payloads are kept as raw bytes, so each one is copied back into a
                        // value-initialized T.
                        memcpy( &value, entry.second.data(), sizeof( T ) );
                        result.push_back( value );
                    }
                }
                delivered.clear();
                return result;
            }
        };

        // A blocking shape of one block type per list.
        struct Shape
        {
            std::vector< std::vector< Vector3 > > lists;
            std::vector< BlockEntry > entries;
            BlockingConfig config{};

            // Each (block type, voxel list) pair becomes one BlockEntry whose span points into the
            // list kept in lists; config.blockData then spans all entries.
            explicit Shape( std::vector< std::pair< uint8_t, std::vector< Vector3 > > > blocks )
            {
                lists.reserve( blocks.size() );
                for( auto& block : blocks )
                {
                    lists.push_back( std::move( block.second ) );
                    entries.push_back(
                        BlockEntry{ BlockTypeIds( block.first ), { lists.back().data(), uint32_t( lists.back().size() ) } } );
                }
                config.blockData = { entries.data(), uint32_t( entries.size() ) };
            }
        };

        // Pad shapes: 0 the inactive pad, 1 the active one with its landing markers (251), 2 what a replaced pad
        // leaves (nothing).
        struct PadShapes
        {
            Shape inactive{ { { uint8_t( 5 ), { v( 0, 0, 0 ) } } } };
            Shape active{ { { uint8_t( 5 ), { v( 0, 0, 0 ) } },
                            { uint8_t( 251 ), { v( -1, 1, -1 ), v( 1, 1, 1 ) } } } };
            Shape replaced{ {} };
            // The config order 0, 1, 2 is the order of blocking state indices that the pads'
            // connectorWorldBlockingState reads.
            std::vector< BlockingConfig > configs{ inactive.config, active.config, replaced.config };
            WorldBlockingInitData initData{};

            PadShapes() { initData.commonInitData.blockingConfigs = { configs.data(), uint32_t( configs.size() ) }; }
        };

        // Creates the blocking state from the init data, then initializes it on the island; the
        // test fails if initialization reports false.
        WorldBlockingComponentState makeBlocking( EntityId id, const Vector3& position, const WorldBlockingInitData* pData,
                                                  FakeIsland* pIsland )
        {
            WorldBlockingComponentState component{};
            component.header.entityId = id;
            component.header.flags = ComponentFlag_Active;
            component.position = position;
            component.orientation = Identity;
            WorldBlocking::create( &component, pData );
            EXPECT_TRUE( WorldBlocking::initialize( &component, pIsland ) );
            return component;
        }

        // Reads and writes one bool as a save document would.
        struct BoolStream final : SaveDataStream
        {
            BoolStream() : SaveDataStream( nullptr, nullptr ) {}
            std::map< std::string, bool > values;
            bool writeBool( const char* pName, bool value ) override
            {
                values[ pName ] = value;
                return true;
            }
            bool readBool( bool* pValue, const char* pName ) override
            {
                const auto found = values.find( pName );
                if( found == values.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
        };

        // Planet 0 with cluster 0 of islands 0 and 1, island 0 unlocked.
        struct PlanetFixture
        {
            test::RecordingAllocator allocator;
            IslandClusterNode nodes[ 2 ] = {};
            IslandCluster cluster = {};
            IslandClusterGenericResource holder = {};
            IslandClusterResourceHandle handle = {};
            IslandPlanetInfo info = {};
            IslandPlanetInfo* pInfo = &info;
            Planet planet;

            explicit PlanetFixture( GameplayMode mode = GameplayMode_Adventure )
            {
                for( uint8_t id = 0u; id < 2u; ++id )
                {
                    nodes[ id ].islandId = id;
                    nodes[ id ].islandName = "island";
                }
                cluster.clusterId = 0u;
                cluster.islands = { nodes, 2u };
                cluster.standardIslandCount = 2u;
                cluster.minIslandLevel = 1u;
                cluster.maxIslandLevel = 5u;
                holder.pData = &cluster;
                handle.pResource = &holder;
                info.planetId = 0u;
                info.defaultSelectionClusterId = 0u;
                info.defaultSelectionIslandId = 0u;
                info.clusterHandles = { &handle, 1u };
                planet.construct();
                planet.init( &allocator, ds::DynamicArray< IslandPlanetInfo* >{ &pInfo, 1u }, mode );
                EXPECT_TRUE( planet.create( 0u, 0u ) );
                planet.unlockIsland( 0u, 0u );
                (void)planet.getIslandState( 0u, 1u );
            }
            ~PlanetFixture() { planet.destroy(); }
        };
    }  // namespace

    // With activationTime 0, four ticks without input change nothing. The input tick only marks
    // the pad activating, and the following tick makes it active and moves the spawn.
    TEST( LandingPad, APadWithoutActivationTimeBecomesActiveOnTheTickAfterItsInputAndMovesTheSpawnPoint )
    {
        Events events;
        FakeGateways gateways;
        Records< ServerLandingPadComponent, 2 > pads;
        ServerLandingPadComponent::InitData config{};
        config.activationTime = 0.0f;
        ServerLandingPadComponent& pad = pads.add( 9u );
        ASSERT_EQ( createLandingPadComponent( &pad.header, &config, nullptr ), 0 );
        pad.slotPosition = v( 12.7f, 30.2f, 8.9f );
        pad.slotOrientation = Identity;
        ASSERT_EQ( initializeLandingPadComponent( &pad.header, nullptr, 0u ), 0 );
        uint8_t input = 0u;
        pad.connectorActivateLandingPad = { &input, nullptr };

        ComponentUpdateContext context;
        context.pEventSystem = &events.fixture.system;
        context.dt = Dt;
        context.pGateways = &gateways;
        // The recorder starts after initialization, so the trace counts below cover only the
        // update ticks.
        test::TraceRecorder traces;
        for( int tick = 0; tick < 4; ++tick )
        {
            updateLandingPadComponents( pads.range(), context );
        }
        EXPECT_EQ( pad.socketIsActive[ 0 ], 0u );
        input = 1u;
        updateLandingPadComponents( pads.range(), context );
        EXPECT_EQ( pad.socketIsActive[ 0 ], 0u );
        EXPECT_EQ( pad.socketIsActivating[ 0 ], 1u );
        updateLandingPadComponents( pads.range(), context );
        EXPECT_EQ( pad.socketIsActive[ 0 ], 1u );
        // Without a blocking shape the players land on the pad's voxel corner.
        ASSERT_EQ( gateways.spawns.size(), 1u );
        // The spawn is the slot position with its fractions dropped: (12.7, 30.2, 8.9) gives (12,
        // 30, 8).
        EXPECT_EQ( gateways.spawns[ 0 ].x, 12.0f );
        EXPECT_EQ( gateways.spawns[ 0 ].y, 30.0f );
        EXPECT_EQ( gateways.spawns[ 0 ].z, 8.0f );
        // An active pad is left alone.
        for( int tick = 0; tick < 3; ++tick )
        {
            updateLandingPadComponents( pads.range(), context );
        }
        EXPECT_EQ( gateways.spawns.size(), 1u );

        // Each inactive state is traced once, when the pad enters it, not on every tick.
        EXPECT_EQ( traces.count( "[ServerLandingPadComponent::update] LandingPad 9 is inactive.\n" ), 1u );
        EXPECT_EQ( traces.count( "[ServerLandingPadComponent::update] LandingPad 9 is inactive and activating.\n" ), 1u );
        EXPECT_EQ( traces.count( "[ServerLandingPadComponent::activateLandingPad] Landing pad 9 is now active.\n" ), 1u );
        // The new state is saved with the pad.
        EXPECT_EQ( events.take< MarkAsDirtyForSaveEventData >().size(), 1u );
    }

    // Pads 21 and 22 each read the active blocking config index of their own shape. Pad 21 starts
    // active, as if loaded; one input shared by both then makes pad 22 the active pad within two
    // ticks.
    TEST( LandingPad, ASecondPadReplacesTheFirstWithState2ItsVoxelsAndADestroyWithoutLoot )
    {
        Events events;
        FakeGateways gateways;
        FakeIsland island;
        PadShapes shapes;
        const Vector3 first = v( 20.5f, 10.0f, 20.5f );
        const Vector3 second = v( 40.5f, 10.0f, 40.5f );
        WorldBlockingComponentState blocking[ 2 ] = { makeBlocking( 21u, first, &shapes.initData, &island ),
                                                      makeBlocking( 22u, second, &shapes.initData, &island ) };
        const WorldBlockingComponents components =
            WorldBlockingComponents::fromSpan( WorldBlockingComponentSpan{ blocking, 2u } );

        const Vector3 rubble[] = { v( 0, 0, 0 ), v( 1, 0, 0 ) };
        const ServerLandingPadComponent::VoxelEntry entry{ 7u, { rubble, 2u } };
        ServerLandingPadComponent::InitData config{};
        config.destroyedLandingPadVoxels = { &entry, 1u };
        Records< ServerLandingPadComponent, 2 > pads;
        ServerLandingPadComponent& oldPad = pads.add( 21u );
        ServerLandingPadComponent& newPad = pads.add( 22u );
        uint8_t input = 0u;
        for( ServerLandingPadComponent* pPad : { &oldPad, &newPad } )
        {
            ASSERT_EQ( createLandingPadComponent( &pPad->header, &config, nullptr ), 0 );
            pPad->slotOrientation = Identity;
            // The pad reads its blocking shape's state through this connector, so the shape's
            // config index and the pad's sockets can be checked against each other.
            pPad->connectorWorldBlockingState = { &blocking[ pPad == &oldPad ? 0 : 1 ].activeBlockingConfigIndex, nullptr };
            pPad->connectorActivateLandingPad = { &input, nullptr };
        }
        oldPad.slotPosition = first;
        newPad.slotPosition = second;
        oldPad.socketIsActive[ 0 ] = 1u;  // as loaded
        // Puts pad 21's shape into the active config so that it matches the loaded socket.
        WorldBlocking::setBlockingState( &blocking[ 0 ], &island, LandingPadBlockingActive );

        ComponentUpdateContext context;
        context.pEventSystem = &events.fixture.system;
        context.dt = Dt;
        context.pGateways = &gateways;
        context.blocking = components;
        context.pBlockingIsland = &island;
        input = 1u;
        updateLandingPadComponents( pads.range(), context );
        updateLandingPadComponents( pads.range(), context );

        EXPECT_EQ( newPad.socketIsActive[ 0 ], 1u );
        EXPECT_EQ( oldPad.socketIsActive[ 0 ], 0u );
        EXPECT_EQ( blocking[ 1 ].activeBlockingConfigIndex, LandingPadBlockingActive );
        EXPECT_EQ( blocking[ 0 ].activeBlockingConfigIndex, LandingPadBlockingReplaced );
        // The old pad's voxels are stamped where it stood.
        EXPECT_EQ( island.get( 20, 10, 20 ), 7u );
        EXPECT_EQ( island.get( 21, 10, 20 ), 7u );
        const std::vector< DestroyEventData > destroys = events.take< DestroyEventData >();
        ASSERT_EQ( destroys.size(), 1u );
        EXPECT_EQ( destroys[ 0 ].entityId, 21u );
        EXPECT_FALSE( destroys[ 0 ].dropLoot );
        // The players land on the top face of the new pad's markers: x and z -1..2, y 1..2 above its voxel.
        ASSERT_EQ( gateways.spawns.size(), 1u );
        EXPECT_FLOAT_EQ( gateways.spawns[ 0 ].x, 40.5f );
        EXPECT_FLOAT_EQ( gateways.spawns[ 0 ].y, 12.0f );
        EXPECT_FLOAT_EQ( gateways.spawns[ 0 ].z, 40.5f );
    }

    TEST( LandingPad, TheLandingPointIsTheTopOfTheTurnedMarkerBoxOrTheVoxelCorner )
    {
        // Marker voxels of type 253 at (0,0,0) and (2,1,0) form a box x 0..3, y 0..2, z 0..1. The
        // test expects the type-5 voxel at (9,9,9) not to widen it.
        const Shape markers( { { uint8_t( 253 ), { v( 0, 0, 0 ), v( 2, 1, 0 ) } }, { uint8_t( 5 ), { v( 9, 9, 9 ) } } } );
        const Shape noMarkers( { { uint8_t( 5 ), { v( 0, 0, 0 ) } } } );
        const float half = std::sqrt( 0.5f );
        const Quaternion quarter{ 0.0f, half, 0.0f, half };  // +x to -z
        struct Case
        {
            const char* pName;
            const BlockingConfig* pConfig;
            Quaternion orientation;
            Vector3 expected;
        };
        // The corner for (3.9, -2.5, 7.2) is (3, -2, 7): fractions are dropped toward zero, so y
        // gives -2, not -3. Turned a quarter, voxel (2,1,0) moves to (0,1,-2), so the box spans z
        // -2..1 with its center at -0.5, and x 0..1 with its center at 0.5.
        const Case cases[] = {
            { "no configuration", nullptr, Identity, v( 3, -2, 7 ) },
            { "no markers", &noMarkers.config, Identity, v( 3, -2, 7 ) },
            { "markers", &markers.config, Identity, v( 3 + 1.5f, -2 + 2, 7 + 0.5f ) },
            { "turned markers", &markers.config, quarter, v( 3 + 0.5f, -2 + 2, 7 - 0.5f ) },
        };
        for( const Case& c : cases )
        {
            const Vector3 point = computeLandingPoint( v( 3.9f, -2.5f, 7.2f ), c.orientation, c.pConfig );
            EXPECT_NEAR( point.x, c.expected.x, 1e-5f ) << c.pName;
            EXPECT_NEAR( point.y, c.expected.y, 1e-5f ) << c.pName;
            EXPECT_NEAR( point.z, c.expected.z, 1e-5f ) << c.pName;
        }
    }

    TEST( LandingPad, TheActiveStateIsSavedAndALoadIsTracedAsInfoOrAsAnErrorWhenItFails )
    {
        ServerLandingPadComponent pad{};
        pad.header.entityId = 4u;
        ASSERT_EQ( createLandingPadComponent( &pad.header, nullptr, nullptr ), 0 );
        pad.socketIsActive[ 0 ] = 1u;
        BoolStream stream;
        // The active socket is written under the name "isActive".
        saveLandingPadComponent( &pad.header, &stream, nullptr );
        EXPECT_EQ( stream.values[ "isActive" ], true );

        test::TraceRecorder traces;
        ServerLandingPadComponent loaded{};
        loaded.header.entityId = 4u;
        ASSERT_EQ( createLandingPadComponent( &loaded.header, nullptr, nullptr ), 0 );
        // Both loads read the same stored value, yet only one trace with the load prefix is
        // expected across the two calls.
        loadLandingPadComponent( &loaded.header, &stream, nullptr, 0u );
        loadLandingPadComponent( &loaded.header, &stream, nullptr, 1u );
        EXPECT_EQ( loaded.socketIsActive[ 0 ], 1u );
        EXPECT_TRUE( traces.contains( TraceLevel_Info, "[ServerLandingPadComponent::load] Landing pad 4 is now active.\n" ) );
        EXPECT_EQ( traces.withPrefix( "[ServerLandingPadComponent::load]" ).size(), 1u );

        // Reading from a stream without "isActive" fails, which leaves the pad inactive and traces
        // an error.
        BoolStream empty;
        loadLandingPadComponent( &loaded.header, &empty, nullptr, 0u );
        EXPECT_EQ( loaded.socketIsActive[ 0 ], 0u );
        EXPECT_TRUE( traces.contains( TraceLevel_Error, "[ServerLandingPadComponent::load] Activation state of landing "
                                                        "pad 4 couldn't be loaded.\n" ) );
    }

    // Island 1 starts locked. One input tick starts activation, unlocks the island, reports to the
    // gateways and posts one gameplay event. Once the 0.1 s activation time has run out, the
    // portal is destroyed without loot and its activated template is spawned.
    TEST( Portal, ActivatingUnlocksTheTargetShowsTheMessageAndThenTurnsIntoItsActivatedForm )
    {
        PlanetFixture world;
        ASSERT_NE( world.planet.findIslandState( 0u, 1u ), nullptr );
        ASSERT_FALSE( world.planet.findIslandState( 0u, 1u )->isUnlocked );
        Events events;
        FakeGateways gateways;
        IslandComponentContext island;
        island.pPlanet = &world.planet;
        ServerPortalComponent::InitData config{};
        config.activatedPortalTemplateCRC = 0xabcu;
        config.activationTime = 0.1f;
        Records< ServerPortalComponent, 2 > portals;
        ServerPortalComponent& portal = portals.add( 30u );
        ASSERT_EQ( createPortalComponent( &portal.header, &config, nullptr ), 0 );
        portal.slotPosition = v( 5, 6, 7 );
        portal.slotOrientation = Identity;
        portal.slotIslandId[ 0 ] = 1u;
        ASSERT_EQ( initializePortalComponent( &portal.header, &island, 0u ), 0 );
        uint8_t input = 0u;
        const EntityId activater = 2u;
        portal.connectorActivatePortal = { &input, nullptr };
        portal.connectorActivaterId = { &activater, nullptr };

        ComponentUpdateContext context;
        context.pEventSystem = &events.fixture.system;
        context.dt = Dt;
        context.pGateways = &gateways;
        context.pPlanet = &world.planet;
        context.island = IslandReference{ 0u, 0u, 0u, 0u };
        updatePortalComponents( portals.range(), context );
        EXPECT_EQ( portal.socketIsActivating[ 0 ], 0u );
        input = 1u;
        updatePortalComponents( portals.range(), context );
        EXPECT_EQ( portal.socketIsActivating[ 0 ], 1u );
        EXPECT_TRUE( world.planet.findIslandState( 0u, 1u )->isUnlocked );
        ASSERT_EQ( gateways.reports.size(), 1u );
        EXPECT_EQ( gateways.reports[ 0 ].activator, activater );
        EXPECT_EQ( gateways.reports[ 0 ].island, 1u );
        EXPECT_FALSE( gateways.reports[ 0 ].already );
        const std::vector< GameplayEventData > gameplay = events.take< GameplayEventData >();
        ASSERT_EQ( gameplay.size(), 1u );
        EXPECT_EQ( gameplay[ 0 ].type, PortalActivatedGameplayEvent );
        EXPECT_EQ( gameplay[ 0 ].sourceEntityId, activater );
        EXPECT_EQ( gameplay[ 0 ].targetEntityId, 30u );
        EXPECT_EQ( gameplay[ 0 ].zOrder, 0xffffffffu );
        (void)events.take< GameplayEventData >();

        // Four ticks of 1/30 s run 0.1 s down; then the portal is replaced.
        input = 0u;
        for( int tick = 0; tick < 3; ++tick )
        {
            updatePortalComponents( portals.range(), context );
        }
        // The first three countdown ticks post no destroy.
        EXPECT_TRUE( events.take< DestroyEventData >().empty() );
        updatePortalComponents( portals.range(), context );
        updatePortalComponents( portals.range(), context );
        // Dispatches directly and reads the recorder itself, because take<T> keeps only one type,
        // while both spawns and destroys from this dispatch are needed.
        events.fixture.system.dispatchEvents();
        std::vector< SpawnEventData > spawns;
        std::vector< DestroyEventData > destroys;
        for( const EventHeader* pEvent : events.recorder.received )
        {
            if( pEvent->type == SpawnEventData::SignatureCrc )
            {
                spawns.push_back( *static_cast< const SpawnEventData* >( pEvent->pData ) );
            }
            if( pEvent->type == DestroyEventData::SignatureCrc )
            {
                destroys.push_back( *static_cast< const DestroyEventData* >( pEvent->pData ) );
            }
        }
        ASSERT_FALSE( spawns.empty() );
        ASSERT_FALSE( destroys.empty() );
        EXPECT_EQ( destroys[ 0 ].entityId, 30u );
        EXPECT_FALSE( destroys[ 0 ].dropLoot );
        EXPECT_EQ( spawns[ 0 ].entityTemplate, 0xabcu );
        EXPECT_EQ( spawns[ 0 ].islandId, 1u );
        EXPECT_EQ( spawns[ 0 ].spawner, InvalidEntityId );
        EXPECT_EQ( spawns[ 0 ].affiliation, 0xffffffffu );
        EXPECT_EQ( spawns[ 0 ].position.z, 7.0f );
    }

    // The target island is unlocked first, so the input tick activates at once. The report carries
    // already = true, and the dispatch holds one gameplay event and no message.
    TEST( Portal, APortalToAnUnlockedIslandActivatesAtOnceAndReportsAlreadyUnlockedWithoutAMessage )
    {
        PlanetFixture world;
        world.planet.unlockIsland( 0u, 1u );
        Events events;
        FakeGateways gateways;
        IslandComponentContext island;
        island.pPlanet = &world.planet;
        Records< ServerPortalComponent, 2 > portals;
        ServerPortalComponent& portal = portals.add( 31u );
        ASSERT_EQ( createPortalComponent( &portal.header, nullptr, nullptr ), 0 );
        portal.slotOrientation = Identity;
        portal.slotIslandId[ 0 ] = 1u;
        ASSERT_EQ( initializePortalComponent( &portal.header, &island, 0u ), 0 );
        uint8_t input = 1u;
        const EntityId activater = 1u;
        portal.connectorActivatePortal = { &input, nullptr };
        portal.connectorActivaterId = { &activater, nullptr };
        ComponentUpdateContext context;
        context.pEventSystem = &events.fixture.system;
        context.dt = Dt;
        context.pGateways = &gateways;
        context.pPlanet = &world.planet;
        updatePortalComponents( portals.range(), context );
        EXPECT_EQ( portal.socketIsActivating[ 0 ], 1u );
        ASSERT_EQ( gateways.reports.size(), 1u );
        EXPECT_TRUE( gateways.reports[ 0 ].already );
        events.fixture.system.dispatchEvents();
        uint32_t messages = 0u;
        uint32_t gameplay = 0u;
        for( const EventHeader* pEvent : events.recorder.received )
        {
            messages += pEvent->type == ShowGameplayMessageEventData::SignatureCrc ? 1u : 0u;
            gameplay += pEvent->type == GameplayEventData::SignatureCrc ? 1u : 0u;
        }
        EXPECT_EQ( messages, 0u );
        EXPECT_EQ( gameplay, 1u );

        // A portal to an island the planet does not have is refused.
        ServerPortalComponent lost{};
        ASSERT_EQ( createPortalComponent( &lost.header, nullptr, nullptr ), 0 );
        lost.slotIslandId[ 0 ] = 9u;
        // Island 9 is not on the planet, so initialization returns 1, with or without an island
        // context.
        EXPECT_EQ( initializePortalComponent( &lost.header, &island, 0u ), 1 );
        EXPECT_EQ( initializePortalComponent( &lost.header, nullptr, 0u ), 1 );
    }

    // The fixture is built in adventure mode, and the mode is then overwritten on the planet so
    // that each case tests unlockIslandOfComponent alone.
    TEST( UnlockIsland, OnlyAdventureUnlocks )
    {
        const struct
        {
            GameplayMode mode;
            bool unlocks;
        } cases[] = { { GameplayMode_Adventure, true }, { GameplayMode_Creative, false }, { GameplayMode_Workshop, false } };
        for( const auto& c : cases )
        {
            PlanetFixture world;
            world.planet.gameplayMode = c.mode;
            ServerUnlockIslandComponent component{};
            component.slotIslandId[ 0 ] = 1u;
            unlockIslandOfComponent( &component, &world.planet );
            EXPECT_EQ( world.planet.findIslandState( 0u, 1u )->isUnlocked, c.unlocks ) << int( c.mode );
        }
    }

    TEST( Pacify, WithoutInputAndTimeItStartsActivatedWithTwoSecondsItActivatesTwoSecondsAfterItsFirstUpdate )
    {
        Events events;
        IslandComponentContext island;
        island.pEventSystem = &events.fixture.system;
        // The second value is the activation time: 0 for the first pacifier and 2 s for the
        // second.
        ServerPacifyComponent::InitData instant{ {}, 0.0f, 5.0f };
        ServerPacifyComponent::InitData slow{ {}, 2.0f, 5.0f };
        Records< ServerPacifyComponent, 2 > pacifiers;
        ServerPacifyComponent& first = pacifiers.add( 40u );
        ServerPacifyComponent& second = pacifiers.add( 41u );
        ASSERT_EQ( createPacifyComponent( &first.header, &instant, nullptr ), 0 );
        ASSERT_EQ( createPacifyComponent( &second.header, &slow, nullptr ), 0 );
        first.slotOrientation = second.slotOrientation = Identity;
        ASSERT_EQ( initializePacifyComponent( &first.header, &island, 0u ), 0 );
        ASSERT_EQ( initializePacifyComponent( &second.header, &island, 0u ), 0 );
        // With no activation time, the first pacifier is already activated after initialization,
        // before any update.
        EXPECT_EQ( first.socketIsActivated[ 0 ], 1u );
        EXPECT_EQ( second.socketIsActivated[ 0 ], 0u );

        ComponentUpdateContext context;
        context.pEventSystem = &events.fixture.system;
        context.dt = Dt;
        int ticks = 0;
        // The loop stops when the slow pacifier activates or after 200 ticks, so a pacifier that
        // never activates fails the range check below instead of hanging.
        while( second.socketIsActivated[ 0 ] == 0u && ticks < 200 )
        {
            updatePacifyComponents( pacifiers.range(), context );
            ++ticks;
        }
        // The first update starts the timer; about 60 ticks run it down (the float steps leave a rest); the next
        // one activates.
        EXPECT_GE( ticks, 61 );
        EXPECT_LE( ticks, 63 );
        const std::vector< ShowGameplayMessageEventData > messages = events.take< ShowGameplayMessageEventData >();
        ASSERT_EQ( messages.size(), 1u );
        EXPECT_EQ( messages[ 0 ].messageType, PacifyActivatedMessageType );
        EXPECT_EQ( messages[ 0 ].playerEntityId, InvalidEntityId );

        // Mining an activated pacifier out announces the end; other results and other entities do not.
        MiningEventData mined{};
        mined.minedEntityId = 41u;
        // Three mining results for the activated pacifier 41 and one event for entity 99. The test
        // expects exactly two end messages out of the four events.
        for( const uint32_t result : { uint32_t( MiningResult_Updated ), uint32_t( MiningResult_Mined ),
                                       uint32_t( MiningResult_Destroyed ) } )
        {
            mined.result = result;
            ASSERT_TRUE( events.fixture.post( mined ) );
        }
        mined.minedEntityId = 99u;
        ASSERT_TRUE( events.fixture.post( mined ) );
        // The pacifiers post their messages while the mining events are delivered; the same dispatch delivers them.
        const std::vector< ShowGameplayMessageEventData > ends = events.take< ShowGameplayMessageEventData >();
        ASSERT_EQ( ends.size(), 2u );
        EXPECT_EQ( ends[ 0 ].messageType, PacifyDeactivatedMessageType );

        BoolStream stream;
        savePacifyComponent( &second.header, &stream, nullptr );
        // The pacifier still saves as activated after the mining events.
        EXPECT_TRUE( stream.values[ "isActivated" ] );
        shutdownPacifyComponent( &first.header, nullptr );
        shutdownPacifyComponent( &second.header, nullptr );
    }

    namespace
    {
        // Item 100 and item 200 have fixed forms, and any other item is unknown. Only item 100
        // with template 0x1234 counts as a prop of its item.
        struct FakeItems final : EnvironmentRequirementItems
        {
            bool describeItem( uint32_t itemId, RequiredItemForm* pForm ) override
            {
                if( itemId == 100u )
                {
                    *pForm = RequiredItemForm{ true, false, 0u };
                    return true;
                }
                if( itemId == 200u )
                {
                    *pForm = RequiredItemForm{ false, true, 9u };
                    return true;
                }
                return false;
            }
            bool isPropOfItem( uint32_t itemId, uint32_t templateCrc ) override
            {
                return itemId == 100u && templateCrc == 0x1234u;
            }
        };

        // A component holding one requirement entry of one item and its cell offsets, placed at
        // (10, 10, 10), created and initialized in the constructor and shut down in the
        // destructor.
        struct Requirement
        {
            std::vector< Vector3 > cells;
            ServerEnvironmentRequirementComponent::ServerEnvironmentRequirementEntry entry{};
            ServerEnvironmentRequirementComponent::InitData config{};
            Records< ServerEnvironmentRequirementComponent, 1 > records;
            test::RecordingAllocator allocator;
            ComponentContext base{ nullptr, nullptr, &allocator };

            Requirement( uint32_t item, std::vector< Vector3 > coordinates ) : cells( std::move( coordinates ) )
            {
                entry.itemId = item;
                // The span points into cells, which is set in the initializer list before the
                // constructor body builds the entry.
                entry.coordinates = { cells.data(), uint32_t( cells.size() ) };
                config.requirementEntries = { &entry, 1u };
                ServerEnvironmentRequirementComponent& component = records.add( 50u );
                EXPECT_EQ( createEnvironmentRequirementComponent( &component.header, &config, nullptr ), 0 );
                component.slotPosition = v( 10, 10, 10 );
                component.slotOrientation = Identity;
                EXPECT_EQ( initializeEnvironmentRequirementComponent( &component.header, &base, 0u ), 0 );
            }
            ~Requirement() { shutdownEnvironmentRequirementComponent( &records.items[ 0 ].header, nullptr ); }
            ServerEnvironmentRequirementComponent& component() { return records.items[ 0 ]; }
        };
    }  // namespace

    TEST( EnvironmentRequirement, EmptyCellsAreMetOnlyWhileEmptyAndUnknownItemsNever )
    {
        Events events;
        FakeIsland island;
        FakeItems items;
        ComponentUpdateContext context;
        context.pEventSystem = &events.fixture.system;
        context.pBlockingIsland = &island;
        context.pRequirementItems = &items;

        // The offsets (1,0,0) and (2,0,0) are cells (11,10,10) and (12,10,10). Filling (12,10,10)
        // leaves cell 0 fulfilled and cell 1 not, so the requirement as a whole is unmet.
        Requirement empty( 0u, { v( 1, 0, 0 ), v( 2, 0, 0 ) } );
        island.fixture.set( 12, 10, 10, 3u );
        updateEnvironmentRequirement( &empty.component(), context );
        EXPECT_EQ( empty.component().socketAreRequirementsMet[ 0 ], 0u );
        EXPECT_EQ( empty.component().pFulfilled[ 0 ], 1u );
        EXPECT_EQ( empty.component().pFulfilled[ 1 ], 0u );
        island.fixture.set( 12, 10, 10, 0u );
        updateEnvironmentRequirement( &empty.component(), context );
        EXPECT_EQ( empty.component().socketAreRequirementsMet[ 0 ], 1u );
        const std::vector< GameplayEventData > met = events.take< GameplayEventData >();
        ASSERT_EQ( met.size(), 1u );
        EXPECT_EQ( met[ 0 ].type, RequirementsMetGameplayEvent );
        EXPECT_EQ( met[ 0 ].sourceEntityId, 50u );
        // Once met it stays met (not saved, not tested again).
        island.fixture.set( 12, 10, 10, 3u );
        updateEnvironmentRequirement( &empty.component(), context );
        EXPECT_EQ( empty.component().socketAreRequirementsMet[ 0 ], 1u );
        EXPECT_TRUE( events.take< GameplayEventData >().empty() );

        // Item 77 is not described by FakeItems, so its requirement stays unmet.
        Requirement unknown( 77u, { v( 3, 0, 0 ) } );
        updateEnvironmentRequirement( &unknown.component(), context );
        EXPECT_EQ( unknown.component().socketAreRequirementsMet[ 0 ], 0u );

        // A block item is met by its voxel type; a switched-off requirement is not tested.
        Requirement block( 200u, { v( 0, 1, 0 ) } );
        // The offset (0,1,0) points at cell (10,11,10), which gets voxel type 9.
        island.fixture.set( 10, 11, 10, 9u );
        uint8_t active = 0u;
        // While this connector reads 0, the block requirement stays unmet even though the voxel
        // matches.
        block.component().connectorIsActive = { &active, nullptr };
        updateEnvironmentRequirement( &block.component(), context );
        EXPECT_EQ( block.component().socketAreRequirementsMet[ 0 ], 0u );
        active = 1u;
        updateEnvironmentRequirement( &block.component(), context );
        EXPECT_EQ( block.component().socketAreRequirementsMet[ 0 ], 1u );
        // A voxel match leaves no fulfilling entity, so socketFulfillerId stays invalid.
        EXPECT_EQ( block.component().socketFulfillerId, InvalidEntityId );
    }

    TEST( Discover, SamplePointsSpanBoxesOfThreeOrMoreAndAWallHidesTheEntityFromPlayersBehindIt )
    {
        Vector3 points[ 27 ];
        // A 2-cube gives one point at its center, 1. A span of 4 gives three points per axis, so
        // 4x2x4 gives 3x1x3 = 9 points and 4x4x4 gives 27, the last at z 3.5.
        EXPECT_EQ( computeDiscoverSamplePoints( v( 0, 0, 0 ), v( 2, 2, 2 ), points ), 1u );
        EXPECT_FLOAT_EQ( points[ 0 ].x, 1.0f );
        EXPECT_EQ( computeDiscoverSamplePoints( v( 0, 0, 0 ), v( 4, 2, 4 ), points ), 9u );
        EXPECT_EQ( computeDiscoverSamplePoints( v( 0, 0, 0 ), v( 4, 4, 4 ), points ), 27u );
        EXPECT_FLOAT_EQ( points[ 26 ].z, 3.5f );

        Events events;
        FakeIsland island;
        // A wall at x 15 between the player (x 10) and the entity (x 20), its top at y 12.
        for( uint32_t y = 0u; y < 13u; ++y )
        {
            for( uint32_t z = 5u; z < 16u; ++z )
            {
                island.fixture.set( 15, y, z, 1u );
            }
        }
        ComponentUpdateContext context;
        context.pEventSystem = &events.fixture.system;
        context.pBlockingIsland = &island;
        DiscoverComponent::InitData config{ {}, false };
        DiscoverComponent entity{};
        entity.header.entityId = 60u;
        ASSERT_EQ( createDiscoverComponent( &entity.header, &config, nullptr ), 0 );
        EXPECT_EQ( entity.socketIsDiscovered[ 0 ], 0u );
        Vector3 entityPosition = v( 20.5f, 10.5f, 10.5f );
        entity.connectorPosition = { &entityPosition, nullptr };
        const Vector3 behindTheWall = v( 10.5f, 9.0f, 10.5f );
        // The test expects no discovery from this point either: 15.5 units along z from the
        // entity, with nothing in between.
        const Vector3 tooFar = v( 20.5f, 10.5f, 26.0f );
        const Vector3 players[] = { behindTheWall, tooFar };
        updateDiscover( &entity, context, players, 2u );
        EXPECT_EQ( entity.socketIsDiscovered[ 0 ], 0u );
        // Seen over the wall's top.
        const Vector3 raised = v( 10.5f, 16.0f, 10.5f );
        updateDiscover( &entity, context, &raised, 1u );
        EXPECT_EQ( entity.socketIsDiscovered[ 0 ], 1u );
        const std::vector< GameplayEventData > seen = events.take< GameplayEventData >();
        ASSERT_EQ( seen.size(), 1u );
        EXPECT_EQ( seen[ 0 ].type, DiscoveredGameplayEvent );
        EXPECT_EQ( seen[ 0 ].sourceEntityId, 60u );

        // With the flag set, the component is discovered at creation, without any update.
        DiscoverComponent::InitData automatic{ {}, true };
        DiscoverComponent known{};
        ASSERT_EQ( createDiscoverComponent( &known.header, &automatic, nullptr ), 0 );
        EXPECT_EQ( known.socketIsDiscovered[ 0 ], 1u );
    }
}  // namespace quor
