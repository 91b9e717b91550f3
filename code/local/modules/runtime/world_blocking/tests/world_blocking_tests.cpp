/*
 * Tests the WorldBlocking component and the free functions beside it. The component tests cover
 * placing, swapping and turning shapes, initializing under each flag and from a save, restoring a
 * saved config, looking up owners over spans and through an index, destroying entities on update,
 * markers, placement checks and requirement cells. The footprint tests cover how each test classes
 * voxel types, support under attach lists, overlap of growth stages, and finding a config by name.
 * FakeIsland writes only into empty voxels, counts real writes and records destroy and save
 * events. Shape turns lists of offsets into a BlockingConfig that points into its own vectors.
 * Entity copies those configs into init data, and make returns a created but not yet initialized
 * component.
 */
#include "world_blocking/sources/global/world_blocking.h"

#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace quor
{
    namespace
    {
        // w is 0 because these are offsets and positions, not homogeneous points.
        Vector3 v( float x, float y, float z )
        {
            return Vector3{ x, y, z, 0.0f };
        }

        VoxelIndex at( uint32_t x, uint32_t y, uint32_t z )
        {
            return encodeVoxelMortonIndexInteger( x, y, z );
        }

        const Quaternion Identity{ 0.0f, 0.0f, 0.0f, 1.0f };

        // The island as world blocking sees it: writes only into empty voxels, records the events.
        struct FakeIsland final : WorldBlockingIsland
        {
            // Defaults to a 128×128×128 island unless a test needs a different size.
            explicit FakeIsland( const IslandSize& size = IslandSize{ 128u, 128u, 128u } ) : fixture( size ) {}

            test::ChunkFixture fixture;
            std::vector< std::pair< EntityId, bool > > destroyed;
            std::vector< EntityId > dirty;
            // Counts only writes that changed a voxel plus every removal, so a test can prove that
            // nothing was rewritten.
            uint32_t writes = 0u;
            bool refuseRights = false;

            const ChunkHandler* getChunks() const override { return &fixture.chunks; }
            void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) override
            {
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                // An occupied voxel is never overwritten here, so a shape placed onto a block
                // leaves that block in place.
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
            bool postDestroyEvent( EntityId entityId, bool dropLoot ) override
            {
                destroyed.emplace_back( entityId, dropLoot );
                return true;
            }
            void postMarkAsDirtyForSave( EntityId entityId ) override { dirty.push_back( entityId ); }
            bool canAddVoxelAt( VoxelIndex index, uint16_t ) override
            {
                // Rights are refused when refuseRights is set, and also for any voxel that already
                // holds something.
                return !refuseRights && fixture.chunks.getVoxel( index ) == 0u;
            }
            uint8_t get( uint32_t x, uint32_t y, uint32_t z ) const { return fixture.get( x, y, z ); }
        };

        // A shape built from lists of offsets per block type.
        struct Shape
        {
            // Each offset list is owned here; entries and config.blockData point into these
            // vectors, so a Shape must outlive every config copied from it and must not itself be
            // copied.
            std::vector< std::vector< Vector3 > > lists;
            std::vector< BlockEntry > entries;
            std::vector< Vector3 > attach;
            BlockingConfig config{};

            Shape( StringId name, std::vector< std::pair< BlockTypeIds, std::vector< Vector3 > > > blocks,
                   std::vector< Vector3 > attachOffsets = {} )
                : attach( std::move( attachOffsets ) )
            {
                // Reserving keeps lists from reallocating while entries take pointers into its
                // elements.
                lists.reserve( blocks.size() );
                for( auto& block : blocks )
                {
                    lists.push_back( std::move( block.second ) );
                    entries.push_back( BlockEntry{ block.first, { lists.back().data(), uint32_t( lists.back().size() ) } } );
                }
                config.blockData = { entries.data(), uint32_t( entries.size() ) };
                config.name = name;
                // Only attach list 0 is filled; an empty attachOffsets leaves it with no points.
                config.attachBlocks[ 0 ].blocks = { attach.data(), uint32_t( attach.size() ) };
            }
        };

        struct Entity
        {
            // Copies of the Shapes' configs; their block data still points into the Shapes.
            std::vector< BlockingConfig > configs;
            WorldBlockingInitData initData{};

            Entity( std::vector< const Shape* > shapes, uint32_t flags, BlockingConfigIndex defaultIndex = 0u )
            {
                for( const Shape* pShape : shapes )
                {
                    configs.push_back( pShape->config );
                }
                initData.commonInitData.blockingConfigs = { configs.data(), uint32_t( configs.size() ) };
                initData.commonInitData.flags = flags;
                initData.commonInitData.defaultBlockingConfigIndex = defaultIndex;
            }

            // Returns an active component at the given pose after create; nothing is written to
            // the island until initialize or apply.
            WorldBlockingComponentState make( EntityId id, const Vector3& position,
                                              const Quaternion& orientation = Identity ) const
            {
                WorldBlockingComponentState component{};
                component.header.entityId = id;
                component.header.flags = ComponentFlag_Active;
                component.position = position;
                component.orientation = orientation;
                WorldBlocking::create( &component, &initData );
                return component;
            }
        };

        uint32_t bit( WorldBlockingFlags flag )
        {
            return 1u << uint32_t( flag );
        }

        // Tower at origin p: type 5 at p and p + x, an InvisibleCollision marker at p + y, and a
        // free cell at p + 2y. Flat is a single type-6 block at p + z.
        const Shape Tower( 0xa1u, { { BlockTypeIds( 5 ), { v( 0, 0, 0 ), v( 1, 0, 0 ) } },
                                    { BlockTypeIds_InvisibleCollision, { v( 0, 1, 0 ) } },
                                    { BlockTypeIds_Empty, { v( 0, 2, 0 ) } } } );
        const Shape Flat( 0xb2u, { { BlockTypeIds( 6 ), { v( 0, 0, 1 ) } } } );
    }  // namespace

    TEST( WorldBlocking, InitializePlacesTheDefaultShapeAndSwitchingSwapsTheVoxels )
    {
        FakeIsland island;
        const Entity entity( { &Tower, &Flat }, 0u );
        WorldBlockingComponentState component = entity.make( 7u, v( 10.5f, 10.5f, 10.5f ) );
        // create alone selects no config; initialize picks the default.
        EXPECT_EQ( component.activeBlockingConfigIndex, NoBlockingConfig );
        ASSERT_TRUE( WorldBlocking::initialize( &component, &island ) );
        // A successful initialize marks the entity dirty for save once.
        EXPECT_EQ( island.dirty, std::vector< EntityId >{ 7u } );
        EXPECT_EQ( island.get( 10, 10, 10 ), 5u );
        EXPECT_EQ( island.get( 11, 10, 10 ), 5u );
        // The marker offset (0, 1, 0) lands at (10, 11, 10).
        EXPECT_EQ( island.get( 10, 11, 10 ), 253u );
        EXPECT_EQ( island.get( 10, 12, 10 ), 0u );  // Empty entries write nothing

        // Switching to Flat removes all of Tower's written voxels before writing (10, 10, 11).
        WorldBlocking::setBlockingState( &component, &island, 1u );
        EXPECT_EQ( island.get( 10, 10, 10 ), 0u );
        EXPECT_EQ( island.get( 10, 11, 10 ), 0u );
        EXPECT_EQ( island.get( 10, 10, 11 ), 6u );
        EXPECT_EQ( component.activeNameHash, 0xb2u );
        EXPECT_EQ( component.activeBlockingConfigIndex, 1u );

        const uint32_t writes = island.writes;
        // Asking for the config already active writes nothing.
        WorldBlocking::setBlockingState( &component, &island, 1u );
        EXPECT_EQ( island.writes, writes );

        // Index 9 is past the two configs, so the current shape is removed and none is active.
        WorldBlocking::setBlockingState( &component, &island, 9u );
        EXPECT_EQ( island.get( 10, 10, 11 ), 0u );
        EXPECT_EQ( component.activeBlockingConfigIndex, NoBlockingConfig );
        EXPECT_EQ( component.activeNameHash, 0u );
        // Index 255 names no config and places nothing. Removing config 0 answers 3, the number of
        // Tower's non-Empty offsets, even though nothing of it is placed now.
        EXPECT_EQ( WorldBlocking::applyBlockingConfig( &component, &island, 255u, BlockingApplyMode_Place ), 0u );
        EXPECT_EQ( WorldBlocking::applyBlockingConfig( &component, &island, 0u, BlockingApplyMode_Remove ), 3u );
    }

    TEST( WorldBlocking, OffsetsTurnWithTheOrientation )
    {
        FakeIsland island;
        const Entity entity( { &Tower }, 0u );
        const float half = std::sqrt( 0.5f );
        // (0, √0.5, 0, √0.5) is a 90° turn about +y.
        WorldBlockingComponentState component = entity.make( 1u, v( 10.5f, 10.5f, 10.5f ), Quaternion{ 0.0f, half, 0.0f, half } );
        ASSERT_TRUE( WorldBlocking::initialize( &component, &island ) );
        // A quarter turn about +y takes +x to -z.
        EXPECT_EQ( island.get( 10, 10, 9 ), 5u );
        EXPECT_EQ( island.get( 11, 10, 10 ), 0u );
    }

    TEST( WorldBlocking, InitializeCases )
    {
        struct Case
        {
            const char* pName;
            uint32_t flags;
            BlockingConfigIndex defaultIndex;
            bool groundInTheWay;
            bool initialized;
            uint8_t voxelAfter;  // at the shape's first offset
            const char* pTrace;
        };
        // Ground sits at (20, 20, 20), where Tower's first block would go. voxelAfter 1 means the
        // ground stayed, and 5 means Tower's block replaced it.
        const Case cases[] = {
            { "free", 0u, 0u, false, true, 5u, nullptr },
            { "no default shape", bit( WorldBlockingFlags_DestroyIfOverridden ), 255u, true, true, 1u, nullptr },
            { "blocked, kept anyway", 0u, 0u, true, true, 1u, nullptr },
            { "blocked, destroyed", bit( WorldBlockingFlags_DestroyIfOverridden ), 0u, true, false, 1u,
              "Entity 3 has not enough free space to spawn! Entity destroyed!\n" },
            { "blocked, makes room", bit( WorldBlockingFlags_MakeRoomOnPlacement ) | bit( WorldBlockingFlags_DestroyIfOverridden ),
              0u, true, true, 5u, nullptr },
        };
        // Each case gets a fresh island and trace recorder, so no voxel or trace carries over
        // between cases.
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            test::TraceRecorder traces;
            FakeIsland island;
            if( c.groundInTheWay )
            {
                island.fixture.set( 20, 20, 20, 1u );
            }
            const Entity entity( { &Tower }, c.flags, c.defaultIndex );
            WorldBlockingComponentState component = entity.make( 3u, v( 20.5f, 20.5f, 20.5f ) );
            EXPECT_EQ( WorldBlocking::initialize( &component, &island ), c.initialized );
            EXPECT_EQ( island.get( 20, 20, 20 ), c.voxelAfter );
            if( c.pTrace != nullptr )
            {
                ASSERT_FALSE( traces.texts.empty() );
                EXPECT_EQ( traces.texts.back().text, c.pTrace );
            }
        }

        test::TraceRecorder traces;
        FakeIsland island;
        // An entity with no configs at all fails to initialize and is reported as destroyed.
        const Entity none( {}, 0u );
        WorldBlockingComponentState component = none.make( 4u, v( 1, 1, 1 ) );
        EXPECT_FALSE( WorldBlocking::initialize( &component, &island ) );
        ASSERT_FALSE( traces.texts.empty() );
        EXPECT_EQ( traces.texts.back().text, "Entity 4 of type 'Unknown Template' has no Blocking Config. Either add "
                                             "blocking config or remove component. Entity destroyed!\n" );
    }

    // An entity made again from the island's save finds its shape in the stored voxels: exactly its own block types
    // count as its own (nothing rewritten), but only those a chunk keeps; a prop block in its cells (a chunk drops
    // them at load) was written by another entity. Anything else in its cells is met as a new entity would meet it.
    TEST( WorldBlocking, ARestoredEntityTakesTheVoxelsOfItsOwnBlockTypesAsItsOwn )
    {
        struct Voxel
        {
            uint32_t x, y, z;
            uint8_t type;
        };
        // Tower at (20, 20, 20): type 5 at +0 and +x, 253 above, a free cell above that. The chunk keeps the 5s.
        const std::vector< Voxel > stored = { { 20, 20, 20, 5u }, { 21, 20, 20, 5u } };
        const std::vector< Voxel > whole = { { 20, 20, 20, 5u }, { 21, 20, 20, 5u }, { 20, 21, 20, 253u } };
        struct Case
        {
            const char* pName;
            WorldBlockingStart start;
            uint32_t flags;
            std::vector< Voxel > found;  // besides or in place of the stored shape
            bool withStoredShape;
            bool initialized;
            std::vector< Voxel > after;
            uint32_t writes;
        };
        const uint32_t overridden = bit( WorldBlockingFlags_DestroyIfOverridden );
        const uint32_t makeRoom = bit( WorldBlockingFlags_MakeRoomOnPlacement );
        // Write counts follow the cells: restoring onto both stored 5s writes only the marker (1),
        // and with (21, 20, 20) missing it writes that block and the marker (2). A foreign type in
        // a block cell, or a 5 in the free cell, fails with no writes.
        const Case cases[] = {
            { "new: its stored shape is in the way", WorldBlockingStart_New, overridden, {}, true, false, stored, 0u },
            { "restored: its own voxels, its prop block written", WorldBlockingStart_Restored, overridden, {}, true,
              true, whole, 1u },
            { "restored, making room: its own voxels are not rewritten", WorldBlockingStart_Restored, makeRoom, {},
              true, true, whole, 1u },
            { "restored: a missing voxel is written", WorldBlockingStart_Restored, overridden, { { 20, 20, 20, 5u } },
              false, true, whole, 2u },
            { "restored: another block type in a cell", WorldBlockingStart_Restored, overridden,
              { { 20, 20, 20, 5u }, { 21, 20, 20, 1u } }, false, false, { { 21, 20, 20, 1u } }, 0u },
            { "restored: its own block type in a free cell", WorldBlockingStart_Restored, overridden,
              { { 20, 22, 20, 5u } }, true, false, { { 20, 22, 20, 5u } }, 0u },
            { "restored: its prop block there, written by another entity", WorldBlockingStart_Restored, overridden,
              { { 20, 21, 20, 253u } }, true, false, whole, 0u },
            { "restored, making room: another block type is cleared", WorldBlockingStart_Restored,
              makeRoom | overridden, { { 20, 20, 20, 5u }, { 21, 20, 20, 1u } }, false, true, whole, 6u },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            test::TraceRecorder traces;
            FakeIsland island;
            // The stored shape goes in first, so the found voxels can replace parts of it.
            if( c.withStoredShape )
            {
                for( const Voxel& voxel : stored )
                {
                    island.fixture.set( voxel.x, voxel.y, voxel.z, voxel.type );
                }
            }
            for( const Voxel& voxel : c.found )
            {
                island.fixture.set( voxel.x, voxel.y, voxel.z, voxel.type );
            }
            const Entity entity( { &Tower }, c.flags );
            WorldBlockingComponentState component = entity.make( 3u, v( 20.5f, 20.5f, 20.5f ) );
            EXPECT_EQ( WorldBlocking::initialize( &component, &island, c.start ), c.initialized );
            for( const Voxel& voxel : c.after )
            {
                EXPECT_EQ( island.get( voxel.x, voxel.y, voxel.z ), voxel.type ) << voxel.x << " " << voxel.y;
            }
            EXPECT_EQ( island.writes, c.writes );
            if( c.initialized )
            {
                // The shape is its own for lookups, free cell included.
                WorldBlockingComponentState components[ 1 ] = { component };
                const WorldBlockingComponents all = WorldBlockingComponents::fromSpan( { components, 1u } );
                EXPECT_EQ( findBlockingEntityAtBlockIndex( all, at( 21, 20, 20 ) ), 3u );
                EXPECT_EQ( findBlockingEntityAtBlockIndex( all, at( 20, 22, 20 ) ), 3u );
            }
        }
    }

    TEST( WorldBlocking, ARestartGivesBackTheSavedConfigurationWithItsVoxels )
    {
        // Saved while Flat (index 1) was active: the chunk holds Flat's voxel, none of the default Tower's.
        struct Case
        {
            const char* pName;
            uint32_t savedIndex;
            bool taken;
            BlockingConfigIndex active;
        };
        // restoreSavedConfig accepts NoBlockingConfig and indices inside the list. Index 2 is past
        // the two configs, and 256 does not fit below 255, so both are refused and the default
        // (index 0) is used.
        const Case cases[] = {
            { "the saved configuration", 1u, true, 1u },
            { "none was active", NoBlockingConfig, true, NoBlockingConfig },
            // An index the template no longer has (content changed) falls back to the default.
            { "an index past the list", 2u, false, 0u },
            { "an index past 255", 256u, false, 0u },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            FakeIsland island;
            // Flat's block at (30, 30, 30) + (0, 0, 1), as the save left it.
            island.fixture.set( 30, 30, 31, 6u );
            const Entity entity( { &Tower, &Flat }, bit( WorldBlockingFlags_DestroyIfOverridden ) );
            WorldBlockingComponentState component = entity.make( 4u, v( 30.5f, 30.5f, 30.5f ) );
            EXPECT_EQ( WorldBlocking::restoreSavedConfig( &component, c.savedIndex ), c.taken );
            ASSERT_TRUE( WorldBlocking::initialize( &component, &island, WorldBlockingStart_Restored ) );
            EXPECT_EQ( component.activeBlockingConfigIndex, c.active );
            // initialize uses up the saved config, so the flag is clear afterwards.
            EXPECT_EQ( component.hasSavedConfig, 0u );
            // Flat's voxel stays (its own, or nobody's), Tower's appear only when the default came back.
            EXPECT_EQ( island.get( 30, 30, 31 ), 6u );
            // Tower's block at (30, 30, 30) is written only when the default came back; otherwise
            // the cell stays empty.
            EXPECT_EQ( island.get( 30, 30, 30 ), c.active == 0u ? 5u : 0u );
            WorldBlockingComponentState components[ 1 ] = { component };
            const WorldBlockingComponents all = WorldBlockingComponents::fromSpan( { components, 1u } );
            // The Flat voxel belongs to entity 4 only while Flat is active; otherwise nobody owns
            // it.
            EXPECT_EQ( findBlockingEntityAtBlockIndex( all, at( 30, 30, 31 ) ), c.active == 1u ? 4u : InvalidEntityId );
            // A later initialize (a new entity in the same slot) starts with the default again.
            WorldBlocking::shutdown( &component, &island );
            // create on the same storage must clear the saved config, so the next initialize
            // starts from the default.
            WorldBlocking::create( &component, &entity.initData );
            EXPECT_EQ( component.hasSavedConfig, 0u );
        }
    }

    TEST( WorldBlocking, LookupFindsTheFirstLiveOwnerIncludingFreeCells )
    {
        FakeIsland island;
        const Entity entity( { &Tower }, 0u );
        // Entities 2 and 3 share one position, so their shapes overlap fully.
        WorldBlockingComponentState components[ 3 ] = { entity.make( 1u, v( 30.5f, 5.5f, 5.5f ) ),
                                                        entity.make( 2u, v( 40.5f, 5.5f, 5.5f ) ),
                                                        entity.make( 3u, v( 40.5f, 5.5f, 5.5f ) ) };
        for( WorldBlockingComponentState& component : components )
        {
            // The result is not checked: entity 3 lands on entity 2's voxels, and FakeIsland does
            // not overwrite them.
            WorldBlocking::initialize( &component, &island );
        }
        // Clearing the flags makes entity 1 inactive, so its cells have no owner even though they
        // were written.
        components[ 0 ].header.flags = 0u;  // inactive
        const WorldBlockingComponents all = WorldBlockingComponents::fromSpan( { components, 3u } );
        EXPECT_EQ( findBlockingEntityAtBlockIndex( all, at( 30, 5, 5 ) ), InvalidEntityId );
        // (41, 5, 5) is Tower's +x block; entity 2 comes before entity 3 in the span, so it is the
        // owner returned.
        EXPECT_EQ( findBlockingEntityAtBlockIndex( all, at( 41, 5, 5 ) ), 2u );
        // The shape's free cell above the marker belongs to it as well.
        EXPECT_EQ( findBlockingEntityAtBlockIndex( all, at( 40, 7, 5 ) ), 2u );
        // Tower reaches only one voxel in +x, so (42, 5, 5) is outside both shapes.
        EXPECT_EQ( findBlockingEntityAtBlockIndex( all, at( 42, 5, 5 ) ), InvalidEntityId );
        EXPECT_EQ( findBlockingEntityAtBlockIndex( all, InvalidVoxelIndex ), InvalidEntityId );
        // (40, 6, 5) is entity 2's marker cell.
        EXPECT_TRUE( WorldBlocking::containsBlockIndex( &components[ 1 ], at( 40, 6, 5 ) ) );
        EXPECT_FALSE( WorldBlocking::containsBlockIndex( &components[ 1 ], at( 30, 6, 5 ) ) );
    }

    TEST( WorldBlocking, AnOutsideVoxelDisablesTheUpperBoundShortcut )
    {
        // The island is 1024 wide, so the offset (5, 0, 0) from x 1020 lands at 1025, outside the
        // world.
        FakeIsland island( IslandSize{ 1024u, 32u, 32u } );
        const Shape reaching( 1u, { { BlockTypeIds( 7 ), { v( 0, 0, 0 ), v( 5, 0, 0 ) } } } );
        const Entity entity( { &reaching }, 0u );
        WorldBlockingComponentState component = entity.make( 9u, v( 1020.5f, 3.5f, 3.5f ) );
        WorldBlocking::applyBlockingConfig( &component, &island, 0u, BlockingApplyMode_Place );
        component.activeBlockingConfigIndex = 0u;
        // With a cell outside the world, highestIndex is left as InvalidVoxelIndex instead of a
        // bound.
        EXPECT_EQ( component.highestIndex, InvalidVoxelIndex );
        EXPECT_EQ( component.lowestIndex, at( 1020, 3, 3 ) );
        EXPECT_TRUE( WorldBlocking::containsBlockIndex( &component, at( 1020, 3, 3 ) ) );
        // Cell 1021 is neither of the shape's offsets, so containsBlockIndex must say no without
        // an upper bound to rule it out.
        EXPECT_FALSE( WorldBlocking::containsBlockIndex( &component, at( 1021, 3, 3 ) ) );
        EXPECT_EQ( findBlockingEntityAtBlockIndex( WorldBlockingComponents::fromSpan( { &component, 1u } ),
                                                   InvalidVoxelIndex ),
                   InvalidEntityId );
    }

    TEST( WorldBlocking, UpdateDestroysOverriddenAndDetachedAndFollowsTheConfigLink )
    {
        FakeIsland island;
        // plant is a type-5 block with a free cell above it and one attach point below it.
        const Shape plant( 0xc3u, { { BlockTypeIds( 5 ), { v( 0, 0, 0 ) } }, { BlockTypeIds_Empty, { v( 0, 1, 0 ) } } },
                           { v( 0, -1, 0 ) } );
        const Entity overridable( { &plant }, bit( WorldBlockingFlags_DestroyIfOverridden ) );
        const Entity detachable( { &plant }, bit( WorldBlockingFlags_DestroyIfDetached ) );
        const Entity linked( { &Tower, &Flat }, 0u );
        // The detachable plant at (50, 10, 50) needs support at (50, 9, 50).
        island.fixture.set( 50, 9, 50, 1u );  // the ground under the detachable plant
        WorldBlockingComponentState components[ 3 ] = { overridable.make( 11u, v( 60.5f, 10.5f, 60.5f ) ),
                                                        detachable.make( 12u, v( 50.5f, 10.5f, 50.5f ) ),
                                                        linked.make( 13u, v( 70.5f, 10.5f, 70.5f ) ) };
        for( WorldBlockingComponentState& component : components )
        {
            ASSERT_TRUE( WorldBlocking::initialize( &component, &island ) );
        }
        // 0xa1 is Tower's name, so the link first names the shape already active and the first
        // update changes nothing.
        uint32_t linkValue = 0xa1u;
        // The connector points at linkValue, so each update reads the value the test set last.
        components[ 2 ].connectorBlockingConfigCRC = ComponentConnector{ &linkValue, nullptr };
        const WorldBlockingComponents all = WorldBlockingComponents::fromSpan( { components, 3u } );

        WorldBlocking::update( all, &island );
        EXPECT_TRUE( island.destroyed.empty() );

        island.fixture.set( 60, 11, 60, 1u );  // a player builds into the free cell
        island.fixture.set( 50, 9, 50, 0u );   // and mines the ground away
        linkValue = 0xb2u;
        WorldBlocking::update( all, &island );
        // Both destroy events ask for loot to drop, and come in span order.
        const std::vector< std::pair< EntityId, bool > > expected = { { 11u, true }, { 12u, true } };
        EXPECT_EQ( island.destroyed, expected );
        // The link now names Flat (0xb2): Tower's voxel at (70, 10, 70) is removed and Flat's is
        // written at (70, 10, 71).
        EXPECT_EQ( components[ 2 ].activeBlockingConfigIndex, 1u );
        EXPECT_EQ( island.get( 70, 10, 71 ), 6u );
        EXPECT_EQ( island.get( 70, 10, 70 ), 0u );

        linkValue = 0xdeadu;  // names no shape: nothing changes
        WorldBlocking::update( all, &island );
        EXPECT_EQ( components[ 2 ].activeBlockingConfigIndex, 1u );
    }

    TEST( WorldBlocking, MarkersAndPlacementAndRequirementCells )
    {
        FakeIsland island;
        const Entity entity( { &Tower }, 0u );
        WorldBlockingComponentState component = entity.make( 5u, v( 80.5f, 20.5f, 80.5f ) );
        WorldBlocking::initialize( &component, &island );
        VoxelIndex markers[ 4 ] = {};
        uint64_t count = 0u;
        WorldBlocking::collectMarkerBlockIndices( &component, markers, &count, 4u );
        ASSERT_EQ( count, 1u );
        // The marker is Tower's InvisibleCollision offset (0, 1, 0) above (80, 20, 80).
        EXPECT_EQ( markers[ 0 ], at( 80, 21, 80 ) );
        count = 0u;
        // With room for 0 entries, nothing is collected and count stays 0.
        WorldBlocking::collectMarkerBlockIndices( &component, markers, &count, 0u );
        EXPECT_EQ( count, 0u );
        const WorldBlockingComponents one = WorldBlockingComponents::fromSpan( { &component, 1u } );
        // Entity 5 has one marker; entity 6 has no component here.
        EXPECT_EQ( collectEntityMarkerBlockIndices( one, 5u, markers, 4u ), 1u );
        EXPECT_EQ( collectEntityMarkerBlockIndices( one, 6u, markers, 4u ), 0u );
        EXPECT_TRUE( doesEntityContainBlockIndex( one, 5u, at( 80, 22, 80 ) ) );  // its free cell
        EXPECT_FALSE( doesEntityContainBlockIndex( one, 6u, at( 80, 22, 80 ) ) );

        const Shape plant( 1u, { { BlockTypeIds( 5 ), { v( 0, 0, 0 ) } } }, { v( 0, -1, 0 ) } );
        // PlaceableOnlyIfAttached makes placement need support under the plant's attach point (0,
        // −1, 0), which is (90, 4, 90) here.
        Entity placeable( { &plant }, bit( WorldBlockingFlags_PlaceableOnlyIfAttached ) );
        const WorldBlockingCommonInitData& data = placeable.initData.commonInitData;
        EXPECT_FALSE( canPlaceBlockingShape( &island, data, v( 90.5f, 5.5f, 90.5f ), Identity, 0u ) );  // nothing below
        island.fixture.set( 90, 4, 90, 1u );
        EXPECT_TRUE( canPlaceBlockingShape( &island, data, v( 90.5f, 5.5f, 90.5f ), Identity, 0u ) );
        island.refuseRights = true;
        EXPECT_FALSE( canPlaceBlockingShape( &island, data, v( 90.5f, 5.5f, 90.5f ), Identity, 0u ) );
        island.refuseRights = false;
        // Tower already fills (80, 20, 80).
        EXPECT_FALSE( canPlaceBlockingShape( &island, data, v( 80.5f, 20.5f, 80.5f ), Identity, 0u ) );  // occupied

        // A prop without voxels of its own still needs its user's right to add a voxel at its cell, and the cell
        // free: without a configuration, and with a configuration of no entries.
        const Shape hollow( 2u, {} );
        const Entity hollowProp( { &hollow }, 0u );
        const WorldBlockingCommonInitData none{};
        for( const WorldBlockingCommonInitData* pData : { &none, &hollowProp.initData.commonInitData } )
        {
            EXPECT_TRUE( canPlaceBlockingShape( &island, *pData, v( 90.5f, 5.5f, 90.5f ), Identity, 0u ) );
            island.refuseRights = true;
            EXPECT_FALSE( canPlaceBlockingShape( &island, *pData, v( 90.5f, 5.5f, 90.5f ), Identity, 0u ) );
            island.refuseRights = false;
            // (90, 4, 90) holds the ground block set above.
            EXPECT_FALSE( canPlaceBlockingShape( &island, *pData, v( 90.5f, 4.5f, 90.5f ), Identity, 0u ) );  // a block
            // x = −3 is outside the world.
            EXPECT_FALSE( canPlaceBlockingShape( &island, *pData, v( -3.0f, 5.5f, 90.5f ), Identity, 0u ) );  // outside
        }

        // One requirement cell on the tower, one on plain ground.
        island.fixture.set( 82, 20, 80, 3u );
        // The offsets are one cell on the tower, one on plain ground, and one far outside the
        // world.
        const std::vector< Vector3 > coordinates = { v( 0, 0, 0 ), v( 2, 0, 0 ), v( -2000, 0, 0 ) };
        const RequirementCellEntry entry{ { const_cast< Vector3* >( coordinates.data() ), 3u } };
        const RequirementCells cells{ v( 0, 0, 0 ), &entry, 1u };
        clearRequirementCells( cells, WorldBlockingComponents::fromSpan( { &component, 1u } ), &island,
                               v( 80.5f, 20.5f, 80.5f ), Identity );
        const std::vector< std::pair< EntityId, bool > > expected = { { 5u, false } };
        // The tower's entity is destroyed without loot because a requirement cell lies on its
        // shape.
        EXPECT_EQ( island.destroyed, expected );
        // The plain block in the second requirement cell is cleared.
        EXPECT_EQ( island.get( 82, 20, 80 ), 0u );
        EXPECT_EQ( island.get( 80, 20, 80 ), 5u );  // the entity's voxels go with the entity, later
    }
}  // namespace quor

