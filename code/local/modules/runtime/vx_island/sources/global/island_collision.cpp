/*
 * Owns one collision system for a playing island. It is constructed with the object and created
 * and destroyed as play starts and ends. Its buffers are released only when the object is
 * destroyed.
 */
#include "vx_island/sources/global/island_collision.h"

#include "base/sources/global/trace.h"

namespace quor
{
    IslandCollision::IslandCollision()
    {
        collision.construct();
    }

    IslandCollision::~IslandCollision()
    {
        destroy();
        collision.releaseBuffers();
    }

    bool IslandCollision::create( MemoryAllocator* pAllocator, EventSystem* pEvents, PositionProvider* pPositions,
                                  const ChunkHandler* pVoxelWorld )
    {
        if( created )
        {
            return true;
        }
        // Set before the attempt so that the failure path's destroy calls collision.destroy and
        // then clears the flag again.
        created = true;
        if( !collision.create( pAllocator, pEvents, pPositions, pVoxelWorld ) )
        {
            traceError( "[IslandServer] Could not create the collision system of the island\n" );
            destroy();
            return false;
        }
        return true;
    }

    void IslandCollision::destroy()
    {
        if( created )
        {
            collision.destroy();
            created = false;
        }
    }
}  // namespace quor
