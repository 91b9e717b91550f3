/*
 * Tests placeProps, which picks positions for props named by a PropSpawnDefinition, stamps each
 * prop's block shape into the fixture's voxels and appends a GeneratedEntity carrying its creation
 * parameters. It also tests computeVoxelCoverage and isGeneratedPropOverridden. PropTemplate
 * builds an EntityTemplate whose one WorldBlocking component carries a given block shape.
 * Templates resolves template CRCs to those templates, and PropRun bundles the output list with
 * the PropPlacementInput that placeProps reads. Results are checked by reading fields back with
 * CreationParameter::readField and by reading voxels from the TerrainFixture.
 */
#include "worldgeneration/sources/global/prop_placement.h"

#include "entity/sources/global/component_value_coding.h"
#include "entity/sources/global/entity_template.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/voxel_placement.h"

#include "prop_test_support.h"
#include "worldgeneration_testsupport/sources/global/terrain_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Builds a Vector3 whose w is 0.
        Vector3 v( float x, float y, float z )
        {
            return Vector3{ x, y, z, 0.0f };
        }

        const EntityCreationParameterConfig& getPropConfig()
        {
            return test::getPropCreationParameterConfig();
        }

        // A prop template: one blocking component whose default shape is the given entries.
        struct PropTemplate
        {
            // Owns one offset list per block type; each entry views the data of its list.
            std::vector< std::vector< Vector3 > > lists;
            std::vector< BlockEntry > entries;
            std::vector< Vector3 > attach;
            BlockingConfig config{};
            WorldBlockingInitData initData{};
            ComponentDeclaration declaration{};
            EntityTemplate entityTemplate{};

            // The members point at one another: config at entries and attach, initData at config,
            // declaration at initData, entityTemplate at declaration. An instance must therefore
            // stay where it was built, because a copy would still point into the original.
            PropTemplate( uint32_t crc, std::vector< std::pair< BlockTypeIds, std::vector< Vector3 > > > blocks,
                          uint32_t flags = 0u, std::vector< Vector3 > attachOffsets = {} )
                : attach( std::move( attachOffsets ) )
            {
                lists.reserve( blocks.size() );
                // Each entry pairs a block type with a view over the list just pushed, so entries
                // and lists keep the same order.
                for( auto& block : blocks )
                {
                    lists.push_back( std::move( block.second ) );
                    entries.push_back( BlockEntry{ block.first, { lists.back().data(), uint32_t( lists.back().size() ) } } );
                }
                config.blockData = { entries.data(), uint32_t( entries.size() ) };
                // The attach offsets fill the first attach slot only.
                config.attachBlocks[ 0 ].blocks = { attach.data(), uint32_t( attach.size() ) };
                initData.commonInitData.blockingConfigs = { &config, 1u };
                // Flags are WorldBlockingFlags bits given as masks, such as 1u <<
                // WorldBlockingFlags_MakeRoomOnPlacement.
                initData.commonInitData.flags = flags;
                // The declaration is tagged with the WorldBlocking init-data signature CRC and the
                // name WorldBlocking.
                declaration = ComponentDeclaration{ &initData, ComponentConfigList::WorldBlockingInitDataSignatureCrc,
                                                    "WorldBlocking" };
                entityTemplate.templateCRC = crc;
                entityTemplate.components = { &declaration, 1u };
            }
        };

        struct Templates final : PropTemplateLookup
        {
            std::map< uint32_t, const EntityTemplate* > byCrc;
            // Returns the template registered for the CRC, or nullptr for any other CRC.
            // placeProps traces a nullptr as an invalid template.
            const EntityTemplate* getTemplateData( uint32_t templateCrc ) const override
            {
                const auto found = byCrc.find( templateCrc );
                return found != byCrc.end() ? found->second : nullptr;
            }
        };

        struct PropRun
        {
            // Room for 64 entities with none used at the start. Several placeProps calls in one
            // test append to the same list.
            std::vector< GeneratedEntity > storage = std::vector< GeneratedEntity >( 64u );
            GeneratedEntityList list{ storage.data(), 0u, 64u };
            Templates templates;
            // The 3.5 comes back as each prop's IslandLevel creation parameter.
            PropPlacementInput input{ &templates, &getPropConfig(), 3.5f };
        };

        // A tree: a trunk of 5 standing on the ground, a marker above, and a free cell over it.
        const uint32_t TreeCrc = 0x11112222u;
        // The attach list holds one offset, directly below the trunk.
        PropTemplate makeTree()
        {
            return PropTemplate( TreeCrc,
                                 { { BlockTypeIds( 5 ), { v( 0, 0, 0 ) } },
                                   { BlockTypeIds_InvisibleCollision, { v( 0, 1, 0 ) } },
                                   { BlockTypeIds_Empty, { v( 0, 2, 0 ) } } },
                                 0u, { v( 0, -1, 0 ) } );
        }

        // Definitions default to RandomOnSurface, and tests needing another scheme overwrite it.
        // Counts, densities and flags stay zero unless set.
        PropSpawnDefinition makeDefinition( const uint32_t* pCrcs, uint32_t count, uint32_t type )
        {
            PropSpawnDefinition definition{};
            definition.pTemplateCrcs = pCrcs;
            definition.templateCount = count;
            definition.distributionScheme = DistributionScheme_RandomOnSurface;
            definition.distributionType = type;
            return definition;
        }

        // Distance inside the rim: a point at x 100, z 64 lies 36 from the centre (64, 64) and 12
        // inside the rim. The exact centre answers 48.
        float getRimDistance( const Vector3& p )
        {
            const float dx = p.x - 64.0f;
            const float dz = p.z - 64.0f;
            const float d = std::sqrt( dx * dx + dz * dz );
            return d <= 0.0f ? 48.0f : 48.0f - d;  // a circle of radius 48
        }
    }  // namespace

    TEST( PropPlacement, QuantityPlacesStampedPropsWithTheirCreationParameters )
    {
        test::TerrainFixture fixture;
        PropRun run;
        const PropTemplate tree = makeTree();
        run.templates.byCrc[ TreeCrc ] = &tree.entityTemplate;
        // Setting minCount equal to maxCount fixes the quantity at 6, and avoidIslandBorders
        // brings in the rim rule checked below.
        PropSpawnDefinition definition = makeDefinition( &TreeCrc, 1u, QuantityDistributionSignature );
        definition.minCount = 6u;
        definition.maxCount = 6u;
        definition.avoidIslandBorders = true;
        EXPECT_EQ( placeProps( &run.list, fixture.context, &fixture.random, definition, run.input ), 6u );
        ASSERT_EQ( run.list.count, 6u );
        for( uint64_t i = 0u; i < run.list.count; ++i )
        {
            const GeneratedEntity& entity = run.list.pEntries[ i ];
            EXPECT_EQ( entity.templateCRC, TreeCrc );
            Vector3 position{};
            ASSERT_TRUE( CreationParameter::readField( ValueImage{ &position, sizeof( Vector3 ) },
                                                       CreationParameterField_Position, &entity.creationParameter,
                                                       &getPropConfig() ) );
            EXPECT_EQ( position.y, 60.0f );
            // x lies in the middle of a voxel, n + 0.5, so truncating it gives the stamped column.
            EXPECT_EQ( position.x - std::floor( position.x ), 0.5f );
            // voxelIndex is the Morton code of the stored position.
            EXPECT_EQ( entity.voxelIndex, encodeVoxelMortonIndex( position ) );
            const uint32_t x = uint32_t( position.x );
            const uint32_t z = uint32_t( position.z );
            // The trunk fills the ground-level cell at y 60, and the marker above it reads back as
            // 253.
            EXPECT_EQ( fixture.get( x, 60u, z ), 5u );
            EXPECT_EQ( fixture.get( x, 61u, z ), 253u );
            EXPECT_GE( getRimDistance( position ), 4.0f );  // the rim rule's last attempt still keeps 4.2
            uint8_t cluster = 0u;
            float age = 0.0f;
            float level = 0.0f;
            EXPECT_TRUE( CreationParameter::readField( ValueImage{ &cluster, 1u }, CreationParameterField_ClusterId,
                                                       &entity.creationParameter, &getPropConfig() ) );
            EXPECT_TRUE( CreationParameter::readField( ValueImage{ &age, 4u }, CreationParameterField_Age,
                                                       &entity.creationParameter, &getPropConfig() ) );
            EXPECT_TRUE( CreationParameter::readField( ValueImage{ &level, 4u }, CreationParameterField_IslandLevel,
                                                       &entity.creationParameter, &getPropConfig() ) );
            // Each prop gets cluster id 255, an age in [7200, 36000) and the island level taken
            // from PropRun's input.
            EXPECT_EQ( cluster, 255u );
            EXPECT_GE( age, 7200.0f );
            EXPECT_LT( age, 36000.0f );
            EXPECT_EQ( level, 3.5f );
        }
    }

    TEST( PropPlacement, PlaceOnceDensityAndMissingTemplates )
    {
        test::TerrainFixture fixture;
        PropRun run;
        const PropTemplate tree = makeTree();
        run.templates.byCrc[ TreeCrc ] = &tree.entityTemplate;
        const PropSpawnDefinition once = makeDefinition( &TreeCrc, 1u, PlaceOnceDistributionSignature );
        // PlaceOnce places a single prop even though the counts are zero.
        EXPECT_EQ( placeProps( &run.list, fixture.context, &fixture.random, once, run.input ), 1u );

        PropSpawnDefinition none = makeDefinition( &TreeCrc, 1u, DensityDistributionSignature );
        // Density with maxDensity left at 0 places nothing.
        EXPECT_EQ( placeProps( &run.list, fixture.context, &fixture.random, none, run.input ), 0u );
        // An unknown distribution type places nothing, even with a density set.
        none.distributionType = 0x12345678u;  // unknown kind
        none.maxDensity = 5.0f;
        EXPECT_EQ( placeProps( &run.list, fixture.context, &fixture.random, none, run.input ), 0u );

        const uint32_t missing = 0xabcdef01u;
        test::TraceRecorder traces;
        EXPECT_EQ( placeProps( &run.list, fixture.context, &fixture.random,
                               makeDefinition( &missing, 1u, PlaceOnceDistributionSignature ), run.input ),
                   0u );
        const std::vector< std::string > lines = traces.withPrefix( "[worldgeneration] Invalid Prop TemplateCRC" );
        ASSERT_EQ( lines.size(), 60u );  // one per attempt
        EXPECT_EQ( lines[ 0 ], "[worldgeneration] Invalid Prop TemplateCRC 0xabcdef01.\n" );
        // The missing template is traced on each of 60 attempts and nothing is added, so the list
        // still holds only the earlier PlaceOnce prop.
        EXPECT_EQ( run.list.count, 1u );
    }

    // A prop bound to the centre (the islands' landing pad) stands at the centre when its footprint fits there,
    // else at the nearest free column of the rings round it, tried in a fixed order of directions.
    TEST( PropPlacement, ACentrePropWhoseCentreIsTakenStandsAtTheNearestFreeColumn )
    {
        const uint32_t padCrc = 0x55556666u;
        // A 3 x 3 platform level with the ground: a step beside the column blocks it, as a slope does.
        std::vector< Vector3 > platform;
        // Offsets -1..1 on x and z give the platform's nine cells, all at the ground-level offset
        // 0.
        for( float x = -1.0f; x <= 1.0f; x += 1.0f )
        {
            for( float z = -1.0f; z <= 1.0f; z += 1.0f )
            {
                platform.push_back( v( x, 0, z ) );
            }
        }
        const PropTemplate pad( padCrc, { { BlockTypeIds( 5 ), platform } } );
        const struct
        {
            const char* pName;
            std::vector< Vector3 > steps;  // solid voxels on the ground
            Vector3 expected;
        } cases[] = {
            { "free centre", {}, v( 64.5f, 60.0f, 64.5f ) },
            { "step beside the centre", { v( 65, 60, 64 ) }, v( 68.5f, 60.0f, 64.5f ) },
            { "steps beside the centre and the first ring's +x", { v( 65, 60, 64 ), v( 69, 60, 64 ) },
              v( 64.5f, 60.0f, 68.5f ) },
        };
        // The pad centred on column 64 covers columns 63 to 65, so a step at x 65 blocks the
        // centre. The first ring's +x column, 68, covers 67 to 69, and a step at 69 blocks it as
        // well, leaving +z at (64, 68). Positions sit in voxel middles, hence the .5.
        for( const auto& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            // A new fixture for each case, so earlier steps and stamps do not carry over.
            test::TerrainFixture fixture;
            for( const Vector3& step : entry.steps )
            {
                // Block 1 at y 60 fills a cell the platform would need.
                fixture.chunks.set( uint32_t( step.x ), uint32_t( step.y ), uint32_t( step.z ), 1u );
            }
            PropRun run;
            run.templates.byCrc[ padCrc ] = &pad.entityTemplate;
            PropSpawnDefinition once = makeDefinition( &padCrc, 1u, PlaceOnceDistributionSignature );
            once.distributionScheme = DistributionScheme_IslandCenterOnSurface;
            once.avoidSubterrain = true;
            // Exactly one pad must be placed in each case, whichever column it ends up in.
            ASSERT_EQ( placeProps( &run.list, fixture.context, &fixture.random, once, run.input ), 1u );
            Vector3 position{};
            ASSERT_TRUE( CreationParameter::readField( ValueImage{ &position, sizeof( Vector3 ) },
                                                       CreationParameterField_Position,
                                                       &run.list.pEntries[ 0 ].creationParameter, &getPropConfig() ) );
            EXPECT_EQ( position.x, entry.expected.x );
            EXPECT_EQ( position.y, entry.expected.y );
            EXPECT_EQ( position.z, entry.expected.z );
            // The pad's own block 5 now fills the ground cell of its column.
            EXPECT_EQ( fixture.get( uint32_t( position.x ), 60u, uint32_t( position.z ) ), 5u );
        }
    }

    TEST( PropPlacement, AFootprintOverlappingSolidVoxelsIsNeverPlaced )
    {
        test::TerrainFixture fixture;
        PropRun run;
        const uint32_t crc = 0x33334444u;
        // Its root reaches into the ground.
        const PropTemplate rooted( crc, { { BlockTypeIds( 5 ), { v( 0, 0, 0 ), v( 0, -1, 0 ) } } } );
        run.templates.byCrc[ crc ] = &rooted.entityTemplate;
        PropSpawnDefinition definition = makeDefinition( &crc, 1u, QuantityDistributionSignature );
        definition.minCount = 3u;
        definition.maxCount = 3u;
        // The lower cell overlaps the ground, so all three placements fail and nothing is stamped.
        EXPECT_EQ( placeProps( &run.list, fixture.context, &fixture.random, definition, run.input ), 0u );
        EXPECT_EQ( fixture.count( 5u ), 0u );

        // The same shape with MakeRoomOnPlacement may replace terrain.
        const PropTemplate roomy( crc, { { BlockTypeIds( 5 ), { v( 0, 0, 0 ), v( 0, -1, 0 ) } } },
                                  1u << WorldBlockingFlags_MakeRoomOnPlacement );
        run.templates.byCrc[ crc ] = &roomy.entityTemplate;
        // With MakeRoomOnPlacement each of the three props stamps both of its cells: 3 x 2 = 6
        // blocks of type 5.
        EXPECT_EQ( placeProps( &run.list, fixture.context, &fixture.random, definition, run.input ), 3u );
        EXPECT_EQ( fixture.count( 5u ), 6u );

        // On a sub-island no wider than the inset the surface schemes place nothing.
        test::TerrainFixture narrow;
        narrow.context.size.x = 0.0f;
        // Only size.x is narrowed. run.list keeps its three earlier props and gains none.
        EXPECT_EQ( placeProps( &run.list, narrow.context, &narrow.random, definition, run.input ), 0u );
    }

    TEST( PropPlacement, CoverageOfAFootprintInFluid )
    {
        test::TerrainFixture fixture( 5u, true );
        const PropTemplate tree = makeTree();
        const Vector3 position = v( 40.5f, 60.0f, 40.5f );
        const Quaternion identity{ 0.0f, 0.0f, 0.0f, 1.0f };
        // There is no fluid yet, so the coverage is 0.
        EXPECT_EQ( computeVoxelCoverage( fixture.pFluid, tree.config, position, identity ), 0.0f );
        // Filling the cells of the tree's three block offsets, y 60 to 62, gives coverage 1. The
        // attach cell at y 59 stays dry, so it is not one of the sampled points.
        for( uint32_t y = 60u; y < 63u; ++y )
        {
            fixture.setFluid( 40u, y, 40u, 127u );
        }
        EXPECT_FLOAT_EQ( computeVoxelCoverage( fixture.pFluid, tree.config, position, identity ), 1.0f );
        fixture.setFluid( 40u, 61u, 40u, 0u );
        fixture.setFluid( 40u, 62u, 40u, 0u );
        // One of three points full: (1/3 - 0.1) / 0.9.
        EXPECT_NEAR( computeVoxelCoverage( fixture.pFluid, tree.config, position, identity ), ( 1.0f / 3.0f - 0.1f ) / 0.9f,
                     1e-6f );
        const BlockingConfig empty{};
        // A config with no blocks samples no points and answers 0.
        EXPECT_EQ( computeVoxelCoverage( fixture.pFluid, empty, position, identity ), 0.0f );
    }
}  // namespace quor

