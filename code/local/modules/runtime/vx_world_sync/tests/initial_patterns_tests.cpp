/*
 * Checks the two passes that fill a freshly loaded island: stamping the block offsets of
 * world-blocking components into voxels, and deriving fluid cells and column heights from those
 * voxels. Shapes collects offset lists per blocking configuration and only links the pointers in
 * finish, and makeComponent then builds active components that reference the result. applyRow
 * stamps or clears one component, applyInitialVoxelPatterns walks all components through an
 * iterator and returns ErrorId_TimeOut while work remains, and initFluidAndHeightMaps returns
 * false until every loaded chunk is handled. Each pass resumes when the same iterator is passed
 * back in.
 */
#include "vx_world_sync_testsupport/sources/global/island_replication_test_support.h"

#include "math/sources/global/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor
{
    namespace
    {
        // Morton index of integer voxel coordinates, the form getVoxel takes.
        VoxelIndex at( uint32_t x, uint32_t y, uint32_t z ) { return encodeVoxelMortonIndexInteger( x, y, z ); }

        // Offsets and positions carry a zero fourth component.
        Vector3 v( float x, float y, float z ) { return Vector3{ x, y, z, 0.0f }; }

        // Blocking configurations with owned offset lists.
        struct Shapes
        {
            // One offset list per block entry, in the order add appended them; finish pairs
            // entries with lists by that order alone.
            std::vector< std::vector< Vector3 > > offsets;
            // One entry list per configuration; each entry's blocks stay empty until finish points
            // them into offsets.
            std::vector< std::vector< BlockEntry > > entries;
            std::vector< BlockingConfig > configs;
            WorldBlockingInitData data{};

            // One configuration per list of {block type, offsets}.
            void add( const std::vector< std::pair< BlockTypeIds, std::vector< Vector3 > > >& config )
            {
                // Each call opens a new configuration, so its index equals the number of earlier
                // add calls.
                entries.emplace_back();
                for( const auto& entry : config )
                {
                    offsets.push_back( entry.second );
                    entries.back().push_back( BlockEntry{ entry.first, {} } );
                }
            }
            // Pointers are taken once every list is in place.
            const WorldBlockingInitData* finish()
            {
                // Running index into offsets: entries of all configurations consume the lists in
                // the same sequence add appended them.
                uint64_t list = 0u;
                for( std::vector< BlockEntry >& config : entries )
                {
                    for( BlockEntry& entry : config )
                    {
                        entry.blocks.pData = offsets[ list ].data();
                        entry.blocks.count = uint32_t( offsets[ list ].size() );
                        ++list;
                    }
                    BlockingConfig blocking{};
                    blocking.blockData.pData = config.data();
                    blocking.blockData.count = uint32_t( config.size() );
                    configs.push_back( blocking );
                }
                // Taken after the loop because each push_back into configs may reallocate it and
                // move its data.
                data.commonInitData.blockingConfigs.pData = configs.data();
                data.commonInitData.blockingConfigs.count = uint32_t( configs.size() );
                return &data;
            }
        };

        // Builds an active component whose recorded range starts at 7 on both ends, a marker the
        // tests read to see whether a call rewrote the range; config defaults to the first
        // configuration and orientation to the identity quaternion.
        WorldBlockingComponentState makeComponent( EntityId id, const WorldBlockingInitData* pData, const Vector3& position,
                                                   BlockingConfigIndex config = 0u,
                                                   const Quaternion& orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } )
        {
            WorldBlockingComponentState component{};
            component.header.entityId = id;
            component.header.flags = ComponentFlag_Active;
            component.activeBlockingConfigIndex = config;
            component.position = position;
            component.orientation = orientation;
            component.pInitData = pData;
            component.lowestIndex = 7u;
            component.highestIndex = 7u;
            return component;
        }

        // Rotation rows for the identity quaternion, so applyRow adds the offsets to the position
        // unchanged.
        Matrix33 identity()
        {
            Matrix33 rotation{};
            computeRotationRows( rotation.rows, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } );
            return rotation;
        }
    }  // namespace

    TEST( VoxelPatterns, ApplyRowStampsInsideAndCountsEveryOffsetOfNonEmptyEntries )
    {
        test::ReplicationWorld world( IslandSize{ 1024u, 64u, 64u } );
        Shapes shapes;
        // The only configuration: two Empty offsets above the position and five type-7 offsets
        // stepping along x from it.
        shapes.add( { { BlockTypeIds_Empty, { v( 0, 5, 0 ), v( 0, 6, 0 ) } },
                      { BlockTypeIds( 7 ), { v( 0, 0, 0 ), v( 1, 0, 0 ), v( 2, 0, 0 ), v( 3, 0, 0 ), v( 4, 0, 0 ) } } } );
        const WorldBlockingInitData* pData = shapes.finish();

        // Config index past the list: nothing stamped, nothing counted, the recorded range untouched.
        WorldBlockingComponentState component = makeComponent( 1u, pData, v( 1019.5f, 3.5f, 3.5f ), 1u );
        EXPECT_EQ( VoxelPattern::applyRow( &component, identity(), world.pWorld, 1u, true ), 0u );
        EXPECT_EQ( component.lowestIndex, 7u );

        // Four offsets lie inside the voxel space (x up to 1022.5), one at 1023.5 beyond it: all five count.
        EXPECT_EQ( VoxelPattern::applyRow( &component, identity(), world.pWorld, 0u, true ), 5u );
        // Position 1019.5 plus offsets 0 to 3 lands in voxels 1019 to 1022, each now holding block
        // type 7.
        for( uint32_t x = 1019u; x < 1023u; ++x )
        {
            EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( x, 3u, 3u ) ), 7u ) << x;
        }
        // The Empty entry is skipped: its voxels stay air and do not widen the range.
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 1023u, 3u, 3u ) ), 0u );
        // The Empty offset (0, 5, 0) from y 3.5 would reach voxel y 8, which stays air.
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 1019u, 8u, 3u ) ), 0u );
        // lowestIndex becomes the first stamped voxel and highestIndex is expected as
        // InvalidVoxelIndex, so both ends of the marker 7 were rewritten.
        EXPECT_EQ( component.lowestIndex, at( 1019u, 3u, 3u ) );
        EXPECT_EQ( component.highestIndex, InvalidVoxelIndex );

        // Removing the same row clears what was stamped.
        EXPECT_EQ( VoxelPattern::applyRow( &component, identity(), world.pWorld, 0u, false ), 5u );
        // A voxel in the middle of the row is air again after the removal call.
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 1021u, 3u, 3u ) ), 0u );
    }

    TEST( VoxelPatterns, ThePassStampsLiveComponentsRotatedAndYieldsAfterItsBudget )
    {
        test::ReplicationWorld world( IslandSize{ 128u, 64u, 128u } );
        Shapes shapes;
        std::vector< Vector3 > thousand;
        for( uint32_t i = 0u; i < 1000u; ++i )
        {
            // i % 10 is x, i / 10 % 10 is z and i / 100 is y, so the thousand offsets fill a 10 x
            // 10 x 10 cube from (0, 0, 0) to (9, 9, 9) once each.
            thousand.push_back( v( float( i % 10u ), float( i / 100u ), float( i / 10u % 10u ) ) );
        }
        shapes.add( { { BlockTypeIds( 5 ), thousand } } );
        // Configuration 1: a single type-6 offset, used only by the rotated component.
        shapes.add( { { BlockTypeIds( 6 ), { v( 1, 0, 0 ) } } } );
        const WorldBlockingInitData* pData = shapes.finish();
        // Sine and cosine of 45 degrees, the half angle of the quarter turn below.
        const float half = std::sqrt( 0.5f );
        // Components sit 20 voxels apart on x so each 10-voxel cube stays separate; the test
        // expects the pass to skip the one with InvalidEntityId.
        WorldBlockingComponentState components[ 6 ] = {
            makeComponent( 1u, pData, v( 0.5f, 0.5f, 0.5f ) ),
            makeComponent( 2u, pData, v( 20.5f, 0.5f, 0.5f ) ),
            makeComponent( InvalidEntityId, pData, v( 40.5f, 0.5f, 0.5f ) ),
            makeComponent( 4u, pData, v( 60.5f, 0.5f, 0.5f ) ),
            makeComponent( 5u, pData, v( 80.5f, 0.5f, 0.5f ) ),
            // A quarter turn about y takes the offset (1, 0, 0) to (0, 0, -1).
            makeComponent( 6u, pData, v( 100.5f, 10.5f, 10.5f ), 1u, Quaternion{ 0.0f, half, 0.0f, half } ) };
        VoxelPatternIterator iterator =
            makeVoxelPatternIterator( WorldBlockingComponents::fromSpan( { components, 6u } ), world.pWorld );
        // 1,000 offsets per component: the budget of 2,048 is reached during the third live one.
        EXPECT_EQ( applyInitialVoxelPatterns( &iterator ), ErrorId_TimeOut );
        // (69, 9, 9) is the last offset of component 4 at x 60.5, so the call that timed out still
        // finished the component it was in; component 5 at x 80 has not started and the invalid
        // one at x 40 never stamps.
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 69u, 9u, 9u ) ), 5u );
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 80u, 0u, 0u ) ), 0u );
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 40u, 0u, 0u ) ), 0u );
        // The second call resumes at component 5 and stamps the rest within the budget.
        EXPECT_EQ( applyInitialVoxelPatterns( &iterator ), ErrorId_Ok );
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 89u, 9u, 9u ) ), 5u );
        // Position (100.5, 10.5, 10.5) plus the rotated offset (0, 0, -1) floors to (100, 10, 9);
        // the unrotated target (101, 10, 10) stays air.
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 100u, 10u, 9u ) ), 6u );
        EXPECT_EQ( world.pWorld->world.chunks.getVoxel( at( 101u, 10u, 10u ) ), 0u );
        // A finished iterator keeps returning ErrorId_Ok.
        EXPECT_EQ( applyInitialVoxelPatterns( &iterator ), ErrorId_Ok );
    }

    TEST( FluidAndHeightPass, ColumnsAndFluidCellsFollowTheVoxels )
    {
        test::ReplicationWorld world( IslandSize{ 64u, 256u, 64u } );
        // The test sets only this entry of the flag table, so type 245 displaces fluid here
        // through the table.
        world.blockFlags[ 245 ] = BlockTypeDataFlags_DisplacesFluid;
        struct Case
        {
            uint8_t blockType;
            uint8_t cell;         // with water of level 50 in the cell before the pass
            uint8_t height;       // of a column holding only this voxel at y = 10
        };
        // Water of level 50 under a displacing type becomes a byte with bit 0x80 set (0x83 for
        // types 1 and 245, 0x80 for 244); types 252 and 254 keep the water and leave the column at
        // 0, while 9, 250 and 251 keep the water but raise the column to 10 + 1 = 11.
        const Case cases[] = { { 1u, 0x83u, 11u },  { 244u, 0x80u, 0u }, { 245u, 0x83u, 11u }, { 252u, 50u, 0u },
                               { 254u, 50u, 0u },   { 9u, 50u, 11u },    { 250u, 50u, 11u },   { 251u, 50u, 11u } };
        // One case per x column at z 0, so no two cases share a column or its height.
        uint32_t x = 0u;
        for( const Case& c : cases )
        {
            test::setVoxelDirect( world.pWorld, x, 10u, 0u, c.blockType );
            world.pFluid->setLevel( x, 10u, 0u, 50u );
            world.pFluid->setLevel( x, 11u, 0u, 30u );  // air above keeps its water
            x += 1u;
        }
        // A column whose lowest chunk is missing: it continues from the reset height.
        test::setVoxelDirect( world.pWorld, 40u, 40u, 40u, 1u );
        // A raising voxel at y = 255 does not fit the byte.
        test::setVoxelDirect( world.pWorld, 41u, 255u, 40u, 1u );
        world.pFluid->hashRegions();
        world.pWorld->pHeightMap->reset( world.pWorld->world.chunks.boxMin, world.pWorld->world.chunks.boxMax );
        FluidHeightIterator iterator{ world.pWorld, 0u };
        EXPECT_TRUE( initFluidAndHeightMaps( &iterator ) );
        // Once every loaded chunk is handled the iterator drops its world pointer.
        EXPECT_EQ( iterator.pWorld, nullptr );
        x = 0u;
        for( const Case& c : cases )
        {
            EXPECT_EQ( *world.pFluid->getCell( x, 10u, 0u ), c.cell ) << int( c.blockType );
            EXPECT_EQ( *world.pFluid->getCell( x, 11u, 0u ), 30u ) << int( c.blockType );
            EXPECT_EQ( world.pWorld->pHeightMap->getHeight( x, 0u ), c.height ) << int( c.blockType );
            x += 1u;
        }
        // Only the changed cells' blobs are marked: the first column's blob of chunk 0.
        EXPECT_NE( world.pFluid->pSyncChunks[ 0 ].changedBlobs & 1u, 0u );
        // Column (40, 40) holds only the voxel at y 40, so its height is 41 although the chunk
        // below is not loaded.
        EXPECT_EQ( world.pWorld->pHeightMap->getHeight( 40u, 40u ), 41u );
        // The voxel at y 255 would give 256, past a byte, and the column reads 0.
        EXPECT_EQ( world.pWorld->pHeightMap->getHeight( 41u, 40u ), 0u );
    }

    TEST( FluidAndHeightPass, EachCallHandlesAtMostThirtyTwoLoadedChunks )
    {
        test::ReplicationWorld world( IslandSize{ 160u, 64u, 128u } );
        uint32_t loaded = 0u;
        // One voxel in every 32-voxel chunk: 5 along x, 4 along z and 2 along y make 40.
        for( uint32_t x = 0u; x < 160u; x += 32u )
        {
            for( uint32_t z = 0u; z < 128u; z += 32u )
            {
                for( uint32_t y = 0u; y < 64u; y += 32u )
                {
                    test::setVoxelDirect( world.pWorld, x + 1u, y + 2u, z + 3u, 1u );
                    ++loaded;
                }
            }
        }
        ASSERT_EQ( loaded, 40u );
        world.pWorld->pHeightMap->reset( world.pWorld->world.chunks.boxMin, world.pWorld->world.chunks.boxMax );
        FluidHeightIterator iterator{ world.pWorld, 0u };
        EXPECT_FALSE( initFluidAndHeightMaps( &iterator ) );
        // The first call stops after 32 loaded chunks, leaving syncChunk at 32 for the second call
        // to continue from.
        EXPECT_EQ( iterator.syncChunk, 32u );
        EXPECT_TRUE( initFluidAndHeightMaps( &iterator ) );
        // Column (129, 99) holds voxels at y 2 and y 34 (x 128 + 1, z 96 + 3), so its height is 34
        // + 1 = 35.
        EXPECT_EQ( world.pWorld->pHeightMap->getHeight( 129u, 99u ), 35u );

        // Missing chunks cost nothing: one loaded chunk among 40 places finishes in one call.
        test::ReplicationWorld sparse( IslandSize{ 160u, 64u, 128u } );
        test::setVoxelDirect( sparse.pWorld, 150u, 50u, 120u, 1u );
        FluidHeightIterator one{ sparse.pWorld, 0u };
        EXPECT_TRUE( initFluidAndHeightMaps( &one ) );
        // The single voxel at y 50 gives height 51.
        EXPECT_EQ( sparse.pWorld->pHeightMap->getHeight( 150u, 120u ), 51u );
    }
}  // namespace quor
