/*
 * Tests for stamping a placed dungeon chamber into island terrain, with small in-memory fakes
 * standing in for the chamber store, rain volume, template lookup, blocking island and entity
 * destroyer. StampRun holds a terrain fixture, the fake store and an eight-entry output list, and
 * sends each stamp through stampDungeonChamber. Each test builds a Contents block, registers it
 * under resource id 7 (the id makeChamber always references), stamps, and then checks terrain
 * voxels, fluid bytes, spawned entities or destroyed ids. Most stamping tests also check that
 * every chamber the store handed out was released again.
 */
#include "worldgeneration/sources/global/dungeon_stamping.h"

#include "entity/sources/global/entity_template.h"
#include "prop_test_support.h"
#include "worldgeneration_testsupport/sources/global/dungeon_fixture.h"
#include "worldgeneration_testsupport/sources/global/terrain_fixture.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/dungeon_chamber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace quor
{
    namespace
    {
        // Chamber contents by resource id; counts references so that every find is released.
        struct FakeChamberStore final : DungeonChamberStore
        {
            // Keyed by resource id. A missing key makes acquireChamber fail with
            // ErrorId_ResourceNotFound before the count moves, so a missing chamber needs no
            // release.
            std::map< uint32_t, const DungeonChamber* > chambers;
            // Rises on each successful acquire and falls on each release, whatever the release
            // answers. Tests expect zero after a stamp, so every path that acquired a chamber,
            // including one that fails, must release it.
            int references = 0;
            // Returned by every release. Setting it to an error shows that a failed release does
            // not change the stamp's status.
            ErrorId releaseAnswer = ErrorId_Ok;

            Result< const DungeonChamber* > acquireChamber( const ResourceReference& reference ) override
            {
                const auto found = chambers.find( reference.resourceId );
                if( found == chambers.end() )
                {
                    return Result< const DungeonChamber* >::failure( ErrorId_ResourceNotFound );
                }
                ++references;
                return Result< const DungeonChamber* >::success( found->second );
            }
            ErrorId releaseChamber( const DungeonChamber* ) override
            {
                --references;
                return releaseAnswer;
            }
        };

        struct Rain final : DungeonRainVolume
        {
            bool reaches = true;
            // Rain reaches a chamber only when the flag is set and the water level is above zero.
            // StampRun's input starts with 0.0f, so its level must be raised for rain to count.
            bool intersectsRainVolume( const PlacedDungeonChamber&, float waterLevel ) const override
            {
                return reaches && waterLevel > 0.0f;
            }
        };

        struct Templates final : PropTemplateLookup
        {
            std::map< uint32_t, const EntityTemplate* > byCrc;
            // Unknown CRCs give nullptr. The props test relies on this to make MissingCrc's prop
            // be skipped.
            const EntityTemplate* getTemplateData( uint32_t templateCrc ) const override
            {
                const auto found = byCrc.find( templateCrc );
                return found != byCrc.end() ? found->second : nullptr;
            }
        };

        // Contents of one block value everywhere, with one fluid volume everywhere.
        struct Contents
        {
            // One byte per voxel of the chamber box. A 2 x 2 x 2 chamber needs 8; fewer gives
            // ErrorId_CorruptData.
            std::vector< uint8_t > voxels;
            // One fluid volume per voxel, in step with voxels.
            std::vector< float > fluid;
            std::vector< DungeonProp > props;
            DungeonChamber chamber = {};

            // Calls update so the chamber's spans are valid as soon as the object exists.
            Contents( uint32_t count, uint8_t value, float volume ) : voxels( count, value ), fluid( count, volume )
            {
                update();
            }
            // The chamber holds spans into the three vectors, not copies. After any change that
            // can reallocate them, such as assigning props, update must run again, and the
            // Contents must outlive every stamp that reads it.
            void update()
            {
                chamber.voxels = { voxels.data(), uint32_t( voxels.size() ) };
                chamber.fluidVolumes = { fluid.data(), uint32_t( fluid.size() ) };
                chamber.props = { props.data(), uint32_t( props.size() ) };
            }
        };

        // Center and size in world units, so center 50 with size 2 covers voxels 49 and 50 on that
        // axis. The reference always names resource id 7.
        PlacedDungeonChamber makeChamber( float cx, float cy, float cz, float sx, float sy, float sz )
        {
            PlacedDungeonChamber chamber = test::makePlacedChamber( Vector3{ cx, cy, cz, 0.0f }, Vector3{ sx, sy, sz, 0.0f } );
            chamber.chamberReference = { 7u, DungeonChamberResourceType };
            return chamber;
        }

        // An identity rotation with the translation in row 3, used as a prop or door frame
        // relative to the chamber.
        Matrix43 makeFrame( float x, float y, float z )
        {
            Matrix43 frame = {};
            frame.rows[ 0 ] = Vector3{ 1.0f, 0.0f, 0.0f, 0.0f };
            frame.rows[ 1 ] = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
            frame.rows[ 2 ] = Vector3{ 0.0f, 0.0f, 1.0f, 0.0f };
            frame.rows[ 3 ] = Vector3{ x, y, z, 0.0f };
            return frame;
        }

        // The list points into storage with count 0 and capacity 8, so a StampRun must not be
        // copied or moved. The 2.5f in input is the value the props test reads back as each prop's
        // island level.
        struct StampRun
        {
            test::TerrainFixture terrain{ 42u, true };
            FakeChamberStore store;
            Templates templates;
            Rain rain;
            std::vector< GeneratedEntity > storage = std::vector< GeneratedEntity >( 8u );
            GeneratedEntityList list{ storage.data(), 0u, 8u };
            DungeonStampInput input{ &templates, &test::getPropCreationParameterConfig(), nullptr, 0.0f, 2.5f, 0u, 1u };

            DungeonStampResult stamp( const PlacedDungeonChamber& chamber )
            {
                // The stamp uses the fluid grid passed here as well as the one inside
                // terrain.context. The blocked-cell case clears only the context's pointer.
                return stampDungeonChamber( &list, terrain.context, terrain.pFluid, &store, chamber, input );
            }
        };

        // The island as world blocking sees it, over the terrain fixture's chunks.
        struct BlockingIsland final : WorldBlockingIsland
        {
            // Morton voxel indices are decoded to coordinates and written straight into the
            // fixture's chunks. Removing a voxel writes block 0.
            test::TerrainFixture* pTerrain;
            explicit BlockingIsland( test::TerrainFixture* pFixture ) : pTerrain( pFixture ) {}
            const ChunkHandler* getChunks() const override { return &pTerrain->chunks.chunks; }
            void setBlockAtIndex( uint8_t blockType, VoxelIndex index ) override
            {
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                pTerrain->chunks.set( c.x, c.y, c.z, blockType );
            }
            void removeVoxel( VoxelIndex index ) override
            {
                const VoxelCoordinates c = decodeVoxelMortonIndexInteger( index );
                pTerrain->chunks.set( c.x, c.y, c.z, 0u );
            }
            bool postDestroyEvent( EntityId, bool ) override { return true; }
            void postMarkAsDirtyForSave( EntityId ) override {}
            // Allows a voxel only where the chunk currently holds 0.
            bool canAddVoxelAt( VoxelIndex index, uint16_t ) override
            {
                return pTerrain->chunks.chunks.getVoxel( index ) == 0u;
            }
        };

        struct Destroyer final : DungeonEntityDestroyer
        {
            std::vector< EntityId > destroyed;
            // Stamping code must pass flags 0. Ids are recorded in call order so a test can check
            // both which entities were destroyed and how many times.
            void destroyEntity( EntityId entityId, uint32_t flags ) override
            {
                EXPECT_EQ( flags, 0u );
                destroyed.push_back( entityId );
            }
        };

        // Reads the Position field using the same prop parameter config the stamp wrote with. A
        // failed read is flagged, and the zero vector is returned.
        Vector3 readPosition( const GeneratedEntity& entity )
        {
            Vector3 position{};
            EXPECT_TRUE( CreationParameter::readField( ValueImage{ &position, sizeof( Vector3 ) },
                                                       CreationParameterField_Position, &entity.creationParameter,
                                                       &test::getPropCreationParameterConfig() ) );
            return position;
        }
    }  // namespace

    TEST( DungeonStampingTest, KeepTerrainVoxelsFollowTheIntegrateFlag )
    {
        struct Case
        {
            uint8_t value;
            uint8_t integrate;
            uint8_t expected;  // in terrain of type 1
        };
        // The chamber covers voxels 49 to 50 on each axis around (50, 40, 50). Value 250 keeps the
        // terrain's 1 unless integrate is set, in which case it clears to 0. Value 0 carves air
        // either way, and 5 writes block 5.
        const Case cases[] = { { 250u, 0u, 1u }, { 250u, 1u, 0u }, { 0u, 0u, 0u }, { 0u, 1u, 0u }, { 5u, 0u, 5u } };
        for( const Case& c : cases )
        {
            StampRun run;
            Contents contents( 8u, c.value, 0.0f );
            run.store.chambers[ 7u ] = &contents.chamber;
            PlacedDungeonChamber chamber = makeChamber( 50.0f, 40.0f, 50.0f, 2.0f, 2.0f, 2.0f );
            chamber.integrate = c.integrate;
            const DungeonStampResult result = run.stamp( chamber );
            EXPECT_EQ( result.status, ErrorId_Ok );
            // Only the z = 50 layer of the 2 x 2 x 2 box is checked.
            for( uint32_t x = 49u; x <= 50u; ++x )
            {
                for( uint32_t y = 39u; y <= 40u; ++y )
                {
                    EXPECT_EQ( run.terrain.get( x, y, 50u ), c.expected ) << int( c.value ) << " " << int( c.integrate );
                }
            }
            EXPECT_EQ( run.terrain.get( 48u, 40u, 50u ), 1u );  // next to the chamber: untouched
            EXPECT_EQ( run.store.references, 0 );
            // Only the kept-terrain case writes no voxel. In every other case the box spans voxels
            // 49 to 50, so its max is 51, one past the last voxel.
            if( c.value == 250u && c.integrate == 0u )
            {
                EXPECT_GT( result.voxelBox.min.x, result.voxelBox.max.x );  // nothing written: the box stays empty
            }
            else
            {
                EXPECT_EQ( result.voxelBox.min.x, 49.0f );
                EXPECT_EQ( result.voxelBox.max.x, 51.0f );
                EXPECT_EQ( result.voxelBox.min.y, 39.0f );
                EXPECT_EQ( result.voxelBox.max.y, 41.0f );
            }
        }
    }

    TEST( DungeonStampingTest, FluidVolumesAndRainWater )
    {
        struct Case
        {
            uint8_t value;
            float volume;
            bool entrance;
            uint8_t oldLevel;
            uint8_t expected;
        };
        // A one-voxel chamber at (30, 10, 30), below the terrain; the water level is 10.25.
        const Case cases[] = {
            { 0u, 0.5f, false, 0u, 64u },     // ceil( 63.5 )
            { 0u, 1.0f, false, 0u, 127u },
            { 250u, 0.5f, true, 0u, 32u },    // ceil( 0.25 x 127 ) from the rain
            { 250u, 0.5f, true, 100u, 127u }, // the old level is added, the sum clamped
            { 250u, 0.5f, false, 0u, 0u },    // rain reaches the entrance only
        };
        for( const Case& c : cases )
        {
            StampRun run;
            run.input.pRain = &run.rain;
            // 10.25 puts the surface a quarter of the way up the voxel at y = 10, so rain adds
            // ceil( 0.25 x 127 ) = 32. With an old level of 100 that is 132, clamped to 127.
            run.input.waterLevel = 10.25f;
            Contents contents( 1u, c.value, c.volume );
            run.store.chambers[ 7u ] = &contents.chamber;
            PlacedDungeonChamber chamber = makeChamber( 30.5f, 10.5f, 30.5f, 1.0f, 1.0f, 1.0f );
            chamber.integrate = 1u;
            chamber.isEntrance = c.entrance ? 1u : 0u;
            // The fixture's default level for the cell is used unless a case asks for an old
            // level.
            if( c.oldLevel != 0u )
            {
                run.terrain.setFluid( 30u, 10u, 30u, c.oldLevel );
            }
            EXPECT_EQ( run.stamp( chamber ).status, ErrorId_Ok );
            EXPECT_EQ( run.terrain.pFluid->getLevel( 30u, 10u, 30u ), c.expected )
                << int( c.value ) << " " << c.volume << " " << c.entrance;
        }

        // A blocked cell keeps its byte.
        StampRun run;
        Contents contents( 1u, 0u, 1.0f );
        run.store.chambers[ 7u ] = &contents.chamber;
        // The cell is written through the raw pointer after the context loses its fluid pointer,
        // so the stamp cannot change its byte through a level write. The stamp's status is not
        // checked here, only the byte.
        uint8_t* pCell = run.terrain.pFluid->getCell( 30u, 10u, 30u );
        const PlacedDungeonChamber chamber = makeChamber( 30.5f, 10.5f, 30.5f, 1.0f, 1.0f, 1.0f );
        run.terrain.context.edit.pFluid = nullptr;  // the block write leaves the cell as it is
        *pCell = 0x81u;
        run.stamp( chamber );
        EXPECT_EQ( *pCell, 0x81u );
    }

    TEST( DungeonStampingTest, ChamberNotPreloadedWritesNothing )
    {
        StampRun run;
        // Nothing is registered under id 7 yet, so the acquire fails. The box stays inverted and
        // the terrain keeps its 1.
        const DungeonStampResult result = run.stamp( makeChamber( 50.0f, 40.0f, 50.0f, 2.0f, 2.0f, 2.0f ) );
        EXPECT_EQ( result.status, ErrorId_ResourceNotFound );
        EXPECT_GT( result.voxelBox.min.x, result.voxelBox.max.x );
        EXPECT_EQ( run.terrain.get( 49u, 39u, 49u ), 1u );

        // Contents shorter than the box are refused rather than read past their end.
        Contents shortContents( 7u, 0u, 0.0f );
        run.store.chambers[ 7u ] = &shortContents.chamber;
        // Seven voxels for a box that needs eight. References returning to zero shows the chamber
        // was released on this failing path too.
        EXPECT_EQ( run.stamp( makeChamber( 50.0f, 40.0f, 50.0f, 2.0f, 2.0f, 2.0f ) ).status, ErrorId_CorruptData );
        EXPECT_EQ( run.terrain.get( 49u, 39u, 49u ), 1u );
        EXPECT_EQ( run.store.references, 0 );

        // A failed release is traced; the stamp still counts.
        Contents contents( 8u, 0u, 0.0f );
        run.store.chambers[ 7u ] = &contents.chamber;
        run.store.releaseAnswer = ErrorId_InvalidState;
        // Status is Ok and the voxel is carved even though release answers ErrorId_InvalidState.
        EXPECT_EQ( run.stamp( makeChamber( 50.0f, 40.0f, 50.0f, 2.0f, 2.0f, 2.0f ) ).status, ErrorId_Ok );
        EXPECT_EQ( run.terrain.get( 49u, 39u, 49u ), 0u );
    }

    TEST( DungeonStampingTest, PropsSnapAndDeadEndSpawnersStayInDeadEnds )
    {
        constexpr uint32_t LampCrc = 0x1a1a1a1au;
        constexpr uint32_t SpawnerCrc = 0x2b2b2b2bu;
        constexpr uint32_t MissingCrc = 0x3c3c3c3cu;
        // The spawner template carries a Spawner component built from this data, declared with its
        // signature CRC.
        SpawnerInitDataView spawnerData = { 1u, true, 0u, false };
        ComponentDeclaration spawnerDeclaration = { &spawnerData, SpawnerInitDataSignatureCrc, "Spawner" };
        EntityTemplate spawner{};
        spawner.templateCRC = SpawnerCrc;
        spawner.components = { &spawnerDeclaration, 1u };
        EntityTemplate lamp{};
        lamp.templateCRC = LampCrc;

        for( const uint8_t deadEnd : { uint8_t( 0u ), uint8_t( 1u ) } )
        {
            StampRun run;
            run.templates.byCrc[ LampCrc ] = &lamp;
            run.templates.byCrc[ SpawnerCrc ] = &spawner;
            Contents contents( 64u, 0u, 0.0f );
            // Only the first lamp should appear. The spawner is kept only in a dead end,
            // MissingCrc has no template, and the last lamp lies at x = -1930, outside the island.
            contents.props = { DungeonProp{ LampCrc, makeFrame( 0.2f, -1.5f, 0.7f ) },
                               DungeonProp{ SpawnerCrc, makeFrame( 1.0f, -1.0f, 1.0f ) },
                               DungeonProp{ MissingCrc, makeFrame( 0.0f, 0.0f, 0.0f ) },
                               DungeonProp{ LampCrc, makeFrame( -2000.0f, 0.0f, 0.0f ) } };  // off the island
            contents.update();
            run.store.chambers[ 7u ] = &contents.chamber;
            // A 4 x 4 x 4 chamber covering 68 to 72 on each axis. Its 64 voxels are all air, so
            // props land in open space.
            PlacedDungeonChamber chamber = makeChamber( 70.0f, 80.0f, 70.0f, 4.0f, 4.0f, 4.0f );
            chamber.isDeadEnd = deadEnd;
            EXPECT_EQ( run.stamp( chamber ).status, ErrorId_Ok );
            ASSERT_EQ( run.list.count, deadEnd != 0u ? 2u : 1u );
            EXPECT_EQ( run.list.pEntries[ 0 ].templateCRC, LampCrc );
            const Vector3 position = readPosition( run.list.pEntries[ 0 ] );
            // The lamp offset (0.2, -1.5, 0.7) from center (70, 80, 70) gives (70.2, 78.5, 70.7).
            // The expected (70.5, 78, 70.5) matches flooring each coordinate and adding 0.5 on x
            // and z only.
            EXPECT_EQ( position.x, 70.5f );
            EXPECT_EQ( position.y, 78.0f );
            EXPECT_EQ( position.z, 70.5f );
            float level = 0.0f;
            EXPECT_TRUE( CreationParameter::readField( ValueImage{ &level, 4u }, CreationParameterField_IslandLevel,
                                                       &run.list.pEntries[ 0 ].creationParameter,
                                                       &test::getPropCreationParameterConfig() ) );
            EXPECT_EQ( level, 2.5f );
            // In a dead end the spawner follows the lamp, in prop order.
            if( deadEnd != 0u )
            {
                EXPECT_EQ( run.list.pEntries[ 1 ].templateCRC, SpawnerCrc );
            }
        }
    }

    TEST( DungeonStampingTest, DoorStandsTwoBelowAndHalfAsideAfterTheHalfTurn )
    {
        constexpr uint32_t DoorCrc = 0x0d00d001u;
        EntityTemplate door{};
        door.templateCRC = DoorCrc;
        StampRun run;
        // The chamber frame is identity and the door frame sits at (10, 5, 10). The door lands at
        // (9.5, 3, 10.5): two units lower, half a unit back on x and forward on z.
        spawnDungeonDoor( &run.list, run.terrain.context, &door, DoorCrc, makeFrame( 0.0f, 0.0f, 0.0f ),
                          makeFrame( 10.0f, 5.0f, 10.0f ), &test::getPropCreationParameterConfig(), 0u );
        ASSERT_EQ( run.list.count, 1u );
        EXPECT_EQ( run.list.pEntries[ 0 ].templateCRC, DoorCrc );
        const Vector3 position = readPosition( run.list.pEntries[ 0 ] );
        EXPECT_EQ( position.x, 9.5f );
        EXPECT_EQ( position.y, 3.0f );
        EXPECT_EQ( position.z, 10.5f );
        Quaternion orientation{};
        ASSERT_TRUE( CreationParameter::readField( ValueImage{ &orientation, sizeof( Quaternion ) },
                                                   CreationParameterField_Orientation,
                                                   &run.list.pEntries[ 0 ].creationParameter,
                                                   &test::getPropCreationParameterConfig() ) );
        // A half turn about y has |y| = 1 and w = 0 whatever the sign convention.
        EXPECT_NEAR( std::fabs( orientation.y ), 1.0f, 1e-5f );  // a half turn about y
        EXPECT_NEAR( orientation.w, 0.0f, 1e-5f );

        // Off the island: nothing added.
        spawnDungeonDoor( &run.list, run.terrain.context, &door, DoorCrc, makeFrame( 0.0f, 0.0f, 0.0f ),
                          makeFrame( -50.0f, 5.0f, 10.0f ), &test::getPropCreationParameterConfig(), 0u );
        EXPECT_EQ( run.list.count, 1u );

        // A full list drops the door instead of writing past its end.
        run.list.count = run.list.capacity;
        spawnDungeonDoor( &run.list, run.terrain.context, &door, DoorCrc, makeFrame( 0.0f, 0.0f, 0.0f ),
                          makeFrame( 10.0f, 5.0f, 10.0f ), &test::getPropCreationParameterConfig(), 0u );
        EXPECT_EQ( run.list.count, run.list.capacity );
    }

    TEST( DungeonStampingTest, BlockingEntitiesWhereTheChamberWritesAreDestroyedOnce )
    {
        StampRun run;
        BlockingIsland island( &run.terrain );
        // Two-voxel pillars: one inside the chamber's box, one inside but only under keep-terrain voxels, one outside.
        std::vector< Vector3 > offsets = { Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 0.0f, 1.0f, 0.0f, 0.0f } };
        // Each blocking entity fills two voxels, one above the other, with block type 5.
        BlockEntry entry{ BlockTypeIds( 5 ), { offsets.data(), 2u } };
        BlockingConfig config{};
        config.blockData = { &entry, 1u };
        WorldBlockingInitData initData{};
        initData.commonInitData.blockingConfigs = { &config, 1u };
        // Entity 10 sits in the carved part of the chamber, entity 11 at x = 68.5 lies in the
        // keep-terrain slab, and entity 12 at 90.5 is outside the 68 to 72 box.
        const Vector3 positions[ 3 ] = { Vector3{ 70.5f, 80.0f, 70.5f, 0.0f }, Vector3{ 68.5f, 80.0f, 68.5f, 0.0f },
                                         Vector3{ 90.5f, 80.0f, 90.5f, 0.0f } };
        WorldBlockingComponentState components[ 3 ] = {};
        for( uint32_t i = 0u; i < 3u; ++i )
        {
            components[ i ].header.entityId = EntityId( 10u + i );
            components[ i ].header.flags = ComponentFlag_Active;
            components[ i ].position = positions[ i ];
            components[ i ].orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            // Initializing against BlockingIsland writes each pillar into the fixture's terrain.
            WorldBlocking::create( &components[ i ], &initData );
            ASSERT_TRUE( WorldBlocking::initialize( &components[ i ], &island ) );
        }
        // A 4-voxel chamber from 68 to 72 on x and z and 78 to 82 on y; its x = 0 slab keeps the terrain.
        Contents contents( 64u, 0u, 0.0f );
        // The first 16 of 64 voxels form the 4 x 4 slab at the chamber's lowest x.
        for( uint32_t i = 0u; i < 16u; ++i )
        {
            contents.voxels[ i ] = DungeonKeepTerrainVoxel;
        }
        run.store.chambers[ 7u ] = &contents.chamber;
        Destroyer destroyer;
        const PlacedDungeonChamber chamber = makeChamber( 70.0f, 80.0f, 70.0f, 4.0f, 4.0f, 4.0f );
        removeBlockingEntitiesInChamber( &destroyer, &run.store, chamber,
                                         WorldBlockingComponents::fromSpan( { components, 3u } ) );
        // Only entity 10 has a voxel under a written chamber voxel, and it is destroyed exactly
        // once. References at zero shows the chamber was released.
        ASSERT_EQ( destroyer.destroyed.size(), 1u );
        EXPECT_EQ( destroyer.destroyed[ 0 ], 10u );
        EXPECT_EQ( run.store.references, 0 );

        // Not preloaded: nothing happens.
        run.store.chambers.clear();
        removeBlockingEntitiesInChamber( &destroyer, &run.store, chamber,
                                         WorldBlockingComponents::fromSpan( { components, 3u } ) );
        EXPECT_EQ( destroyer.destroyed.size(), 1u );
    }

    TEST( DungeonStampingTest, ChangedEntitiesMarkTheirPlayerSlotOrTheirChunk )
    {
        struct Entities final : SavedEntityPositions
        {
            bool findSavedEntityPosition( EntityId entityId, Vector3* pPosition ) const override
            {
                // Ids 3 and 20 share a position under the island surface; 22 is above it, and any
                // other id has no saved position.
                switch( entityId )
                {
                    case 3u:
                    case 20u: *pPosition = Vector3{ 40.0f, 70.0f, 40.0f, 0.0f }; return true;
                    case 22u: *pPosition = Vector3{ 40.0f, 200.0f, 40.0f, 0.0f }; return true;  // above the island
                    default: return false;  // missing, dead or not saved
                }
            }
        } entities;
        test::TerrainFixture terrain;
        ChunkHandler& chunks = terrain.chunks.chunks;
        // Two player slots are in use, so ids 0 and 1 are players and larger ids are looked up as
        // entities.
        IslandSaveTracker tracker{ {}, 2u, &entities, &chunks };
        const ChunkIndex above = getChunkIndex( encodeVoxelMortonIndexInteger( 40u, 70u, 40u ) );
        // The chunk at (40, 70, 40) has no record yet, so its creation shows a mark.
        ASSERT_EQ( chunks.findChunk( above ), nullptr );

        // A player id marks its slot and touches no chunk.
        markChunkAtEntityChanged( &tracker, 1u );
        EXPECT_TRUE( tracker.playerChanged[ 1 ] );
        EXPECT_FALSE( tracker.playerChanged[ 0 ] );
        EXPECT_EQ( chunks.findChunk( above ), nullptr );

        // Neither a missing entity nor one above the island may create a chunk record.
        const uint64_t records = chunks.recordCount;
        markChunkAtEntityChanged( &tracker, 21u );
        markChunkAtEntityChanged( &tracker, 22u );
        EXPECT_EQ( chunks.recordCount, records );

        // Slot 3 is beyond the two players in use: it is an ordinary entity.
        markChunkAtEntityChanged( &tracker, 3u );
        EXPECT_FALSE( tracker.playerChanged[ 3 ] );
        ASSERT_NE( chunks.findChunk( above ), nullptr );
        EXPECT_TRUE( chunks.findChunk( above )->dirty );

        // With no chunk table the mark for 20 must do nothing, even though its position is known.
        tracker.pChunks = nullptr;
        markChunkAtEntityChanged( &tracker, 20u );  // no chunk table: nothing to mark
    }
}  // namespace quor