namespace quor
{
    TEST( WorldBlocking, TheIndexAnswersAsTheWalkThroughShapeChanges )
    {
        FakeIsland island( IslandSize{ 128u, 64u, 128u } );
        test::RecordingAllocator allocator;
        // The index makes exactly one named allocation when created.
        WorldBlockingIndex* pIndex = WorldBlockingIndex::create( &allocator );
        ASSERT_NE( pIndex, nullptr );
        EXPECT_EQ( allocator.allocations.front().name, "new:WorldBlockingIndex" );
        const Entity entity( { &Tower, &Flat }, 0u );
        std::vector< WorldBlockingComponentState > components;
        // Overlapping shapes on purpose: neighbours two voxels apart, some across a chunk border at 32.
        for( uint32_t i = 0u; i < 40u; ++i )
        {
            // Forty entities two voxels apart in x (20.5..38.5) and z (28.5..34.5), so the rows
            // cross the chunk border at z = 32.
            components.push_back( entity.make( EntityId( 100u + i ), v( 20.5f + float( i % 10u ) * 2.0f, 10.5f,
                                                                        28.5f + float( i / 10u ) * 2.0f ) ) );
        }
        for( WorldBlockingComponentState& component : components )
        {
            WorldBlocking::initialize( &component, &island );
        }
        const WorldBlockingComponentSpan span{ components.data(), components.size() };
        const WorldBlockingComponents walk = WorldBlockingComponents::fromSpan( span );
        const WorldBlockingComponents indexed = WorldBlockingComponents::fromSpan( span, pIndex );
        auto compareAll = [ & ]() {
            // The box x 16..43, y 8..13, z 24..39 covers every cell of both shapes from every
            // position.
            for( uint32_t x = 16u; x < 44u; ++x )
            {
                for( uint32_t y = 8u; y < 14u; ++y )
                {
                    for( uint32_t z = 24u; z < 40u; ++z )
                    {
                        const VoxelIndex voxel = at( x, y, z );
                        ASSERT_EQ( findBlockingEntityAtBlockIndex( indexed, voxel ),
                                   findBlockingEntityAtBlockIndex( walk, voxel ) )
                            << x << " " << y << " " << z;
                    }
                }
            }
        };
        compareAll();
        EXPECT_EQ( pIndex->getBuildCount(), 1u );
        compareAll();
        // A repeated lookup with no shape change reuses the first build.
        EXPECT_EQ( pIndex->getBuildCount(), 1u );  // nothing changed: no rebuild

        uint32_t step = 0u;
        for( WorldBlockingComponentState& component : components )
        {
            // In turn, every fourth component switches to Flat, is deactivated, is cleared with
            // index 255, or is left alone.
            switch( step++ % 4u )
            {
                case 0u:
                    WorldBlocking::setBlockingState( &component, &island, 1u );
                    break;
                case 1u:
                    // Only the flags change; no shape is applied or removed.
                    component.header.flags = 0u;  // deactivated without a shape change
                    break;
                case 2u:
                    WorldBlocking::setBlockingState( &component, &island, 255u );
                    break;
                default:
                    break;
            }
        }
        compareAll();
        // An invalid voxel index has no owner whether the index or the walk answers it.
        EXPECT_EQ( findBlockingEntityAtBlockIndex( indexed, InvalidVoxelIndex ), InvalidEntityId );
        WorldBlockingIndex::destroy( pIndex );
    }
}  // namespace quor

