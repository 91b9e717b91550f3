/*
 * Tests the logic components against a catalogue test world: squared-distance player triggers,
 * quest-state triggers, island metadata masks, day-time sockets, history recording, create
 * callbacks that keep their configuration, marker configs, and world-blocking shapes written into
 * island voxels, saved and restored. Entities come from catalogue templates. Each test points
 * component connectors at its own local variables, builds a ComponentUpdateContext from the world,
 * runs the update pass over world.range(TypeCrc), and then reads the output sockets. Fakes for
 * quest state, island voxels and save streams record the calls made to them, so the tests can
 * check what a component asked for or wrote.
 */
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"

#include "component_core/sources/global/component_member.h"
#include "gameplay_components/sources/global/logic_components.h"
#include "replication/sources/global/history_buffer.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // A player whose Position connector points at a position of the test's.
        struct PlacedPlayer
        {
            // The player's Position connector points into this struct, so a PlacedPlayer must stay
            // at its address while updates run.
            Vector3 position;
        };

        EntityId addPlayer( test::CatalogueWorld& world, PlacedPlayer* pPlayer )
        {
            const EntityId id = world.add( test::CataloguePlayerTemplate );
            world.component< ServerPlayerControlComponent >( id )->connectorPosition = { &pPlayer->position, nullptr };
            return id;
        }

        // Answers only for knownQuest, returning the current state; any other quest id fails the
        // lookup.
        class FakeQuests final : public QuestStateSource
        {
          public:
            bool getQuestState( quest::ContextId context, uint32_t questId, uint32_t* pState ) override
            {
                // The context is recorded before the quest check, so refused lookups are recorded
                // as well.
                asked.push_back( context );
                if( questId != knownQuest )
                {
                    return false;
                }
                *pState = state;
                return true;
            }
            uint32_t knownQuest = 0x51u;
            uint32_t state = 0u;
            std::vector< quest::ContextId > asked;
        };
    }  // namespace

    TEST( SqrTrigger, APlayerCountsOnlyStrictlyInsideTheSquaredDistance )
    {
        // The configured 4 is a squared distance already: 2 units away is on the edge and does not count.
        const struct
        {
            float playerX;
            bool active;
        } cases[] = { { 1.9f, true }, { 2.0f, false }, { -1.5f, true }, { 2.1f, false }, { 0.0f, true } };
        for( const auto& c : cases )
        {
            // A fresh world per case, so players from earlier cases never count.
            test::CatalogueWorld world;
            PlacedPlayer player{ Vector3{ c.playerX, 0.0f, 0.0f, 0.0f } };
            addPlayer( world, &player );
            Vector3 triggerPosition{ 0.0f, 0.0f, 0.0f, 0.0f };
            const EntityId trigger = world.add( test::CatalogueTriggerTemplate );
            SqrTriggerComponent* pTrigger = world.component< SqrTriggerComponent >( trigger );
            // The template's init data is the world's sqrConfig, which holds the squared distance
            // 4.
            ASSERT_EQ( pTrigger->pInitData, &world.sqrConfig );
            pTrigger->connectorPosition = { &triggerPosition, nullptr };
            // Setting the socket to 1 first shows that the pass clears it for the far cases,
            // rather than leaving it alone.
            pTrigger->socketActive[ 0 ] = 1u;
            updateSqrTriggerComponents( world.range( SqrTriggerComponent::TypeCrc ), world.context() );
            EXPECT_EQ( pTrigger->socketActive[ 0 ], c.active ? 1u : 0u ) << c.playerX;
        }
    }

    TEST( SqrTrigger, ClearsWhenThePlayerLeavesAndSkipsTriggersThatAreNotLive )
    {
        test::CatalogueWorld world;
        PlacedPlayer player{ Vector3{ 0.5f, 0.0f, 0.0f, 0.0f } };
        addPlayer( world, &player );
        Vector3 triggerPosition{ 0.0f, 0.0f, 0.0f, 0.0f };
        const EntityId live = world.add( test::CatalogueTriggerTemplate );
        const EntityId unbound = world.add( test::CatalogueTriggerTemplate );
        // Created but not initialized: its live bit is clear, and no pass may touch it.
        const EntityId notLive = world.add( test::CatalogueTriggerTemplate, false );
        SqrTriggerComponent* pLive = world.component< SqrTriggerComponent >( live );
        SqrTriggerComponent* pUnbound = world.component< SqrTriggerComponent >( unbound );
        SqrTriggerComponent* pNotLive = world.component< SqrTriggerComponent >( notLive );
        // ComponentFlag_Active is the live bit, which is clear for the uninitialized trigger.
        ASSERT_EQ( pNotLive->header.flags & ComponentFlag_Active, 0u );
        pLive->connectorPosition = { &triggerPosition, nullptr };
        pNotLive->connectorPosition = { &triggerPosition, nullptr };
        // 7 is a sentinel that only a pass touching this component could change.
        pNotLive->socketActive[ 0 ] = 7u;
        // The unbound trigger has no position connector; setting its socket to 1 first shows that
        // the pass writes 0 to it.
        pUnbound->socketActive[ 0 ] = 1u;

        const ComponentUpdateRange range = world.range( SqrTriggerComponent::TypeCrc );
        updateSqrTriggerComponents( range, world.context() );
        EXPECT_EQ( pLive->socketActive[ 0 ], 1u );
        EXPECT_EQ( pUnbound->socketActive[ 0 ], 0u );  // no position: never near a player
        EXPECT_EQ( pNotLive->socketActive[ 0 ], 7u );

        // 5² = 25 is far above 4, so the live trigger clears.
        player.position.x = 5.0f;
        updateSqrTriggerComponents( range, world.context() );
        EXPECT_EQ( pLive->socketActive[ 0 ], 0u );
        EXPECT_EQ( pNotLive->socketActive[ 0 ], 7u );
    }

    TEST( SqrTrigger, EveryPlayerCountsAlsoPastTheFirstSixteen )
    {
        test::CatalogueWorld world;
        // The vector is sized once and never resized, so the pointers handed to addPlayer stay
        // valid. At x = 100, the squared distance 10000 keeps every player out.
        std::vector< PlacedPlayer > players( 20u, PlacedPlayer{ Vector3{ 100.0f, 0.0f, 0.0f, 0.0f } } );
        for( PlacedPlayer& player : players )
        {
            addPlayer( world, &player );
        }
        Vector3 triggerPosition{ 0.0f, 0.0f, 0.0f, 0.0f };
        const EntityId trigger = world.add( test::CatalogueTriggerTemplate );
        SqrTriggerComponent* pTrigger = world.component< SqrTriggerComponent >( trigger );
        pTrigger->connectorPosition = { &triggerPosition, nullptr };
        const ComponentUpdateRange range = world.range( SqrTriggerComponent::TypeCrc );
        // Indices 15 and 16 sit on either side of sixteen players, and 19 is the last; moving one
        // player to x = 1 (squared distance 1) must set the socket, and moving it back must clear
        // it.
        for( size_t near : { size_t( 0u ), size_t( 15u ), size_t( 16u ), size_t( 19u ) } )
        {
            players[ near ].position.x = 1.0f;
            updateSqrTriggerComponents( range, world.context() );
            EXPECT_EQ( pTrigger->socketActive[ 0 ], 1u ) << near;
            players[ near ].position.x = 100.0f;
            updateSqrTriggerComponents( range, world.context() );
            EXPECT_EQ( pTrigger->socketActive[ 0 ], 0u ) << near;
        }
    }

    TEST( QuestTrigger, TriggersInTheAwaitedStateOfTheIslandContextAndStaysTriggered )
    {
        test::CatalogueWorld world;
        const EntityId id = world.add( test::CatalogueQuestTriggerTemplate );
        ServerQuestTriggerComponent* pTrigger = world.component< ServerQuestTriggerComponent >( id );
        FakeQuests quests;
        ComponentUpdateContext context = world.context();
        context.pQuests = &quests;
        // The four island fields come back in userData as one byte each, the first in the highest
        // byte: 0, 1, 2, 3 become 0x00010203.
        context.island = IslandReference{ 0u, 1u, 2u, 3u };
        const ComponentUpdateRange range = world.range( ServerQuestTriggerComponent::TypeCrc );

        const struct
        {
            uint32_t state;
            uint8_t triggered;
        } steps[] = { { 1u, 0u }, { 3u, 1u }, { 4u, 1u }, { 0u, 1u } };
        for( const auto& step : steps )
        {
            quests.state = step.state;
            updateQuestTriggerComponents( range, context );
            EXPECT_EQ( pTrigger->socketTriggered[ 0 ], step.triggered ) << step.state;
        }
        ASSERT_FALSE( quests.asked.empty() );
        EXPECT_EQ( quests.asked[ 0 ].location, uint32_t( QuestStateLocation_Island ) );
        EXPECT_EQ( quests.asked[ 0 ].userData, 0x00010203u );

        // A quest the quest system does not know never triggers.
        const EntityId other = world.add( test::CatalogueQuestTriggerTemplate );
        // With knownQuest changed, the lookup fails for the new trigger, and its socket stays 0
        // even though state 3 is set.
        quests.knownQuest = 0x99u;
        quests.state = 3u;
        updateQuestTriggerComponents( range, context );
        EXPECT_EQ( world.component< ServerQuestTriggerComponent >( other )->socketTriggered[ 0 ], 0u );
    }

    TEST( IslandMetaData, TheMaskIsTheOrOfComponentsWhoseIsActiveIsUnboundOrTrue )
    {
        test::CatalogueWorld world;
        const EntityId one = world.add( test::CatalogueMetaTemplate );
        const EntityId three = world.add( test::CatalogueActiveMetaTemplate );
        const ComponentUpdateRange range = world.range( ServerIslandMetaDataComponent::TypeCrc );
        // The third entity's IsActive connector reads this byte; 0 leaves that entity out of the
        // mask.
        uint8_t active = 0u;
        world.component< ServerIslandMetaDataComponent >( three )->connectorIsActive = { &active, nullptr };
        // Only the entity with an unbound connector counts, giving 1. Once active is 1, the third
        // entity adds 4, giving 1 | 4 = 5.
        EXPECT_EQ( computeIslandMetaDataMask( range ), 1u );
        active = 1u;
        EXPECT_EQ( computeIslandMetaDataMask( range ), 5u );
        // The destroyed entity drops out of the mask, leaving 4.
        world.entities().destroyEntity( one );
        EXPECT_EQ( computeIslandMetaDataMask( range ), 4u );
    }

    TEST( DayTimeComponents, ShowTheIslandsPhaseAndWhetherItIsNight )
    {
        test::CatalogueWorld world;
        const EntityId id = world.add( test::CatalogueDayTimeTemplate );
        // Looked up by the runtime type id from getDayTimeComponentTypeId() and cast, then checked
        // for null.
        DayTimeComponent* pDayTime =
            reinterpret_cast< DayTimeComponent* >( world.entities().findComponent( getDayTimeComponentTypeId(), id ) );
        ASSERT_NE( pDayTime, nullptr );
        const ComponentUpdateRange range = world.range( DayTimeComponent::TypeCrc );
        ComponentUpdateContext context = world.context();
        // For each value set, the phase is copied to socketNormalizedDayTime and socketIsDay is
        // the opposite of socketIsNight.
        for( const DayTimeValues values : { DayTimeValues{ true, 0.8f }, DayTimeValues{ false, 0.25f } } )
        {
            context.pDayTime = &values;
            updateDayTimeComponents( range, context );
            EXPECT_EQ( pDayTime->socketIsNight, values.isNight ? 1u : 0u );
            EXPECT_EQ( pDayTime->socketIsDay, values.isNight ? 0u : 1u );
            EXPECT_EQ( pDayTime->socketNormalizedDayTime, values.phase );
        }
    }

    TEST( HistoryBufferComponents, TheHistoryAdvancesThenKeepsEachLiveEntitysTransform )
    {
        test::CatalogueWorld world;
        test::RecordingAllocator allocator;
        HistoryBuffer history{};
        ASSERT_TRUE( history.create( &allocator ) );
        history.reset();
        const EntityId id = world.add( test::CatalogueHistoryTemplate );
        // The entity gets its history slot directly on the buffer before the update pass runs.
        ASSERT_TRUE( history.allocateIndex( id ) );
        Vector3 position{ 3.0f, 4.0f, 5.0f, 0.0f };
        Quaternion orientation{ 0.0f, 1.0f, 0.0f, 0.0f };
        HistoryBufferComponent* pComponent = world.component< HistoryBufferComponent >( id );
        pComponent->connectorPosition = { &position, nullptr };
        pComponent->connectorOrientation = { &orientation, nullptr };
        ComponentUpdateContext context = world.context();
        context.pHistory = &history;
        // The pass records under context.tick, so the lookup below asks for tick 77.
        context.tick = 77u;
        updateHistoryBufferComponents( world.range( HistoryBufferComponent::TypeCrc ), context );
        Vector3 recorded{};
        Quaternion recordedOrientation{};
        ASSERT_TRUE( history.findEntry( id, 77u, &recorded, &recordedOrientation ) );
        EXPECT_EQ( recorded.x, 3.0f );
        EXPECT_EQ( recorded.z, 5.0f );
        EXPECT_EQ( recordedOrientation.y, 1.0f );
        history.destroy();
    }
}  // namespace quor

