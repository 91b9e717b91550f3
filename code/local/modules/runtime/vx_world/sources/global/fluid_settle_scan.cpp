/*
 * Implements the resumable fluid-thinning scan. init only stores the two stores, the box and the
 * limits, and sets the cursor to 0. Each step call recomputes the column range from the box,
 * clamped to the chunk store's x and z extent, and then handles the next batch of columns from the
 * cursor. Inside a column it repeats three walks until the box top or a walk limit ends the
 * column: up through ground to the bottom of a run, up through the fluid to sum it, then on to the
 * next solid block to start again.
 */
#include "vx_world/sources/global/fluid_settle_scan.h"

#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_index.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // Bounds every upward walk, so a tall stretch of ground or open air costs at most this
        // many voxel reads per walk.
        constexpr uint32_t SettleWalkLimit = 256u;
        constexpr uint32_t NoVoxel = 0xffffffffu;

        // Negative and NaN inputs give 0 (the comparison is false for NaN), so a box that reaches
        // below the origin starts at voxel 0.
        uint32_t truncate( float value ) { return value > 0.0f ? uint32_t( value ) : 0u; }

        // Air and the blocks that hold no fluid above them end the walk through the ground (244 and 252 carry it).
        bool endsGround( uint8_t blockType )
        {
            return blockType == 0u || blockType == 245u || blockType == 250u || blockType == 251u ||
                   blockType == 253u || blockType == 254u || blockType == 255u;
        }

        bool isInChunkBox( const ChunkHandler* pChunks, uint32_t y )
        {
            // Only y is checked here, because x and z come from the column range in step, which is
            // already clamped.
            return y < pChunks->getMaxY() && y < VoxelSpaceSize;
        }

        // The first voxel above the ground from y up, or NoVoxel when the walk leaves the box or passes 256 voxels.
        uint32_t findRunBottom( const ChunkHandler* pChunks, uint32_t x, uint32_t y, uint32_t z )
        {
            for( uint32_t step = 0u; step < SettleWalkLimit; ++step, ++y )
            {
                if( !isInChunkBox( pChunks, y ) )
                {
                    return NoVoxel;
                }
                const VoxelIndex index = encodeVoxelMortonIndexInteger( x, y, z );
                // A chunk that is not loaded also ends the ground walk, and this y is returned.
                if( pChunks->findChunk( getChunkIndex( index ) ) == nullptr || endsGround( pChunks->getVoxel( index ) ) )
                {
                    return y;
                }
            }
            return NoVoxel;
        }

        // The next ordinary block from y up (chunks that are not loaded are passed), or NoVoxel.
        uint32_t findNextFloor( const ChunkHandler* pChunks, uint32_t x, uint32_t y, uint32_t z )
        {
            for( uint32_t step = 0u; step < SettleWalkLimit; ++step, ++y )
            {
                if( !isInChunkBox( pChunks, y ) )
                {
                    return NoVoxel;
                }
                if( isVoxelInClasses( pChunks->getVoxel( encodeVoxelMortonIndexInteger( x, y, z ) ),
                                      ColliderMask_VoxelSolid ) )
                {
                    return y;
                }
            }
            return NoVoxel;
        }
    }  // namespace

    void FluidSettleScan::init( VoxelFluidLevels* pFluidLevels, const ChunkHandler* pChunkHandler,
                                const Vector3& minimum, const Vector3& maximum, float removal, float runThreshold )
    {
        cursor = 0u;
        pFluid = pFluidLevels;
        pChunks = pChunkHandler;
        boxMin = minimum;
        boxMax = maximum;
        maximumRemoval = removal;
        threshold = runThreshold;
    }

    ErrorId FluidSettleScan::step()
    {
        const uint32_t minX = truncate( boxMin.x );
        const uint32_t minY = truncate( boxMin.y );
        const uint32_t minZ = truncate( boxMin.z );
        const uint32_t maxX = std::min( truncate( boxMax.x ), pChunks->getMaxX() );
        const uint32_t maxY = truncate( boxMax.y );
        const uint32_t maxZ = std::min( truncate( boxMax.z ), pChunks->getMaxZ() );
        // An empty z range gives a depth of 0, which makes count 0, so the division and modulo
        // below never see a zero depth.
        const uint64_t depth = maxZ > minZ ? maxZ - minZ : 0u;
        const uint64_t count = maxX > minX ? uint64_t( maxX - minX ) * depth : 0u;
        // An empty box or a finished scan returns Ok without doing any work. The call that handles
        // the last batch still returns TimeOut, so the caller sees Ok one call later.
        if( cursor >= count )
        {
            return ErrorId_Ok;
        }
        const uint64_t end = std::min( cursor + FluidSettleColumnsPerStep, count );
        for( ; cursor < end; ++cursor )
        {
            // The cursor maps to a column with x outer and z inner. With minX 10, minZ 4 and depth
            // 6, cursor 13 becomes x 12, z 5.
            const uint32_t x = minX + uint32_t( cursor / depth );
            const uint32_t z = minZ + uint32_t( cursor % depth );
            uint32_t y = minY;
            while( y < maxY )
            {
                const uint32_t bottom = findRunBottom( pChunks, x, y, z );
                if( bottom == NoVoxel )
                {
                    break;
                }
                float amount = 0.0f;
                uint32_t above = bottom;
                // Each cell adds level/127, so a level of 127 counts as one full cell. The run
                // ends at the first cell that cannot hold fluid or holds none.
                while( pFluid->canHoldFluid( x, above, z ) && pFluid->getLevel( x, above, z ) > 0u )
                {
                    amount += float( pFluid->getLevel( x, above, z ) ) / 127.0f;
                    ++above;
                }
                // above > bottom means the run has at least one cell with fluid. A run holding
                // more than the threshold is left untouched.
                if( above > bottom && amount <= threshold )
                {
                    float removal = std::min( maximumRemoval, amount );
                    // Works down from the top cell; each cell takes the current removal, and the
                    // next cell takes 1 less. With removal 1.5 over two full cells, the top cell
                    // drops to 0 and the one below to 1 − 0.5, stored as ceil(63.5) = 64.
                    for( uint32_t cell = above; cell-- > bottom && removal > 0.0f; removal -= 1.0f )
                    {
                        const uint8_t level = pFluid->getLevel( x, cell, z );
                        const float left = std::clamp( float( level ) / 127.0f - removal, 0.0f, 1.0f );
                        // ceil keeps any fraction that remains from rounding down to an empty
                        // cell.
                        const uint8_t newLevel = uint8_t( std::ceil( left * 127.0f ) );
                        if( newLevel != level )
                        {
                            pFluid->setLevel( x, cell, z, newLevel );
                            // Only cells whose level actually changed are written and marked.
                            pFluid->markBlobChanged( x, cell, z );
                        }
                    }
                }
                // The search for the next run starts past this run's fluid. A floor at or above
                // the box top ends the column.
                const uint32_t floor = findNextFloor( pChunks, x, above, z );
                if( floor == NoVoxel || floor >= maxY )
                {
                    break;
                }
                y = floor;
            }
        }
        return ErrorId_TimeOut;
    }
}  // namespace quor