namespace quor
{
    TEST( WorldBlocking, TheIndexAnswersAsTheWalkForCrowdedTurnedAndUnappliedShapes )
    {
        FakeIsland island( IslandSize{ 128u, 64u, 128u } );
        test::RecordingAllocator allocator;
        WorldBlockingIndex* pIndex = WorldBlockingIndex::create( &allocator );
        ASSERT_NE( pIndex, nullptr );
        // Reaching has type-5 blocks at the origin, two voxels toward −x and two toward −z, and
        // free cells at +x and +y.
        const Shape Reaching( 0xc3u, { { BlockTypeIds( 5 ), { v( 0, 0, 0 ), v( -2, 0, 0 ), v( 0, 0, -2 ) } },
                                       { BlockTypeIds_Empty, { v( 1, 0, 0 ), v( 0, 1, 0 ) } } } );
        const Entity entity( { &Reaching, &Tower }, 0u );
        std::vector< WorldBlockingComponentState > components;
        // A crowd in one chunk: 64 shapes a voxel apart overlap each other many times over.
        for( uint32_t i = 0u; i < 64u; ++i )
        {
            // Sixty-four positions in an 8×8 grid one voxel apart at y 8.5; each reaches two cells
            // back in x and z, so many cells have several candidate owners.
            components.push_back( entity.make( EntityId( 200u + i ),
                                               v( 4.5f + float( i % 8u ), 8.5f, 4.5f + float( i / 8u ) ) ) );
        }
        // Shapes reaching out of the world at its low edges, some turned a quarter about y.
        const float half = std::sqrt( 0.5f );
        for( uint32_t i = 0u; i < 8u; ++i )
        {
            const Quaternion turn = i % 2u == 0u ? Identity : Quaternion{ 0.0f, half, 0.0f, half };
            // At z 1.5 the offset (0, 0, −2) lands at z −0.5, outside the world. A quarter turn
            // maps (0, 0, −2) to (−2, 0, 0), so turned shapes near x = 0 reach out on the x side
            // instead.
            components.push_back( entity.make( EntityId( 300u + i ), v( 0.5f + float( i ), 20.5f, 1.5f ), turn ) );
        }
        for( WorldBlockingComponentState& component : components )
        {
            WorldBlocking::initialize( &component, &island );
        }
        // One with an active shape as a loaded record has it, never applied: it holds no voxel yet.
        components.push_back( entity.make( EntityId( 400u ), v( 40.5f, 8.5f, 40.5f ) ) );
        components.back().activeBlockingConfigIndex = 0u;

        const WorldBlockingComponentSpan span{ components.data(), components.size() };
        const WorldBlockingComponents walk = WorldBlockingComponents::fromSpan( span );
        const WorldBlockingComponents indexed = WorldBlockingComponents::fromSpan( span, pIndex );
        uint32_t owned = 0u;
        // The box x 0..43, y 6..23, z 0..43 holds the crowd, the edge shapes and entity 400.
        for( uint32_t x = 0u; x < 44u; ++x )
        {
            for( uint32_t y = 6u; y < 24u; ++y )
            {
                for( uint32_t z = 0u; z < 44u; ++z )
                {
                    const EntityId expected = findBlockingEntityAtBlockIndex( walk, at( x, y, z ) );
                    ASSERT_EQ( findBlockingEntityAtBlockIndex( indexed, at( x, y, z ) ), expected )
                        << x << " " << y << " " << z;
                    owned += expected != InvalidEntityId ? 1u : 0u;
                }
            }
        }
        EXPECT_GT( owned, 100u );
        // The whole sweep runs on a single build.
        EXPECT_EQ( pIndex->getBuildCount(), 1u );
        WorldBlockingIndex::destroy( pIndex );
    }
}  // namespace quor

