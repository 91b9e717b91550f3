#pragma once

// Draws values (entity templates of a pool) without repetition: every value comes once in a shuffled order before
// the bag is shuffled again.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct MersenneTwister;

    struct ShuffleBagState
    {
        const uint32_t* pValues;  // not owned
        uint64_t valueCount;
        uint64_t valueCountAgain;
        MersenneTwister* pRandom;  // none for a single value
        uint64_t* pIndices;        // owned; none for a single value
        uint64_t indexCount;       // 0 for a single value
        uint64_t nextPosition;

        // None when count is 0 or out of memory. The values must outlive the bag.
        static ShuffleBagState* create( MemoryAllocator* pAllocator, MersenneTwister* pRandom, const uint32_t* pValues,
                                        uint64_t count );
        // Frees the index array, then the bag. Null is ignored.
        static void destroy( MemoryAllocator* pAllocator, ShuffleBagState* pBag );

        static uint32_t next( ShuffleBagState* pBag );
        static uint32_t nextFromPool( ShuffleBagState* pBag, uint64_t* pIndex );
        static void reshuffle( ShuffleBagState* pBag );
    };
}
