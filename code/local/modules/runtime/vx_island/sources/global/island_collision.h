#pragma once

// The collision system of a playing island, from the start of the Playing state's runtime to its end: over the
// island's events, its entities' positions and its voxels.

#include "collision/sources/global/coll_system.h"

namespace quor
{
    class MemoryAllocator;
    class EventSystem;
    class PositionProvider;
    struct ChunkHandler;

    class IslandCollision
    {
      public:
        IslandCollision();
        ~IslandCollision();
        IslandCollision( const IslandCollision& ) = delete;
        IslandCollision& operator=( const IslandCollision& ) = delete;

        // True at once while it exists; false when its storage could not be had (traced, and nothing is left).
        bool create( MemoryAllocator* pAllocator, EventSystem* pEvents, PositionProvider* pPositions,
                     const ChunkHandler* pVoxelWorld );
        void destroy();
        bool isCreated() const { return created; }
        // Null outside the Playing state.
        CollSystem* get() { return created ? &collision : nullptr; }

      private:
        CollSystem collision;
        bool created = false;
    };
}  // namespace quor