namespace quor
{
    TEST( MapCrcConfig, TheConfiguredEntriesAndDefaultBecomeTheMapTheSocketsRead )
    {
        const ServerMapCRCComponent::MapEntry entries[] = { { 0xaau, 0xff0000ffu }, { 0xbbu, 0xff00ff00u } };
        ServerMapCRCComponent::InitData config{};
        config.defaultIndex = 1u;
        // The list is a pointer with a count; the component is expected to expose it as pPairs and
        // pairCount, with defaultIndex copied as is.
        config.config = { entries, 2u };
        alignas( 16 ) ServerMapCRCComponent map = {};
        EXPECT_EQ( keepMapCrcConfig( &map.header, &config, nullptr ), 0 );
        ASSERT_EQ( map.pairCount, 2u );
        EXPECT_EQ( map.defaultIndex, 1u );
        EXPECT_EQ( map.pPairs[ 0 ].key, 0xaau );
        EXPECT_EQ( map.pPairs[ 1 ].value, 0xff00ff00u );

        // Without a configuration (or with an empty list) the map is empty and answers its default of nothing.
        EXPECT_EQ( keepMapCrcConfig( &map.header, nullptr, nullptr ), 0 );
        EXPECT_EQ( map.pPairs, nullptr );
        EXPECT_EQ( map.pairCount, 0u );
        // A null array with a count of 5 still gives 0 pairs, so the count is not used without an
        // array.
        config.config = { nullptr, 5u };
        EXPECT_EQ( keepMapCrcConfig( &map.header, &config, nullptr ), 0 );
        EXPECT_EQ( map.pairCount, 0u );
    }