namespace quor
{
    TEST( WorldBlocking, AStaleIndexWalksUntilTheWalksHavePaidForARebuild )
    {
        FakeIsland island( IslandSize{ 128u, 64u, 128u } );
        test::RecordingAllocator allocator;
        WorldBlockingIndex* pIndex = WorldBlockingIndex::create( &allocator );
        ASSERT_NE( pIndex, nullptr );
        const Entity entity( { &Tower }, 0u );
        std::vector< WorldBlockingComponentState > components;
        for( uint32_t i = 0u; i < 10u; ++i )
        {
            // Ten towers three voxels apart at x 20.5..47.5, so their four cells each never
            // overlap.
            components.push_back( entity.make( EntityId( 100u + i ), v( 20.5f + float( i ) * 3.0f, 10.5f, 20.5f ) ) );
            WorldBlocking::initialize( &components.back(), &island );
        }
        const WorldBlockingComponentSpan span{ components.data(), components.size() };
        const WorldBlockingComponents indexed = WorldBlockingComponents::fromSpan( span, pIndex );
        // (23, 11, 20) is one above entity 101's origin cell at (23, 10, 20).
        const VoxelIndex owned = at( 23u, 11u, 20u );  // entity 101's trunk
        const VoxelIndex unowned = at( 60u, 30u, 60u );
        EXPECT_EQ( findBlockingEntityAtBlockIndex( indexed, owned ), 101u );
        EXPECT_EQ( pIndex->getBuildCount(), 1u );

        // Entity 101 turns to its other state without the index: the stale index must not answer from its voxels.
        components[ 1 ].activeBlockingConfigIndex = NoBlockingConfig;
        markWorldBlockingShapesChanged();
        EXPECT_EQ( findBlockingEntityAtBlockIndex( indexed, owned ), InvalidEntityId );
        EXPECT_EQ( pIndex->getBuildCount(), 1u );  // one lookup: cheaper walked than rebuilt

        // A rebuild costs the 10 places and 8 per indexed voxel (40); a miss walks the 10 places: it comes after
        // about 30 lookups.
        const uint64_t rebuildCost = 10u + 40u * WorldBlockingIndex::RebuildCostPerVoxel;
        uint32_t lookups = 1u;
        while( pIndex->getBuildCount() == 1u && lookups < 1000u )
        {
            // Each miss on a stale index walks the components instead, and the walks add up toward
            // the cost of a rebuild.
            EXPECT_EQ( findBlockingEntityAtBlockIndex( indexed, unowned ), InvalidEntityId );
            ++lookups;
        }
        EXPECT_EQ( pIndex->getBuildCount(), 2u );
        // With 11 charged per lookup, the rebuild must come once the charges reach rebuildCost and
        // within two lookups after that.
        EXPECT_GE( uint64_t( lookups ) * 11u, rebuildCost );
        EXPECT_LE( uint64_t( lookups ) * 11u, rebuildCost + 2u * 11u );
        EXPECT_EQ( findBlockingEntityAtBlockIndex( indexed, owned ), InvalidEntityId );
        // Entity 102 at x 26.5 has its cell above the origin at (26, 11, 20); the rebuilt index
        // answers it.
        EXPECT_EQ( findBlockingEntityAtBlockIndex( indexed, at( 26u, 11u, 20u ) ), 102u );
        EXPECT_EQ( pIndex->getBuildCount(), 2u );
        WorldBlockingIndex::destroy( pIndex );
    }
}  // namespace quor

