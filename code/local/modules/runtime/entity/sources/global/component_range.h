#pragma once

// Every instance of one component type, walked chunk by chunk in storage order. A range is a view into the storage,
// not a copy: components created or freed while it is walked may or may not be met.

#include "entity/sources/global/chunked_component_storage.h"

namespace quor
{
    struct ComponentRangePosition
    {
        ChunkHeader* pChunk;  // none at the end
        uint32_t stride;      // bytes of one instance
        uint16_t slot;

        bool operator==( const ComponentRangePosition& other ) const
        {
            return pChunk == other.pChunk && slot == other.slot;
        }
    };

    // The slots of a type's chunks. The iterator meets only live instances (an entity and the active flag): a free
    // or deactivated slot is no candidate for any caller.
    template< typename T >
    struct ComponentRange
    {
        ComponentRangePosition begin_;
        ComponentRangePosition end_;

        struct Iterator
        {
            ComponentRangePosition position;

            T* operator*() const
            {
                return reinterpret_cast< T* >( position.pChunk->pData + uint64_t( position.slot ) * position.stride );
            }
            Iterator& operator++()
            {
                step();
                skipDead();
                return *this;
            }
            bool operator==( const Iterator& other ) const { return position == other.position; }

            void step()
            {
                if( ++position.slot >= position.pChunk->slotCount )
                {
                    position.pChunk = position.pChunk->pNext;
                    position.slot = 0u;
                }
            }
            void skipDead()
            {
                while( position.pChunk != nullptr )
                {
                    const ComponentHeader* pHeader = reinterpret_cast< const ComponentHeader* >( **this );
                    if( pHeader->entityId != InvalidEntityId && ( pHeader->flags & ComponentFlag_Active ) != 0u )
                    {
                        return;
                    }
                    step();
                }
            }
        };

        Iterator begin() const
        {
            Iterator iterator{ begin_ };
            if( iterator.position.pChunk != nullptr && iterator.position.pChunk->slotCount == 0u )
            {
                iterator.position.pChunk = nullptr;
            }
            iterator.skipDead();
            return iterator;
        }
        Iterator end() const { return Iterator{ end_ }; }
    };
}