    TEST( IsValueConfig, TheCreateKeepsTheConfiguration )
    {
        const ServerIsValueComponent::InitData config{ {}, 9u };
        alignas( 16 ) ServerIsValueComponent isValue = {};
        EXPECT_EQ( keepIsValueConfig( &isValue.header, &config, nullptr ), 0 );
        // The component keeps a pointer to the caller's configuration, so that configuration must
        // outlive the component.
        EXPECT_EQ( isValue.pInitData, &config );
    }

    // A marker content places keeps its configured type where the position provider's scans read it; one whose
    // template gives none is passed over by every scan.
    TEST( MarkerConfig, AnEntitysMarkerHoldsItsTemplatesTypeWhereTheScansReadIt )
    {
        test::CatalogueWorld world;
        const EntityId loot = world.add( test::CatalogueLootMarkerTemplate );
        const EntityId bare = world.add( test::CatalogueBareMarkerTemplate );
        // The marker's configuration pointer is read at MarkerConfigOffset inside the component,
        // where the scans read it.
        const ServerMarkerConfig* pLoot =
            *componentMember< const ServerMarkerConfig* >( world.component< ServerMarkerComponent >( loot ),
                                                           MarkerConfigOffset );
        ASSERT_NE( pLoot, nullptr );
        EXPECT_EQ( pLoot->markerType, MarkerType_BossLootMarker );
        // The bare template gives no marker config, so the pointer at that offset is null.
        EXPECT_EQ( *componentMember< const ServerMarkerConfig* >( world.component< ServerMarkerComponent >( bare ),
                                                                  MarkerConfigOffset ),
                   nullptr );
    }
    namespace
    {
        // The island's voxels as the world blocking callbacks write them: into empty cells only.
        struct BlockingCallbackIsland final : WorldBlockingIsland
        {
            // setBlockAtIndex writes only into empty cells, while removeVoxel always clears. Both
            // count their writes, so a test can tell whether a block was placed or only found.
            test::ChunkFixture fixture;
            uint32_t writes = 0u;