namespace quor
{
    namespace
    {
        // One Empty point at (10, 10, 10) and one stone point beside it at (11, 10, 10), placed at the origin.
        const Shape Probe( 0xc3u, { { BlockTypeIds_Empty, { v( 10, 10, 10 ) } }, { BlockTypeIds( 5 ), { v( 11, 10, 10 ) } } } );
    }  // namespace

    TEST( Footprint, EachTestHitsItsOwnVoxelClasses )
    {
        struct Case
        {
            uint8_t voxel;
            bool any;
            bool aboveOne;
            bool special;
        };
        // Each row gives the voxel under Probe's Empty point at (10, 10, 10) and which of the
        // three tests count it: any non-zero voxel, voxels above 1, and the special set.
        const Case cases[] = {
            { 0u, false, false, false },  { 1u, true, false, false },   { 2u, true, true, false },
            { 243u, true, true, false },  { 244u, true, true, true },   { 245u, true, true, true },
            { 246u, true, true, false },  { 249u, true, true, false },  { 250u, true, true, true },
            { 252u, true, true, true },   { 255u, true, true, true },
        };
        for( const Case& c : cases )
        {
            // A fresh fixture per case, so only this case's voxel is set.
            test::ChunkFixture world;
            world.set( 10u, 10u, 10u, c.voxel );
            const Vector3 origin = v( 0, 0, 0 );
            EXPECT_EQ( testFootprintAnyVoxel( &world.chunks, Probe.config, origin, Identity ), c.any ) << int( c.voxel );
            EXPECT_EQ( testFootprintVoxelAboveOne( &world.chunks, Probe.config, origin, Identity ), c.aboveOne )
                << int( c.voxel );
            EXPECT_EQ( testFootprintSpecialVoxel( &world.chunks, Probe.config, origin, Identity ), c.special )
                << int( c.voxel );
            // Only the Empty list counts for the strict test: the point on the voxel under test.
            EXPECT_EQ( testFootprintAnyVoxelStrictBounds( &world.chunks, Probe.config, origin, Identity ), c.any )
                << int( c.voxel );
        }
        // The strict test ignores the stone list even where it stands on a block.
        test::ChunkFixture world;
        world.set( 11u, 10u, 10u, 1u );
        // The block sits under the stone point, which the strict test ignores, so nothing counts.
        EXPECT_FALSE( testFootprintAnyVoxelStrictBounds( &world.chunks, Probe.config, v( 0, 0, 0 ), Identity ) );
        EXPECT_TRUE( testFootprintAnyVoxel( &world.chunks, Probe.config, v( 0, 0, 0 ), Identity ) );
        // No block entries, and a chunk that is not loaded, hit nothing.
        EXPECT_FALSE( testFootprintAnyVoxel( &world.chunks, BlockingConfig{}, v( 0, 0, 0 ), Identity ) );
        // Moved 40 to the right, the points land at x 50 and 51, in a chunk that is not loaded.
        EXPECT_FALSE( testFootprintAnyVoxel( &world.chunks, Probe.config, v( 40, 0, 0 ), Identity ) );
    }

