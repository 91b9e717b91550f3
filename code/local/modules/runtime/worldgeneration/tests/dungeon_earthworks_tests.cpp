#include "worldgeneration/sources/global/dungeon_earthworks.h"

#include "worldgeneration_testsupport/sources/global/dungeon_fixture.h"
#include "worldgeneration_testsupport/sources/global/terrain_fixture.h"
#include "worldgeneration/sources/global/dungeon_stamping.h"

#include <gtest/gtest.h>

#include <memory>

namespace quor
{
    namespace
    {
        // All gradients zero: the noise is 0 everywhere, so the shapes show their plain form.
        const Noise& getFlatNoise()
        {
            static const Noise s_noise{};
            return s_noise;
        }

        PlacedDungeonChamber makeChamber( float cx, float cy, float cz, float sx, float sy, float sz )
        {
            return test::makePlacedChamber( Vector3{ cx, cy, cz, 0.0f }, Vector3{ sx, sy, sz, 0.0f } );
        }

        struct Rain final : DungeonRainVolume
        {
            bool intersectsRainVolume( const PlacedDungeonChamber&, float ) const override { return true; }
        };

        struct EarthworksRun
        {
            test::TerrainFixture terrain{ 42u, true };
            std::unique_ptr< DungeonLayout > layout = std::make_unique< DungeonLayout >();

            EarthworksRun()
            {
                layout->count = 0u;
                terrain.context.noises[ TerrainNoise_Underside ] = &getFlatNoise();
            }
            void add( const PlacedDungeonChamber& chamber ) { layout->chambers[ layout->count++ ] = chamber; }
        };
    }  // namespace

    TEST( DungeonEarthworksTest, ShellReachesBeyondTheFaceByTheRoundedCorner )
    {
        // An 8 x 6 x 8 chamber: moved half extents 7, 6, 7 and rounding 11. Along x from the centre a voxel centre is
        // inside while it is less than 6.83 from the centre: the other two axes' terms count even at a face centre.
        NoisyBoxShape shape;
        setupChamberShellShape( &shape, &getFlatNoise(), makeChamber( 60.5f, 40.5f, 60.5f, 8.0f, 6.0f, 8.0f ) );
        for( int k = 0; k <= 8; ++k )
        {
            EXPECT_EQ( isInsideNoisyBox( Vector3{ 60.0f + float( k ), 40.0f, 60.0f, 0.0f }, shape ), k <= 6 ) << k;
            EXPECT_EQ( isInsideNoisyBox( Vector3{ 60.0f - float( k ), 40.0f, 60.0f, 0.0f }, shape ), k <= 6 ) << k;
        }
        EXPECT_EQ( shape.scan.min.x, 53.5f );
        EXPECT_EQ( shape.scan.max.y, 46.5f );
    }

    TEST( DungeonEarthworksTest, FoundationNarrowsBelowTheEntrance )
    {
        // A 10 x 6 x 10 entrance whose ground lies 4 above its floor at y 50: below the floor the widths are 8, 7,
        // ... and the foundation ends 5 voxels down.
        PlacedDungeonChamber entrance = makeChamber( 60.0f, 53.0f, 60.0f, 10.0f, 6.0f, 10.0f );
        entrance.isEntrance = 1u;
        entrance.groundOffset = 4.0f;
        FoundationShape shape;
        setupEntranceFoundationShape( &shape, &getFlatNoise(), entrance );
        EXPECT_EQ( shape.inner.max.y, 54.0f );
        EXPECT_EQ( shape.inner.min.y, 50.0f );
        for( int k = 1; k <= 7; ++k )
        {
            EXPECT_EQ( isInsideFoundation( Vector3{ 60.0f, 50.0f - float( k ), 60.0f, 0.0f }, shape ), k <= 5 ) << k;
        }
        // At the floor the foundation is three voxels wider than the entrance on each side (8 from the centre).
        EXPECT_TRUE( isInsideFoundation( Vector3{ 66.0f, 52.0f, 60.0f, 0.0f }, shape ) );
        EXPECT_FALSE( isInsideFoundation( Vector3{ 69.0f, 52.0f, 60.0f, 0.0f }, shape ) );
        // Above the ground it shrinks away quickly.
        EXPECT_FALSE( isInsideFoundation( Vector3{ 66.0f, 55.0f, 60.0f, 0.0f }, shape ) );
    }

