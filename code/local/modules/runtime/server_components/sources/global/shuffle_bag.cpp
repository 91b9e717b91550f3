/*
 * Hands out values from a caller-owned array so that each one comes once per round, in a random
 * order, before the next round is shuffled. create builds the bag and, for two or more values with
 * a generator, an index array that it shuffles in place. nextFromPool walks that array with
 * nextPosition and calls reshuffle when the round runs out. destroy frees the array and the bag
 * through the same allocator.
 */
#include "server_components/sources/global/shuffle_bag.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/random.h"

namespace quor
{
    // Null for no values, no array or a failed allocation. A bag of one value, or one made without
    // a generator, is handed back with no index array and indexCount 0.
    ShuffleBagState* ShuffleBagState::create( MemoryAllocator* pAllocator, MersenneTwister* pRandom,
                                              const uint32_t* pValues, uint64_t count )
    {
        if( count == 0u || pValues == nullptr )
        {
            return nullptr;
        }
        ShuffleBagState* pBag = newObject< ShuffleBagState >( pAllocator, "new:ShuffleBagState< T >" );
        if( pBag == nullptr )
        {
            return nullptr;
        }
        *pBag = ShuffleBagState{ pValues, count, count, nullptr, nullptr, 0u, 0u };
        // Without indices, nextFromPool answers pValues[0] on every call.
        if( count == 1u || pRandom == nullptr )
        {
            return pBag;
        }
        pBag->pIndices = static_cast< uint64_t* >(
            pAllocator->allocate( count * sizeof( uint64_t ), 16u, 0u, "new:ShuffleBagState< T >" ) );
        if( pBag->pIndices == nullptr )
        {
            // The bag already allocated is freed before the failure is reported.
            pAllocator->free( pBag, 0u );
            return nullptr;
        }
        pBag->pRandom = pRandom;
        pBag->indexCount = count;
        for( uint64_t index = 0u; index < count; ++index )
        {
            pBag->pIndices[ index ] = index;
        }
        reshuffle( pBag );
        return pBag;
    }

    void ShuffleBagState::destroy( MemoryAllocator* pAllocator, ShuffleBagState* pBag )
    {
        if( pBag == nullptr )
        {
            return;
        }
        MemoryAllocator::freeIfSet( pAllocator, pBag->pIndices );
        pAllocator->free( pBag, 0u );
    }

    void ShuffleBagState::reshuffle( ShuffleBagState* pBag )
    {
        // Each call starts a new round, even one that has nothing to permute.
        pBag->nextPosition = 0u;
        if( pBag->pRandom == nullptr || pBag->indexCount < 2u )
        {
            return;
        }
        // Fisher-Yates, front to back.
        for( uint64_t j = 0u; j + 1u < pBag->indexCount; ++j )
        {
            // k lies in [j, indexCount). With 3 indices, j=0 draws from 0..2 and j=1 from 1..2,
            // and position 2 keeps what remains.
            const uint64_t k = j + pBag->pRandom->nextUint32() % ( pBag->indexCount - j );
            const uint64_t swapped = pBag->pIndices[ j ];
            pBag->pIndices[ j ] = pBag->pIndices[ k ];
            pBag->pIndices[ k ] = swapped;
        }
    }

    uint32_t ShuffleBagState::nextFromPool( ShuffleBagState* pBag, uint64_t* pIndex )
    {
        if( pBag->pRandom == nullptr || pBag->pIndices == nullptr )
        {
            *pIndex = 0u;
            return pBag->pValues[ 0 ];
        }
        // A spent round is reshuffled before the draw, so the index read below stays in range.
        if( pBag->nextPosition >= pBag->indexCount )
        {
            reshuffle( pBag );
        }
        const uint64_t index = pBag->pIndices[ pBag->nextPosition++ ];
        *pIndex = index;
        return pBag->pValues[ index ];
    }

    // For callers that do not need the drawn index.
    uint32_t ShuffleBagState::next( ShuffleBagState* pBag )
    {
        uint64_t index = 0u;
        return nextFromPool( pBag, &index );
    }
}
