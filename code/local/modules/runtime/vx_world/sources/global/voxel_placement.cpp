/*
 * Writes blocks into the chunk store for world generation, shape stamping and placement on a
 * running island, and keeps each written voxel's fluid cell and, when asked, its height column in
 * step. The block writers take a VoxelEditContext: the chunks are written first, then
 * updateHeightColumn recomputes the column, then updateFluidCellForBlock hands the block's fluid,
 * collision and camera flags to the fluid cells. placeVoxelShape combines clearVoxel and
 * placeGeneratedBlock for each rotated offset. pourFluidAboveHeights fills fluid levels column by
 * column over a grid of heights.
 */
#include "vx_world/sources/global/voxel_placement.h"

#include "math/sources/global/matrix.h"
#include "vx_world/sources/global/chunk_storage.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Only the flag value 1 updates the column; any other nonzero value acts like 0. A null
        // height map skips the update silently.
        void updateHeightColumn( const VoxelEditContext& context, VoxelIndex index, uint8_t updateHeightMap )
        {
            if( updateHeightMap == 1u && context.pHeightMap != nullptr )
            {
                context.pHeightMap->onVoxelChanged( context.pChunks, index );
            }
        }

        // The negated form makes NaN count as outside, because every comparison with NaN is false;
        // 1023.0 is the highest coordinate still accepted.
        bool isOutsideVoxelSpace( float value ) { return !( value >= 0.0f && value <= 1023.0f ); }
    }  // namespace

    void updateFluidCellForBlock( const VoxelEditContext& context, VoxelIndex index, uint8_t blockType )
    {
        // Without fluid cells there is nothing to update, and the invalid index has no coordinates
        // to decode.
        if( context.pFluid == nullptr || index == InvalidVoxelIndex )
        {
            return;
        }
        // Without a flag table no block type displaces fluid; with one, the table is indexed
        // directly by the block type, so it must have an entry for every uint8_t value.
        const bool displaces = context.pBlockTypeFlags != nullptr &&
                               ( context.pBlockTypeFlags[ blockType ] & BlockTypeDataFlags_DisplacesFluid ) != 0u;
        // The fluid cells are addressed by integer x, y, z, so the Morton index is decoded first.
        const VoxelCoordinates position = decodeVoxelMortonIndexInteger( index );
        context.pFluid->setSolidAt( position.x, position.y, position.z, displaces, doesVoxelCollide( blockType ),
                                    doesVoxelBlockCamera( blockType ) );
    }

    void placeGeneratedBlock( const VoxelEditContext& context, uint8_t blockType, VoxelIndex index,
                              uint8_t updateHeightMap )
    {
        // The generator hands over positions outside the voxel space as the invalid index.
        if( index == InvalidVoxelIndex )
        {
            return;
        }
        // ConservativeBlock becomes 0, which the write below never stores, so whatever the voxel
        // already holds stays.
        const uint8_t value = blockType == BlockTypeIds_ConservativeBlock ? uint8_t( 0u ) : blockType;
        // Creates the chunk when it is missing; a null record skips the write but not the column
        // and fluid updates that follow.
        ChunkRecord* pRecord = context.pChunks->getOrCreateChunk( getChunkIndex( index ) );
        if( pRecord != nullptr )
        {
            uint8_t& voxel = pRecord->voxels[ getVoxelOffsetInChunk( index ) ];
            // Only an empty voxel takes the block, so later generator writes never overwrite
            // earlier ones, and the chunks are told of a change only when one happened.
            if( voxel == 0u && value != 0u )
            {
                voxel = value;
                context.pChunks->noteVoxelsChanged();
            }
        }
        // The column and fluid cell are updated even when the voxel already held a block and
        // nothing was written.
        updateHeightColumn( context, index, updateHeightMap );
        updateFluidCellForBlock( context, index, value );
    }

    namespace worldgeneration
    {
        // Unlike placeGeneratedBlock, the write is unconditional, and the chunks are told of a
        // change even when the voxel was already empty.
        void clearVoxel( const VoxelEditContext& context, VoxelIndex index, uint8_t updateHeightMap )
        {
            if( index == InvalidVoxelIndex )
            {
                return;
            }
            ChunkRecord* pRecord = context.pChunks->getOrCreateChunk( getChunkIndex( index ) );
            if( pRecord != nullptr )
            {
                pRecord->voxels[ getVoxelOffsetInChunk( index ) ] = 0u;
                context.pChunks->noteVoxelsChanged();
            }
            updateHeightColumn( context, index, updateHeightMap );
            if( context.pFluid != nullptr )
            {
                const VoxelCoordinates position = decodeVoxelMortonIndexInteger( index );
                // All three flags false: the cell neither displaces fluid nor collides nor blocks
                // the camera.
                context.pFluid->setSolidAt( position.x, position.y, position.z, false, false, false );
            }
        }
    }  // namespace worldgeneration

    // Each offset is handled on its own: an occupied target is cleared first, so that
    // placeGeneratedBlock, which writes only into empty voxels, can then replace it.
    bool placeVoxelShape( const VoxelEditContext& context, const VoxelShape& shape, const Vector3& position,
                          const Quaternion& orientation, uint8_t updateHeightMap, uint8_t removeOnly )
    {
        // An empty shape does nothing and still reports success.
        if( shape.pRuns == nullptr || shape.runCount == 0u )
        {
            return true;
        }
        Matrix33 rotation{};
        // The rotation is built once and applied to each offset as a direction, so the offsets
        // turn about the shape's origin before the position is added.
        computeRotationRows( rotation.rows, orientation );
        for( uint64_t run = 0u; run < shape.runCount; ++run )
        {
            const VoxelShapeRun& current = shape.pRuns[ run ];
            for( uint64_t i = 0u; current.pOffsets != nullptr && i < current.offsetCount; ++i )
            {
                Vector3 offset{};
                transformDirection( offset, rotation, current.pOffsets[ i ] );
                const float x = offset.x + position.x;
                const float y = offset.y + position.y;
                const float z = offset.z + position.z;
                // Example: an offset of -0.3 with a position at x = 0 gives x = -0.3 and is
                // skipped; a NaN coordinate is skipped as well.
                if( isOutsideVoxelSpace( x ) || isOutsideVoxelSpace( y ) || isOutsideVoxelSpace( z ) )
                {
                    continue;
                }
                const VoxelIndex index = encodeVoxelMortonIndex( x, y, z );
                // findChunk rather than getOrCreateChunk: a missing chunk reads as empty and needs
                // no clearing.
                const ChunkRecord* pRecord = context.pChunks->findChunk( getChunkIndex( index ) );
                if( pRecord != nullptr && pRecord->voxels[ getVoxelOffsetInChunk( index ) ] != 0u )
                {
                    worldgeneration::clearVoxel( context, index, updateHeightMap );
                }
                // With removeOnly nonzero, only the clearing above takes place.
                if( removeOnly == 0u )
                {
                    placeGeneratedBlock( context, current.blockType, index, updateHeightMap );
                }
            }
        }
        return true;
    }

    void pourFluidAboveHeights( VoxelFluidLevels* pFluid, const FluidPourBox& box, float amount )
    {
        // Example: an amount of 2.5 pours 1.0 per column, and -1 pours 0.
        const float perColumn = amount >= 1.0f ? 1.0f : ( amount > 0.0f ? amount : 0.0f );  // NaN pours nothing
        // An empty or inverted x range gives width 0, and the inner loop then runs no iterations
        // either.
        const uint32_t width = box.maxX > box.minX ? box.maxX - box.minX : 0u;
        for( uint32_t z = box.minZ; z < box.maxZ; ++z )
        {
            for( uint32_t x = box.minX; x < box.maxX; ++x )
            {
                const uint32_t height = box.pHeights[ ( x - box.minX ) + ( z - box.minZ ) * width ];
                float remaining = perColumn;
                // The walk starts at the column's height, the cell just above a surface whose top
                // voxel is height - 1; a height of 0 pours nothing.
                for( uint32_t y = height; height > 0u && y < box.maxY && remaining > 0.0f; ++y )
                {
                    if( !pFluid->canHoldFluid( x, y, z ) )
                    {
                        break;
                    }
                    const uint8_t level = pFluid->getLevel( x, y, z );
                    const uint32_t room = level < 127u ? 127u - level : 0u;
                    // Example: remaining 0.5 wants lround(63.5) = 64 levels; a cell at level 100
                    // has room 27 and takes 27, and about 36.5/127 of a cell carries on to the
                    // cell above.
                    const uint32_t wanted = uint32_t( std::lround( remaining * 127.0f ) );
                    const uint32_t added = wanted < room ? wanted : room;
                    pFluid->setLevel( x, y, z, uint8_t( level + added ) );
                    pFluid->markBlobChanged( x, y, z );
                    remaining -= float( added ) / 127.0f;
                    // A remainder under half a level rounds to 0, and without this stop the walk
                    // would go on upward, marking cells changed while adding nothing.
                    if( wanted == 0u )
                    {
                        break;  // less than one level is left
                    }
                }
            }
        }
    }

    namespace ComponentConfigList
    {
        // Returns the first match only; a null data pointer or a zero count gives null.
        const void* findGrowFootprintConfig( const ds::DynamicArray< ComponentDeclaration >& components )
        {
            for( uint32_t i = 0u; components.pData != nullptr && i < components.count; ++i )
            {
                if( components.pData[ i ].initDataTypeSignatureCrc == WorldBlockingInitDataSignatureCrc )
                {
                    return components.pData[ i ].pInitData;
                }
            }
            return nullptr;
        }
    }  // namespace ComponentConfigList

    // Unlike placeGeneratedBlock, the world's permission check decides, the voxel is overwritten
    // whatever it held, and the height column is updated whenever a height map exists, with no
    // flag.
    void setBlockAtIndex( IslandVoxelWriter* pWorld, const VoxelEditContext& context, uint8_t blockType,
                          VoxelIndex index, uint16_t user )
    {
        if( !pWorld->canAddVoxelAt( index, user ) )
        {
            return;
        }
        pWorld->setVoxel( blockType, index );
        // Both updates run only after the world has written the voxel, and neither runs for a
        // refused placement.
        updateFluidCellForBlock( context, index, blockType );
        if( context.pHeightMap != nullptr )
        {
            context.pHeightMap->onVoxelChanged( context.pChunks, index );
        }
    }
}  // namespace quor