            const ChunkHandler* getChunks() const override { return &fixture.chunks; }
            void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) override
            {
                // VoxelIndex is a Morton index, decoded here into the x, y, z the chunk fixture
                // takes.
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                if( fixture.get( c.x, c.y, c.z ) == 0u )
                {
                    fixture.set( c.x, c.y, c.z, blockType );
                    ++writes;
                }
            }
            void removeVoxel( VoxelIndex index ) override
            {
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                fixture.set( c.x, c.y, c.z, 0u );
                ++writes;
            }
            // Every destroy post succeeds, dirty marks are ignored, and every cell accepts a
            // voxel.
            bool postDestroyEvent( EntityId, bool ) override { return true; }
            void postMarkAsDirtyForSave( EntityId ) override {}
            bool canAddVoxelAt( VoxelIndex, uint16_t ) override { return true; }
        };
    }  // namespace

    // The island's callbacks of a world blocking component: the shape goes into the island's voxels at initialize
    // and out at shutdown; while the island's entities are made again from its save, the block the shape finds in
    // its own cell is its own. Without the island's voxels nothing is written and no shape is active.
    TEST( WorldBlockingCallbacks, TheShapeFollowsTheIslandsVoxelsAndASavedEntityFindsItsOwnBlock )
    {
        // A single offset at the origin. With the component at (5.5, 6.0, 7.5), the shape's only
        // voxel lands in cell (5, 6, 7).
        Vector3 offsets[ 1 ] = { Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } };
        BlockEntry entries[ 1 ] = { BlockEntry{ BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid,
                                                { offsets, 1u } } };
        BlockingConfig shapes[ 1 ] = {};
        shapes[ 0 ].blockData = { entries, 1u };
        WorldBlockingInitData config{};
        config.commonInitData.blockingConfigs = { shapes, 1u };
        // The flag word holds one bit per WorldBlockingFlags value.
        config.commonInitData.flags = 1u << uint32_t( WorldBlockingFlags_DestroyIfOverridden );
        constexpr uint8_t Block = BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid;

        constexpr uint8_t StoredBlock = 8u;  // a block type the chunk keeps, unlike the prop block above

        struct Case
        {
            const char* pName;
            bool islandContext;
            bool restoring;
            uint8_t shapeBlock;
            uint8_t found;  // in the cell before
            int32_t initializeResult;
            uint8_t after;
            BlockingConfigIndex active;
        };
        // Found is the block in the cell before initialize; after is the block there once
        // initialize has run.
        const Case cases[] = {
            { "new, free cell", true, false, Block, 0u, 0, Block, 0u },
            { "new, its block already there", true, false, Block, Block, 1, Block, 0u },
            { "restored, its stored block there", true, true, StoredBlock, StoredBlock, 0, StoredBlock, 0u },
            // The chunk dropped its prop blocks at load: another restored entity wrote this one.
            { "restored, its prop block there", true, true, Block, Block, 1, Block, 0u },
            { "restored, another block there", true, true, StoredBlock, 1u, 1, 1u, 0u },
            { "no island voxels", false, false, Block, 0u, 0, 0u, NoBlockingConfig },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            entries[ 0 ].blockType = BlockTypeIds( c.shapeBlock );
            BlockingCallbackIsland island;
            island.fixture.set( 5, 6, 7, c.found );
            IslandComponentContext islandContext;
            islandContext.pBlockingIsland = &island;
            islandContext.restoringSavedEntities = c.restoring;
            // A plain context has no island fields, so the component has no voxels to write into.
            ComponentContext plain{ nullptr, nullptr, nullptr, 0u };
            // Each case runs against either the island context or the plain context.
            ComponentContext* pContext = c.islandContext ? static_cast< ComponentContext* >( &islandContext ) : &plain;

            alignas( 16 ) WorldBlockingComponentState component = {};
            component.header.entityId = 9u;
            component.position = Vector3{ 5.5f, 6.0f, 7.5f, 0.0f };
            component.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            EXPECT_EQ( 0, createWorldBlockingComponent( &component.header, &config, nullptr ) );
            const uint32_t writesBefore = island.writes;
            EXPECT_EQ( c.initializeResult, initializeWorldBlockingComponent( &component.header, pContext, 0u ) );
            EXPECT_EQ( c.after, island.fixture.get( 5, 6, 7 ) );
            // A refused initialize ends the case: no active index or shutdown is checked.
            if( c.initializeResult != 0 )
            {
                continue;
            }
            EXPECT_EQ( c.active, component.activeBlockingConfigIndex );
            // A block found in place is not written again.
            EXPECT_EQ( c.found == 0u && c.islandContext ? 1u : 0u, island.writes - writesBefore );
            shutdownWorldBlockingComponent( &component.header, pContext );
            // Shutdown removes the shape, so the cell ends empty, including the stored block the
            // restored entity took as its own.
            EXPECT_EQ( 0u, island.fixture.get( 5, 6, 7 ) );
        }
    }

    namespace
    {
        // Keeps each uint32 by name in a map. Reading a name that was never written fails, which
        // is how the test models a save made before the value existed.
        struct UInt32Stream final : SaveDataStream
        {
            // The base is built with null arguments; only the two overridden uint32 methods are
            // used here.
            UInt32Stream() : SaveDataStream( nullptr, nullptr ) {}
            std::map< std::string, uint32_t > values;
            bool writeUInt32( const char* pName, uint32_t value ) override
            {
                values[ pName ] = value;
                return true;
            }
            bool readUInt32( uint32_t* pValue, const char* pName ) override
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
    }  // namespace

    // A shape that other components switched comes back after a restart: the save keeps the active configuration
    // and the load hands it to initialize, which takes the saved voxels as its own.
    TEST( WorldBlockingCallbacks, TheActiveConfigurationIsSavedAndRestored )
    {
        Vector3 first[ 1 ] = { Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } };
        Vector3 second[ 1 ] = { Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } };
        // The first shape puts block 8 at cell (5, 6, 7); the second shape's offset of 1 in y puts
        // block 9 at (5, 7, 7).
        BlockEntry entries[ 2 ] = { BlockEntry{ BlockTypeIds( 8 ), { first, 1u } },
                                    BlockEntry{ BlockTypeIds( 9 ), { second, 1u } } };
        BlockingConfig shapes[ 2 ] = {};
        shapes[ 0 ].blockData = { &entries[ 0 ], 1u };
        shapes[ 1 ].blockData = { &entries[ 1 ], 1u };
        WorldBlockingInitData config{};
        config.commonInitData.blockingConfigs = { shapes, 2u };
        config.commonInitData.flags = 1u << uint32_t( WorldBlockingFlags_DestroyIfOverridden );

        BlockingCallbackIsland island;
        IslandComponentContext context;
        context.pBlockingIsland = &island;
        alignas( 16 ) WorldBlockingComponentState component = {};
        component.header.entityId = 9u;
        component.position = Vector3{ 5.5f, 6.0f, 7.5f, 0.0f };
        component.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        ASSERT_EQ( 0, createWorldBlockingComponent( &component.header, &config, nullptr ) );
        ASSERT_EQ( 0, initializeWorldBlockingComponent( &component.header, &context, 0u ) );
        // Switching to configuration 1 writes the second shape's block 9 into (5, 7, 7).
        WorldBlocking::setBlockingState( &component, &island, 1u );
        EXPECT_EQ( 9u, island.fixture.get( 5, 7, 7 ) );
        UInt32Stream stream;
        // The save stores the active index, 1, under ActiveBlockingConfigSaveName.
        saveWorldBlockingComponent( &component.header, &stream, &context );
        EXPECT_EQ( stream.values[ ActiveBlockingConfigSaveName ], 1u );

        // The island loads again: its chunk holds the second shape's voxel, the entity is made from the save.
        BlockingCallbackIsland restarted;
        restarted.fixture.set( 5, 7, 7, 9u );
        IslandComponentContext restoring;
        restoring.pBlockingIsland = &restarted;
        restoring.restoringSavedEntities = true;
        alignas( 16 ) WorldBlockingComponentState loaded = {};
        loaded.header.entityId = 9u;
        loaded.position = component.position;
        loaded.orientation = component.orientation;
        ASSERT_EQ( 0, createWorldBlockingComponent( &loaded.header, &config, nullptr ) );
        // The load runs once before initialize with 0 as its last argument and once after with 1.
        // By the end, the active index is the saved 1.
        loadWorldBlockingComponent( &loaded.header, &stream, &restoring, 0u );
        ASSERT_EQ( 0, initializeWorldBlockingComponent( &loaded.header, &restoring, 0u ) );
        loadWorldBlockingComponent( &loaded.header, &stream, &restoring, 1u );
        EXPECT_EQ( 1u, loaded.activeBlockingConfigIndex );
        // The restored component takes the 9 already in its cell as its own. It writes nothing,
        // and the first shape's cell stays empty.
        EXPECT_EQ( 9u, restarted.fixture.get( 5, 7, 7 ) );
        EXPECT_EQ( 0u, restarted.fixture.get( 5, 6, 7 ) );
        EXPECT_EQ( 0u, restarted.writes );

        // An entity saved before the configuration was kept starts with its default.
        UInt32Stream old;
        BlockingCallbackIsland fresh;
        IslandComponentContext plain;
        plain.pBlockingIsland = &fresh;
        alignas( 16 ) WorldBlockingComponentState defaulted = {};
        defaulted.header.entityId = 10u;
        defaulted.position = component.position;
        defaulted.orientation = component.orientation;
        ASSERT_EQ( 0, createWorldBlockingComponent( &defaulted.header, &config, nullptr ) );
        // The empty stream has no saved index, so initialize uses configuration 0 and writes its
        // block 8 into (5, 6, 7).
        loadWorldBlockingComponent( &defaulted.header, &old, &plain, 0u );
        ASSERT_EQ( 0, initializeWorldBlockingComponent( &defaulted.header, &plain, 0u ) );
        EXPECT_EQ( 0u, defaulted.activeBlockingConfigIndex );
        EXPECT_EQ( 8u, fresh.fixture.get( 5, 6, 7 ) );
    }
}  // namespace quor
