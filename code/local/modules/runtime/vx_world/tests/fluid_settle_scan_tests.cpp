#include "vx_world/sources/global/fluid_settle_scan.h"

#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Levels of a 32 x 64 x 32 grid; cells of voxels that displace fluid hold 255.
        struct GridFluid final : VoxelFluidLevels
        {
            static constexpr uint32_t Size = 32u;
            static constexpr uint32_t Height = 64u;
            std::vector< uint8_t > cells = std::vector< uint8_t >( Size * Height * Size, 0u );
            std::set< std::tuple< uint32_t, uint32_t, uint32_t > > marked;

            bool inside( uint32_t x, uint32_t y, uint32_t z ) const { return x < Size && y < Height && z < Size; }
            uint8_t& at( uint32_t x, uint32_t y, uint32_t z ) { return cells[ ( x * Size + z ) * Height + y ]; }

            bool canHoldFluid( uint32_t x, uint32_t y, uint32_t z ) override
            {
                return inside( x, y, z ) && at( x, y, z ) != 255u;
            }
            uint8_t getLevel( uint32_t x, uint32_t y, uint32_t z ) override
            {
                return canHoldFluid( x, y, z ) ? at( x, y, z ) : uint8_t( 0u );
            }
            void setLevel( uint32_t x, uint32_t y, uint32_t z, uint8_t level ) override { at( x, y, z ) = level; }
            void markBlobChanged( uint32_t x, uint32_t y, uint32_t z ) override { marked.insert( { x, y, z } ); }
        };

        struct SettleFixture : ChunkFixture
        {
            GridFluid fluid;
            FluidSettleScan scan = {};

            SettleFixture() : ChunkFixture( IslandSize{ 32u, 64u, 32u } ) {}

            void block( uint32_t x, uint32_t y, uint32_t z, uint8_t type )
            {
                set( x, y, z, type );
                if( type != 244u && type != 252u && type != 0u )
                {
                    fluid.at( x, y, z ) = 255u;
                }
            }

            uint32_t run( float removal, float threshold, Vector3 minimum = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f },
                          Vector3 maximum = Vector3{ 32.0f, 64.0f, 32.0f, 0.0f } )
            {
                scan.init( &fluid, &chunks, minimum, maximum, removal, threshold );
                uint32_t calls = 1u;
                while( scan.step() == ErrorId_TimeOut )
                {
                    ++calls;
                }
                return calls;
            }
        };
    }  // namespace

    TEST( FluidSettleScan, ThinFilmsEvaporate )
    {
        SettleFixture f;
        f.block( 1u, 0u, 1u, 1u );
        f.fluid.at( 1u, 1u, 1u ) = 12u;  // 0.094 of a cell
        f.block( 2u, 0u, 2u, 1u );
        f.fluid.at( 2u, 1u, 2u ) = 13u;  // 0.102
        // 32 x 32 columns: one step of 1,024 and the one that answers 0.
        EXPECT_EQ( f.run( 0.1f, 0.1f ), 2u );
        EXPECT_EQ( f.fluid.at( 1u, 1u, 1u ), 0u );
        EXPECT_EQ( f.fluid.at( 2u, 1u, 2u ), 13u );
        EXPECT_EQ( f.fluid.marked.size(), 1u );
    }

    TEST( FluidSettleScan, RainLeftoversLoseAFullCell )
    {
        SettleFixture f;
        for( uint32_t x : { 3u, 4u } )
        {
            f.block( x, 5u, 3u, 7u );
            f.block( x, 6u, 3u, 7u );
            f.fluid.at( x, 7u, 3u ) = 127u;
            f.fluid.at( x, 8u, 3u ) = 127u;
        }
        f.fluid.at( 4u, 9u, 3u ) = 127u;
        f.run( 1.0f, 2.0f );
        EXPECT_EQ( f.fluid.at( 3u, 7u, 3u ), 127u );
        EXPECT_EQ( f.fluid.at( 3u, 8u, 3u ), 0u );
        EXPECT_EQ( f.fluid.at( 4u, 9u, 3u ), 127u );  // three cells are more than the threshold
    }

    TEST( FluidSettleScan, FluidRestsOnPassableFloorsButNotOnHolders )
    {
        SettleFixture f;
        // 244 and 252 carry fluid above them.
        f.block( 5u, 0u, 5u, 1u );
        f.block( 5u, 1u, 5u, 244u );
        f.fluid.at( 5u, 2u, 5u ) = 10u;
        f.block( 6u, 0u, 6u, 252u );
        f.fluid.at( 6u, 1u, 6u ) = 10u;
        // 245 ends the walk at itself; the scan goes on to the ordinary block above and thins what rests there.
        f.block( 7u, 0u, 7u, 1u );
        f.block( 7u, 1u, 7u, 245u );
        f.block( 7u, 10u, 7u, 2u );
        f.fluid.at( 7u, 11u, 7u ) = 10u;
        // Several floors in one column.
        f.block( 8u, 0u, 8u, 1u );
        f.fluid.at( 8u, 1u, 8u ) = 5u;
        f.block( 8u, 20u, 8u, 1u );
        f.fluid.at( 8u, 21u, 8u ) = 6u;
        f.fluid.at( 8u, 22u, 8u ) = 6u;
        f.run( 0.1f, 0.1f );
        EXPECT_EQ( f.fluid.at( 5u, 2u, 5u ), 0u );
        EXPECT_EQ( f.fluid.at( 6u, 1u, 6u ), 0u );
        EXPECT_EQ( f.fluid.at( 7u, 11u, 7u ), 0u );
        EXPECT_EQ( f.fluid.at( 8u, 1u, 8u ), 0u );
        // 12 / 127 in two cells: the removal counts a whole cell per cell it visits, so the top cell empties and
        // the one below keeps its level.
        EXPECT_EQ( f.fluid.at( 8u, 22u, 8u ), 0u );
        EXPECT_EQ( f.fluid.at( 8u, 21u, 8u ), 6u );
    }

    TEST( FluidSettleScan, EmptyBoxesAndBoxesBelowTheFluidDoNothing )
    {
        SettleFixture f;
        f.block( 1u, 0u, 1u, 1u );
        f.fluid.at( 1u, 1u, 1u ) = 12u;
        EXPECT_EQ( f.run( 0.1f, 0.1f, Vector3{ 0.0f, 0.0f, 4.0f, 0.0f }, Vector3{ 32.0f, 64.0f, 4.0f, 0.0f } ), 1u );
        EXPECT_EQ( f.fluid.at( 1u, 1u, 1u ), 12u );
        // A box that ends at the ground: the run found there lies at its top and is still thinned, the next floor
        // would lie outside.
        f.run( 0.1f, 0.1f, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 32.0f, 1.0f, 32.0f, 0.0f } );
        EXPECT_EQ( f.fluid.at( 1u, 1u, 1u ), 0u );
    }
}  // namespace quor::test
