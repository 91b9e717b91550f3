#include "worldgeneration/sources/global/dungeon_builder.h"

#include "worldgeneration_testsupport/sources/global/dungeon_fixture.h"
#include "entity/sources/global/entity_template.h"
#include "prop_test_support.h"
#include "worldgeneration_testsupport/sources/global/terrain_fixture.h"
#include "vx_world/sources/global/dungeon_chamber.h"
#include "worldgeneration/sources/global/sub_island_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // Every chamber of the fixture filled with air, so that stamping carves it into the terrain.
        struct AirChambers final : DungeonChamberStore
        {
            // Keyed by resource id. Each DungeonChamber points into its voxels and fluid vectors,
            // and map nodes do not move, so adding one id leaves the pointers of the other ids
            // valid.
            std::map< uint32_t, std::vector< uint8_t > > voxels;
            std::map< uint32_t, std::vector< float > > fluid;
            std::map< uint32_t, DungeonChamber > chambers;

            void add( uint32_t id, const Vector3& size )
            {
                // The voxel count is the box volume; a 4×3×5 chamber gives 60 voxels, all 0 (air),
                // each with 0 fluid.
                const uint32_t count = uint32_t( size.x * size.y * size.z );
                voxels[ id ].assign( count, 0u );
                fluid[ id ].assign( count, 0.0f );
                chambers[ id ] = DungeonChamber{ { voxels[ id ].data(), count }, { fluid[ id ].data(), count }, {} };
            }
            // Only the resource id is matched; an id that was never added fails with
            // ErrorId_ResourceNotFound.
            Result< const DungeonChamber* > acquireChamber( const ResourceReference& reference ) override
            {
                const auto found = chambers.find( reference.resourceId );
                return found == chambers.end() ? Result< const DungeonChamber* >::failure( ErrorId_ResourceNotFound )
                                               : Result< const DungeonChamber* >::success( &found->second );
            }
            // Nothing is freed here because the maps own all the storage.
            ErrorId releaseChamber( const DungeonChamber* ) override { return ErrorId_Ok; }
        };

        struct DoorTemplates final : PropTemplateLookup
        {
            EntityTemplate door{};
            const EntityTemplate* getTemplateData( uint32_t templateCrc ) const override
            {
                // Any crc other than the fixture door's yields null.
                return templateCrc == test::FixtureDoorCrc ? &door : nullptr;
            }
        };

        struct BuildRun
        {
            test::TerrainFixture terrain{ 42u, true };
            test::DungeonFixture dungeon;
            AirChambers chambers;
            DoorTemplates templates;
            std::unique_ptr< DungeonLayout > layout = std::make_unique< DungeonLayout >();
            std::unique_ptr< SubIslandRecord > subIsland = std::make_unique< SubIslandRecord >();
            std::vector< GeneratedEntity > storage = std::vector< GeneratedEntity >( 256u );
            // The list starts at count 0 over 256 slots; the tests read the builder's appended
            // entities from its count.
            GeneratedEntityList list{ storage.data(), 0u, 256u };
            uint64_t outcomes[ DungeonPlacementOutcome_Count ] = {};
            DungeonGenerationState state{ 3.0f, 16.0f, false, nullptr };
            DungeonLayoutInput input{};

            BuildRun()
            {
                chambers.add( test::EntranceResourceId, dungeon.entrance.size );
                chambers.add( test::CorridorResourceId, dungeon.corridor.size );
                chambers.add( test::RoomResourceId, dungeon.room.size );
                chambers.add( test::DeadEndResourceId, dungeon.deadEnd.size );
                templates.door.templateCRC = test::FixtureDoorCrc;
                // The layout starts empty, so the chambers counted afterwards are only those
                // placed by build().
                layout->count = 0u;
                *subIsland = SubIslandRecord{};
                subIsland->margin = 4.0f;
                dungeon.definition.distributionScheme = DistributionScheme_RandomOnSurface;
                dungeon.definition.maxEntranceRadius = 0.0f;
                input.pChambers = &chambers;
                input.pTemplates = &templates;
                input.pCreationParameterConfig = &test::getPropCreationParameterConfig();
                // Entrance placement is bounded only by the terrain's own box; the centre bounds
                // are the same box.
                input.entranceBounds = AxisAlignedBox{ terrain.context.boxMin, terrain.context.boxMax };
                input.centreBounds = input.entranceBounds;
                input.pOutcomes = outcomes;
            }

            uint64_t build()
            {
                // The tests treat the return value as the placed area, with 0 meaning nothing was
                // placed.
                return buildDungeonLayout( layout.get(), &terrain.random, &list, terrain.context, terrain.pFluid, &state,
                                           dungeon.definition, *subIsland, input );
            }
        };
    }  // namespace

    TEST( DungeonBuilderTest, BasementDungeonIsPlacedStampedAndGetsItsDoors )
    {
        BuildRun run;
        run.dungeon.definition.maxChamberCount = 12u;
        const uint64_t area = run.build();
        ASSERT_GT( area, 0u );
        EXPECT_EQ( run.outcomes[ DungeonPlacementOutcome_Placed ], 1u );
        ASSERT_GE( run.layout->count, 5u );  // a basement dungeon reaches at least five levels
        uint64_t doors = 0u;
        for( uint64_t i = 0u; i < run.layout->count; ++i )
        {
            const PlacedDungeonChamber& chamber = run.layout->chambers[ i ];
            EXPECT_EQ( chamber.integrate, 0u );
            doors += chamber.doorCount;
            // The chamber's centre voxel is air now.
            const Vector3& centre = chamber.transform.rows[ 3 ];
            // Row 3 of the transform is read as the chamber centre and truncated to a voxel index;
            // 0 is expected there because every chamber was filled with air before stamping.
            EXPECT_EQ( run.terrain.get( uint32_t( centre.x ), uint32_t( centre.y ), uint32_t( centre.z ) ), 0u ) << i;
        }
        // Every placed door must appear as exactly one generated entity.
        EXPECT_EQ( run.list.count, doors );
        EXPECT_FALSE( run.state.failed );

        // The same seed builds the same dungeon.
        BuildRun again;
        // A freshly built BuildRun repeats the same construction, so equal area, chamber count and
        // centre x/z show that the build is deterministic.
        again.dungeon.definition.maxChamberCount = 12u;
        EXPECT_EQ( again.build(), area );
        ASSERT_EQ( again.layout->count, run.layout->count );
        for( uint64_t i = 0u; i < run.layout->count; ++i )
        {
            EXPECT_EQ( again.layout->chambers[ i ].transform.rows[ 3 ].x, run.layout->chambers[ i ].transform.rows[ 3 ].x );
            EXPECT_EQ( again.layout->chambers[ i ].transform.rows[ 3 ].z, run.layout->chambers[ i ].transform.rows[ 3 ].z );
        }
    }

    TEST( DungeonBuilderTest, UnplaceableGuaranteedDungeonFailsTheRunOnlyWithoutBasement )
    {
        struct Case
        {
            bool hasBasement;
            bool prioritizeAsBasement;
            bool expectFailed;
        };
        // Failure is expected only when there is neither a basement nor basement priority; either
        // one keeps state.failed false.
        const Case cases[] = { { false, false, true }, { true, false, false }, { false, true, false } };
        for( const Case& c : cases )
        {
            BuildRun run;
            run.dungeon.definition.guaranteePlacement = true;
            run.dungeon.definition.prioritizeAsBasementDungeon = c.prioritizeAsBasement;
            if( !c.hasBasement )
            {
                // Clearing the basement resource removes the basement alternative.
                run.dungeon.definition.dungeonBasement.pResource = nullptr;
            }
            // No chamber fits into these bounds.
            run.input.entranceBounds = AxisAlignedBox{ Vector3{ 60.0f, 60.0f, 60.0f, 0.0f }, Vector3{ 62.0f, 62.0f, 62.0f, 0.0f } };
            // The bounds are far too small for any chamber, so every case places nothing, whatever
            // is expected for failed.
            EXPECT_EQ( run.build(), 0u );
            EXPECT_EQ( run.outcomes[ DungeonPlacementOutcome_Placed ], 0u );
            EXPECT_EQ( run.layout->count, 0u );
            EXPECT_EQ( run.state.failed, c.expectFailed ) << c.hasBasement << " " << c.prioritizeAsBasement;
        }
    }

    TEST( DungeonBuilderTest, MissingDoorTemplateLeavesTheDoorOut )
    {
        BuildRun run;
        run.templates.door.templateCRC = 0u;
        run.dungeon.definition.maxChamberCount = 8u;
        struct NoTemplates final : PropTemplateLookup
        {
            const EntityTemplate* getTemplateData( uint32_t ) const override { return nullptr; }
        } none;
        // The door crc is cleared and the lookup is replaced by one that returns null for every
        // crc, so no door entity can be built; the dungeon must still be placed.
        run.input.pTemplates = &none;
        EXPECT_GT( run.build(), 0u );
        EXPECT_EQ( run.list.count, 0u );
        EXPECT_EQ( run.outcomes[ DungeonPlacementOutcome_Placed ], 1u );
    }
}  // namespace quor