    TEST( Footprint, APointOutsideTheWorldHitsButEndsTheStrictTestWithFalse )
    {
        test::ChunkFixture world;
        world.set( 10u, 10u, 10u, 1u );
        // The Empty list: one point outside the world, one on a block.
        const Shape Edge( 0xd4u, { { BlockTypeIds_Empty, { v( -20, 10, 10 ), v( 10, 10, 10 ) } } } );
        // The point outside the world ends the strict test with false, even though the other point
        // lies on a block.
        EXPECT_FALSE( testFootprintAnyVoxelStrictBounds( &world.chunks, Edge.config, v( 0, 0, 0 ), Identity ) );
        const Shape Air( 0xd5u, { { BlockTypeIds( 5 ), { v( -20, 10, 10 ) } } } );
        // A point outside the world counts as a hit for all three tests.
        EXPECT_TRUE( testFootprintAnyVoxel( &world.chunks, Air.config, v( 0, 0, 0 ), Identity ) );
        EXPECT_TRUE( testFootprintVoxelAboveOne( &world.chunks, Air.config, v( 0, 0, 0 ), Identity ) );
        EXPECT_TRUE( testFootprintSpecialVoxel( &world.chunks, Air.config, v( 0, 0, 0 ), Identity ) );
        // A quarter turn about y takes +x to -z: the offset that reached the block now lands in the air, and one
        // that stayed inside now leaves the world.
        const Quaternion quarter{ 0.0f, std::sqrt( 0.5f ), 0.0f, std::sqrt( 0.5f ) };
        const Shape Beside( 0xd6u, { { BlockTypeIds( 5 ), { v( 8, 0, 0 ) } } } );
        // The offset (8, 0, 0) from x 2.5 reaches 10.5, the block at (10, 10, 10). Turned, it
        // becomes (0, 0, −8) and lands at z 2.5, in the air.
        EXPECT_TRUE( testFootprintAnyVoxel( &world.chunks, Beside.config, v( 2.5f, 10, 10.5f ), Identity ) );
        EXPECT_FALSE( testFootprintAnyVoxel( &world.chunks, Beside.config, v( 2.5f, 10, 10.5f ), quarter ) );
        const Shape Far( 0xd7u, { { BlockTypeIds( 5 ), { v( 12, 0, 0 ) } } } );
        // The offset (12, 0, 0) at y 20 reaches (14, 20, 10), which is air. Turned, it lands at z
        // 10.5 − 12 = −1.5, outside the world, which counts as a hit.
        EXPECT_FALSE( testFootprintAnyVoxel( &world.chunks, Far.config, v( 2.5f, 20, 10.5f ), Identity ) );
        EXPECT_TRUE( testFootprintAnyVoxel( &world.chunks, Far.config, v( 2.5f, 20, 10.5f ), quarter ) );
    }