    TEST( DungeonEarthworksTest, ShellFillsOnlyEmptyVoxelsOutsideChambers )
    {
        EarthworksRun run;
        // In the air above the surface at 60, reaching into the ground by one voxel.
        const PlacedDungeonChamber chamber = makeChamber( 64.0f, 62.0f, 64.0f, 8.0f, 6.0f, 8.0f );
        run.add( chamber );
        run.terrain.chunks.set( 62u, 61u, 62u, 5u );  // inside the chamber: never touched
        const AxisAlignedBox region = fillAroundChamber( run.terrain.context, chamber, *run.layout, 7u, 0u );
        EXPECT_EQ( region.min.x, 57.0f );
        EXPECT_EQ( run.terrain.get( 64u, 62u, 64u ), 0u );
        EXPECT_EQ( run.terrain.get( 62u, 61u, 62u ), 5u );
        EXPECT_EQ( run.terrain.get( 68u, 62u, 64u ), 7u );  // just beyond the +x face
        EXPECT_EQ( run.terrain.get( 64u, 67u, 64u ), 7u );  // on top
        EXPECT_EQ( run.terrain.get( 64u, 58u, 64u ), 1u );  // terrain stays terrain
        EXPECT_EQ( run.terrain.get( 76u, 62u, 64u ), 0u );  // beyond the scan
    }

    TEST( DungeonEarthworksTest, OnlyTheFirst32ChambersAreProtected )
    {
        EarthworksRun run;
        const PlacedDungeonChamber chamber = makeChamber( 64.0f, 80.0f, 64.0f, 8.0f, 6.0f, 8.0f );
        run.add( chamber );
        // 33 one-voxel chambers against the +x face; with the big one that is 34 boxes.
        for( uint32_t i = 0u; i < 33u; ++i )
        {
            run.add( makeChamber( 68.5f, 77.5f + float( i % 6u ), 60.5f + float( i / 6u ), 1.0f, 1.0f, 1.0f ) );
        }
        fillAroundChamber( run.terrain.context, chamber, *run.layout, 7u, 0u );
        for( uint32_t i = 0u; i < 33u; ++i )
        {
            const uint32_t y = 77u + i % 6u;
            const uint32_t z = 60u + i / 6u;
            EXPECT_EQ( run.terrain.get( 68u, y, z ), i < 31u ? 0u : 7u ) << i;
        }
    }

    TEST( DungeonEarthworksTest, ClearingCarvesAboveTheGroundAndRefillsRainWater )
    {
        struct Case
        {
            float waterLevel;
            bool rain;
            uint8_t expectedAt58;
            uint8_t expectedAt57;
        };
        const Case cases[] = { { 58.25f, true, 32u, 127u }, { 0.0f, true, 0u, 0u }, { 58.25f, false, 0u, 0u } };
        for( const Case& c : cases )
        {
            EarthworksRun run;
            // An entrance sunk into the terrain (surface 60): floor at 50, ground at 54.
            PlacedDungeonChamber entrance = makeChamber( 64.0f, 53.0f, 64.0f, 6.0f, 6.0f, 6.0f );
            entrance.isEntrance = 1u;
            entrance.groundOffset = 4.0f;
            run.add( entrance );
            run.terrain.chunks.set( 64u, 55u, 64u, 5u );  // inside the entrance
            Rain rain;
            carveAboveEntrance( run.terrain.context, entrance, *run.layout, c.waterLevel, 0u, c.rain ? &rain : nullptr );
            EXPECT_EQ( run.terrain.get( 64u, 55u, 64u ), 5u );
            EXPECT_EQ( run.terrain.get( 68u, 57u, 64u ), 0u );  // beside the entrance, above the ground: carved
            EXPECT_EQ( run.terrain.get( 68u, 52u, 64u ), 1u );  // below the ground: kept
            EXPECT_EQ( run.terrain.get( 90u, 57u, 64u ), 1u );  // far away: kept
            EXPECT_EQ( run.terrain.pFluid->getLevel( 67u, 58u, 64u ), c.expectedAt58 ) << c.waterLevel << c.rain;
            EXPECT_EQ( run.terrain.pFluid->getLevel( 67u, 57u, 64u ), c.expectedAt57 ) << c.waterLevel << c.rain;
        }
    }

    TEST( DungeonEarthworksTest, BoxListHelpers )
    {
        DungeonBoxList list;
        list.count = 0u;
        EXPECT_FALSE( isInsideAnyBox( Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, list ) );
        list.boxes[ list.count++ ] = AxisAlignedBox{ Vector3{ 1.0f, 1.0f, 1.0f, 0.0f }, Vector3{ 3.0f, 3.0f, 3.0f, 0.0f } };
        EXPECT_TRUE( isInsideAnyBox( Vector3{ 1.0f, 1.0f, 1.0f, 0.0f }, list ) );
        EXPECT_FALSE( isInsideAnyBox( Vector3{ 3.0f, 2.0f, 2.0f, 0.0f }, list ) );  // max is exclusive
        EXPECT_FLOAT_EQ( computeEntranceRounding( 4.0f ), 8.0f );
    }
}  // namespace quor