namespace quor
{
    // A prop that the island destroys when its shape is overridden keeps its place only while its cells are as the
    // generator left them: its own stamped blocks are its own, but a block that a later step of the generation put
    // into its free cell (or over its block) makes the island's start find it taken, so the generator leaves it out.
    TEST( PropPlacement, APropWhoseFreeCellALaterStepFilledIsFoundOverridden )
    {
        test::TerrainFixture fixture;
        PropRun run;
        const uint32_t crc = 0x55556666u;
        const std::vector< std::pair< BlockTypeIds, std::vector< Vector3 > > > shape = {
            { BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid, { v( 0, 0, 0 ) } },
            { BlockTypeIds_Empty, { v( 0, 1, 0 ) } } };
        // sprout is destroyed when overridden, lasting has no flags, and roomy also makes room on
        // placement. All three share one CRC and one shape.
        const PropTemplate sprout( crc, shape, 1u << WorldBlockingFlags_DestroyIfOverridden );
        const PropTemplate lasting( crc, shape );
        const PropTemplate roomy( crc, shape,
                                  ( 1u << WorldBlockingFlags_DestroyIfOverridden ) |
                                      ( 1u << WorldBlockingFlags_MakeRoomOnPlacement ) );
        // Only sprout is registered, so both placed props are sprouts.
        run.templates.byCrc[ crc ] = &sprout.entityTemplate;
        PropSpawnDefinition definition = makeDefinition( &crc, 1u, QuantityDistributionSignature );
        definition.minCount = 2u;
        definition.maxCount = 2u;
        ASSERT_EQ( placeProps( &run.list, fixture.context, &fixture.random, definition, run.input ), 2u );
        Vector3 positions[ 2 ] = {};
        Quaternion orientations[ 2 ] = {};
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            ASSERT_TRUE( CreationParameter::readField( ValueImage{ &positions[ index ], sizeof( Vector3 ) },
                                                       CreationParameterField_Position,
                                                       &run.list.pEntries[ index ].creationParameter, &getPropConfig() ) );
            ASSERT_TRUE( CreationParameter::readField( ValueImage{ &orientations[ index ], sizeof( Quaternion ) },
                                                       CreationParameterField_Orientation,
                                                       &run.list.pEntries[ index ].creationParameter, &getPropConfig() ) );
            // As placed: its own stamped block is no other's.
            EXPECT_EQ( BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid,
                       fixture.get( uint32_t( positions[ index ].x ), uint32_t( positions[ index ].y ),
                                    uint32_t( positions[ index ].z ) ) );
            // A freshly placed prop is not overridden.
            EXPECT_FALSE( isGeneratedPropOverridden( fixture.context.pChunks, &sprout.entityTemplate, positions[ index ],
                                                     orientations[ index ] ) )
                << index;
        }
        // Stone in the first one's free cell, as the terrain of a later sub-island would put it there.
        fixture.chunks.set( uint32_t( positions[ 0 ].x ), uint32_t( positions[ 0 ].y ) + 1u,
                            uint32_t( positions[ 0 ].z ), 1u );
        // Only the first prop, whose free cell now holds stone, is overridden; the untouched
        // second one is not.
        EXPECT_TRUE( isGeneratedPropOverridden( fixture.context.pChunks, &sprout.entityTemplate, positions[ 0 ],
                                                orientations[ 0 ] ) );
        EXPECT_FALSE( isGeneratedPropOverridden( fixture.context.pChunks, &sprout.entityTemplate, positions[ 1 ],
                                                 orientations[ 1 ] ) );
        // A prop that is not destroyed when overridden, or that makes room, stays.
        EXPECT_FALSE( isGeneratedPropOverridden( fixture.context.pChunks, &lasting.entityTemplate, positions[ 0 ],
                                                 orientations[ 0 ] ) );
        EXPECT_FALSE( isGeneratedPropOverridden( fixture.context.pChunks, &roomy.entityTemplate, positions[ 0 ],
                                                 orientations[ 0 ] ) );
        // Another block over its own block's cell is taken too.
        fixture.chunks.set( uint32_t( positions[ 1 ].x ), uint32_t( positions[ 1 ].y ), uint32_t( positions[ 1 ].z ), 2u );
        EXPECT_TRUE( isGeneratedPropOverridden( fixture.context.pChunks, &sprout.entityTemplate, positions[ 1 ],
                                                orientations[ 1 ] ) );
    }
}  // namespace quor