    TEST( Footprint, AGrowthStageMayOverlapOnlyItsOldStage )
    {
        test::ChunkFixture world;
        world.set( 10u, 10u, 10u, 5u );  // the old stage
        world.set( 10u, 11u, 10u, 5u );
        const Shape Old( 0xe1u, { { BlockTypeIds( 5 ), { v( 10, 10, 10 ), v( 10, 11, 10 ) } } } );
        const Shape Grown( 0xe2u, { { BlockTypeIds( 5 ), { v( 10, 10, 10 ), v( 10, 11, 10 ), v( 10, 12, 10 ) } } } );
        // Grown overlaps only the old stage's own two cells, and its third cell (10, 12, 10) is
        // empty, so nothing is in the way.
        EXPECT_FALSE( testFootprintAgainstGrid( Grown.config, Old.config, v( 0, 0, 0 ), Identity, &world.chunks ) );
        world.set( 10u, 12u, 10u, 1u );  // something else grew into the way
        EXPECT_TRUE( testFootprintAgainstGrid( Grown.config, Old.config, v( 0, 0, 0 ), Identity, &world.chunks ) );
        const Shape Out( 0xe3u, { { BlockTypeIds( 5 ), { v( 10, -5, 10 ) } } } );
        // The point at y −5 is outside the world, which counts as blocked.
        EXPECT_TRUE( testFootprintAgainstGrid( Out.config, Old.config, v( 0, 0, 0 ), Identity, &world.chunks ) );

        // An old stage of 257 points: the last one is not remembered and its voxel counts as foreign.
        std::vector< Vector3 > many;
        for( uint32_t i = 0u; i < 257u; ++i )
        {
            // Sixteen points per row from (20, 20, 30). Point 255 is at (35, 35, 30) and point 256
            // starts a new row at (20, 36, 30).
            many.push_back( v( float( 20u + i % 16u ), float( 20u + i / 16u ), 30 ) );
            world.set( 20u + i % 16u, 20u + i / 16u, 30u, 5u );
        }
        const Shape Big( 0xe4u, { { BlockTypeIds( 5 ), many } } );
        const Shape Last( 0xe5u, { { BlockTypeIds( 5 ), { many[ 256 ] } } } );
        const Shape First( 0xe6u, { { BlockTypeIds( 5 ), { many[ 255 ] } } } );
        // Point 256 is past the remembered points, so its own voxel counts as foreign.
        EXPECT_TRUE( testFootprintAgainstGrid( Last.config, Big.config, v( 0, 0, 0 ), Identity, &world.chunks ) );
        // Point 255 is still remembered, so its voxel is the old stage's.
        EXPECT_FALSE( testFootprintAgainstGrid( First.config, Big.config, v( 0, 0, 0 ), Identity, &world.chunks ) );
    }

