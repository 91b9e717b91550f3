/*
 * Checks the two parts of the fluid source. pourFluid moves one cell's 0 to 127 level by
 * throughput times tick length times 127, rounded up. initializeFluidSourceComponent places the
 * source at its slot position plus its offset turned by the slot orientation, truncated to a cell
 * that must lie inside the island's fluid grid. The second test builds a 64-cell cube grid,
 * finishes its stepwise clear, places the source, pours for three ticks through updateFluidSource,
 * then tries cells outside the grid and a missing grid.
 */
#include "gameplay_components/sources/global/fluid_source_component.h"

#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/server_component_types.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    TEST( FluidSource, PourLevelsPerTickRoundUpAndTheSignNeedsAWholeNegativeThroughput )
    {
        const float dt = 1.0f / 30.0f;
        // At 1/30 s a 4-per-second source moves 4 / 30 * 127 = 16.93 levels, rounded up to 17. A
        // negative throughput drains only once its whole part is nonzero: -0.99 still pours
        // ceil(0.99 / 30 * 127) = 5, while -1.0 drains 5. Cells with the 0x80 bit set are left
        // unchanged.
        const struct
        {
            uint8_t cell;
            float throughput;
            uint8_t expected;
        } cases[] = {
            { 0u, 4.0f, 17u },      // ceil(16.93)
            { 119u, 4.0f, 127u },   // the eighth tick fills the cell
            { 127u, 4.0f, 127u },   // full stays full
            { 0u, -0.5f, 3u },      // whole part 0: pours (ceil(2.12))
            { 10u, -0.99f, 15u },   // still pours
            { 10u, -1.0f, 5u },     // drains ceil(4.23) = 5
            { 3u, -4.0f, 0u },      // not below empty
            { 0x80u, 4.0f, 0x80u }, // blocked: unchanged
            { 0x85u, -4.0f, 0x85u },
            { 50u, 0.0f, 50u },
        };
        for( const auto& c : cases )
        {
            EXPECT_EQ( pourFluid( c.cell, c.throughput, dt ), c.expected ) << int( c.cell ) << " " << c.throughput;
        }
        // A NaN throughput or a negative tick length leaves the cell as it was.
        EXPECT_EQ( pourFluid( 5u, std::nanf( "" ), dt ), 5u );
        EXPECT_EQ( pourFluid( 5u, 4.0f, -1.0f ), 5u );

        // An empty cell fills on the eighth tick of a 4-per-second source.
        uint8_t cell = 0u;
        int ticks = 0;
        // At 17 per tick the cell reaches 119 after seven ticks, and the eighth is capped at 127;
        // the 100-tick bound only ends the loop if filling never finishes.
        while( cell < 127u && ticks < 100 )
        {
            cell = pourFluid( cell, 4.0f, dt );
            ++ticks;
        }
        EXPECT_EQ( ticks, 8 );
    }

    TEST( FluidSource, TheCellIsThePositionPlusTheTurnedOffsetAndMustLieInTheGrid )
    {
        test::RecordingAllocator allocator;
        VoxelFluidCreateResult created = VoxelFluid::create( &allocator, IslandSize{ 64u, 64u, 64u } );
        ASSERT_EQ( created.error, ErrorId_Ok );
        VoxelFluid* pFluid = created.clear.pFluid;
        // The clear runs in steps; each TimeOut means more is left, so the loop repeats until the
        // step reports anything else.
        while( created.clear.step() == ErrorId_TimeOut )
        {
        }
        IslandComponentContext island;
        island.pFluid = pFluid;

        ServerFluidSourceComponent::InitData config{};
        config.fluidThroughput = 4.0f;
        // The 1.5 offset along x is turned before it is added to the slot position.
        config.offset = Vector3{ 1.5f, 0.0f, 0.0f, 0.0f };
        ServerFluidSourceComponent source{};
        ASSERT_EQ( createFluidSourceComponent( &source.header, &config, nullptr ), 0 );
        source.slotPosition = Vector3{ 10.2f, 5.9f, 20.0f, 0.0f };
        // A quarter turn about y takes the offset's +x to -z.
        const float half = std::sqrt( 0.5f );
        source.slotOrientation = Quaternion{ 0.0f, half, 0.0f, half };
        // 10.2, 5.9, 20 plus the turned offset 0, 0, -1.5 gives 10.2, 5.9, 18.5, which truncates
        // to cell 10, 5, 18.
        ASSERT_EQ( initializeFluidSourceComponent( &source.header, &island, 0u ), 0 );
        EXPECT_EQ( source.cell[ 0 ], 10 );
        EXPECT_EQ( source.cell[ 1 ], 5 );
        EXPECT_EQ( source.cell[ 2 ], 18 );  // trunc(18.5)

        // Three ticks of 17 levels each bring the empty cell to 51.
        for( int tick = 0; tick < 3; ++tick )
        {
            updateFluidSource( &source, pFluid, 1.0f / 30.0f );
        }
        EXPECT_EQ( *pFluid->getCell( 10u, 5u, 18u ), 51u );

        // Outside the grid (and without a grid): refused.
        source.slotPosition = Vector3{ 63.0f, 5.0f, 80.0f, 0.0f };
        // z is 80 - 1.5 = 78.5, past the grid's 64 cells, so the call returns 1.
        EXPECT_EQ( initializeFluidSourceComponent( &source.header, &island, 0u ), 1 );
        // Truncated towards zero: -0.5 is cell 0, -1.5 is outside.
        source.slotOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        // With the identity orientation the offset adds 1.5 to x: -2 + 1.5 = -0.5 truncates to 0
        // and is accepted, while -3 + 1.5 = -1.5 truncates to -1 and is refused.
        source.slotPosition = Vector3{ -0.5f - 1.5f, 5.0f, 5.0f, 0.0f };
        EXPECT_EQ( initializeFluidSourceComponent( &source.header, &island, 0u ), 0 );
        EXPECT_EQ( source.cell[ 0 ], 0 );
        source.slotPosition = Vector3{ -1.5f - 1.5f, 5.0f, 5.0f, 0.0f };
        EXPECT_EQ( initializeFluidSourceComponent( &source.header, &island, 0u ), 1 );
        island.pFluid = nullptr;
        source.slotPosition = Vector3{ 1.0f, 1.0f, 1.0f, 0.0f };
        // With no fluid grid the call returns 1 even for a position that would lie inside.
        EXPECT_EQ( initializeFluidSourceComponent( &source.header, &island, 0u ), 1 );
        // The grid is freed with the allocator that created it.
        VoxelFluid::destroy( &allocator, pFluid );
    }
}  // namespace quor
