/*
 * Implements the TextBuffer life cycle. construct clears the fields. create takes the first block
 * from the allocator. allocate hands out room at the end, and when the block is too small it moves
 * the content into a larger block sized by getGrownCapacity. destroy gives the block back. A
 * buffer whose allocator is null cannot grow, so allocate fails once its room runs out.
 */
#include "base/sources/global/text_buffer.h"

#include <cstring>

namespace quor
{
    void TextBuffer::construct()
    {
        pAllocator = nullptr;
        pData = nullptr;
        usedSize = 0u;
        capacity = 0u;
    }

    bool TextBuffer::create( MemoryAllocator* pMemoryAllocator, uint64_t initialCapacity, uint64_t alignment,
                             const char* pName )
    {
        construct();
        pAllocator = pMemoryAllocator;
        pData = static_cast< uint8_t* >( pMemoryAllocator->allocate( initialCapacity, alignment, 0u, pName ) );
        if( pData == nullptr )
        {
            return false;
        }
        capacity = initialCapacity;
        return true;
    }

    uint8_t* TextBuffer::allocate( uint64_t count )
    {
        // A buffer with no block also takes this path, so after a failed create the first allocate
        // grows from capacity 0. getGrownCapacity( 0, count ) is then count.
        if( pData == nullptr || capacity - usedSize < count )
        {
            if( pAllocator == nullptr )
            {
                return nullptr;
            }
            // Example: capacity 64, usedSize 60 and count 10 give 64 + max( 32, 10 ) = 96.
            const uint64_t newCapacity = getGrownCapacity( capacity, count );
            // Blocks after the first always use alignment 16 and no name, whatever create was
            // given.
            uint8_t* pNewData = static_cast< uint8_t* >( pAllocator->allocate( newCapacity, 16u, 0u, nullptr ) );
            if( pNewData == nullptr )
            {
                return nullptr;
            }
            if( pData != nullptr )
            {
                if( usedSize != 0u )
                {
                    // Only the used bytes are carried over; the rest of the new block is left as
                    // the allocator returns it.
                    memcpy( pNewData, pData, usedSize );
                }
                pAllocator->free( pData, 0u );
            }
            pData = pNewData;
            capacity = newCapacity;
        }
        uint8_t* pResult = pData + usedSize;
        usedSize += count;
        return pResult;
    }

    void TextBuffer::destroy()
    {
        if( pData != nullptr && pAllocator != nullptr )
        {
            pAllocator->free( pData, 0u );
        }
        pData = nullptr;
        usedSize = 0u;
        capacity = 0u;
    }
}