    TEST( Footprint, AttachListsNeedSupportUnderEveryPoint )
    {
        struct Case
        {
            uint8_t voxel;
            bool supports;
            bool supportsRestricted;
            bool supportsWithEntities;  // the entity check refuses
        };
        // Each row gives the voxel under the first point and whether the list is supported:
        // plainly, with the restrict flag, and with an entity check that always refuses. The
        // second point always stands on type 1.
        const Case cases[] = {
            { 0u, false, false, false },  { 1u, true, true, true },     { 2u, true, true, true },
            { 3u, true, false, true },    { 243u, true, false, true },  { 244u, false, false, false },
            { 245u, false, false, false }, { 246u, true, false, true },  { 249u, true, false, true },
            { 250u, false, false, true }, { 252u, false, false, false }, { 253u, false, false, false },
        };
        AttachBlocks list{};
        const Vector3 points[] = { v( 10, 10, 10 ), v( 11, 10, 10 ) };
        list.blocks = { const_cast< Vector3* >( points ), 2u };
        const AttachEntityCheck refuse = []( void*, VoxelIndex ) { return false; };
        for( const Case& c : cases )
        {
            test::ChunkFixture world;
            world.set( 10u, 10u, 10u, c.voxel );
            // The second point always stands on a plain block, so only the first point's voxel
            // decides each case.
            world.set( 11u, 10u, 10u, 1u );
            const Vector3 origin = v( 0, 0, 0 );
            EXPECT_EQ( testAttachList( list, false, &world.chunks, origin, Identity ), c.supports ) << int( c.voxel );
            EXPECT_EQ( testAttachList( list, true, &world.chunks, origin, Identity ), c.supportsRestricted )
                << int( c.voxel );
            EXPECT_EQ( testAttachListWithEntities( list, false, &world.chunks, origin, Identity, refuse, nullptr ),
                       c.supportsWithEntities )
                << int( c.voxel );
        }
        // A prop voxel supports through its owner's check; with the restrict flag only types up to 2 do.
        test::ChunkFixture world;
        world.set( 10u, 10u, 10u, 245u );
        world.set( 11u, 10u, 10u, 3u );
        const AttachEntityCheck accept = []( void*, VoxelIndex ) { return true; };
        // With the owner's check accepting, the prop voxel supports the first point, and the
        // type-3 voxel supports the second unrestricted.
        EXPECT_TRUE( testAttachListWithEntities( list, false, &world.chunks, v( 0, 0, 0 ), Identity, accept, nullptr ) );
        // With the restrict flag, the type-3 voxel under the second point fails.
        EXPECT_FALSE( testAttachListWithEntities( list, true, &world.chunks, v( 0, 0, 0 ), Identity, accept, nullptr ) );
        // A point outside the world never supports.
        EXPECT_FALSE( testAttachList( list, false, &world.chunks, v( -20, 0, 0 ), Identity ) );
    }

    TEST( Footprint, TheShapeIsAttachedWhenOneNonEmptyListPasses )
    {
        test::ChunkFixture world;
        world.set( 10u, 10u, 10u, 1u );
        const Vector3 onGround[] = { v( 10, 10, 10 ) };
        const Vector3 inAir[] = { v( 12, 10, 10 ) };
        AttachBlocks lists[ 3 ] = {};
        EXPECT_TRUE( testPropShapeLists( lists, false, &world.chunks, v( 0, 0, 0 ), Identity ) );  // nothing to test
        lists[ 0 ].blocks = { const_cast< Vector3* >( inAir ), 1u };
        // The only non-empty list has its point in the air, so the shape is not attached.
        EXPECT_FALSE( testPropShapeLists( lists, false, &world.chunks, v( 0, 0, 0 ), Identity ) );
        lists[ 2 ].blocks = { const_cast< Vector3* >( onGround ), 1u };
        // List 2 stands on the block, and one passing non-empty list is enough.
        EXPECT_TRUE( testPropShapeLists( lists, false, &world.chunks, v( 0, 0, 0 ), Identity ) );
        EXPECT_TRUE( testPropShapeListsWithEntities( lists, false, &world.chunks, v( 0, 0, 0 ), Identity, nullptr,
                                                     nullptr ) );
    }

    TEST( Footprint, AConfigIsFoundByItsFirstName )
    {
        std::vector< BlockingConfig > configs( 3u );
        configs[ 0 ].name = 0x10u;
        configs[ 1 ].name = 0x20u;
        configs[ 2 ].name = 0x20u;
        const ds::DynamicArray< BlockingConfig > list{ configs.data(), 3u };
        // Two configs share 0x20; the first one, index 1, is returned.
        EXPECT_EQ( findBlockingConfigIndex( list, 0x20u ), 1u );
        EXPECT_EQ( findBlockingConfigIndex( list, 0x10u ), 0u );
        EXPECT_EQ( findBlockingConfigIndex( list, 0x30u ), NoBlockingConfig );
        // An empty list answers 255.
        EXPECT_EQ( findBlockingConfigIndex( ds::DynamicArray< BlockingConfig >{ nullptr, 0u }, 0x10u ), 255u );
    }
}  // namespace quor
