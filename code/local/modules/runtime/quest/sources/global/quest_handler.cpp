/*
 * Keeps one copied data block per quest context id in a fixed table of Capacity entries, without
 * ever reading the blocks. createContext adds an id with no data, and updateContextDataFromBuffer
 * replaces that id's block with a copy. getContextSaveData and isContextSynchronized hand out the
 * block and its CRC-32, so a caller can tell whether its own copy still matches. The store owns
 * every block and frees it in clear, removeQuestsOfContext and destroy.
 */
#include "quest/sources/global/quest_handler.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor::quest
{
    ContextStore* ContextStore::create( MemoryAllocator* pAllocator )
    {
        return newObject< ContextStore >( pAllocator, "new:ContextStore", pAllocator );
    }

    void ContextStore::clear()
    {
        for( uint32_t index = 0u; index < m_count; ++index )
        {
            MemoryAllocator::freeIfSet( m_pAllocator, m_contexts[ index ].pData );
        }
        m_count = 0u;
    }

    // The allocator is copied out first because deleteObject frees the store that holds it.
    void ContextStore::destroy()
    {
        clear();
        MemoryAllocator* pAllocator = m_pAllocator;
        MemoryAllocator::deleteObject( pAllocator, this );
    }

    // A linear search; ids match only when both the location and the user data are equal.
    ContextStore::Context* ContextStore::find( ContextId id )
    {
        for( uint32_t index = 0u; index < m_count; ++index )
        {
            if( m_contexts[ index ].id.location == id.location && m_contexts[ index ].id.userData == id.userData )
            {
                return &m_contexts[ index ];
            }
        }
        return nullptr;
    }

    bool ContextStore::createContext( ContextId id )
    {
        // An existing id counts as success and keeps its data.
        if( find( id ) != nullptr )
        {
            return true;
        }
        if( m_count == Capacity )
        {
            traceError( "[quest] The context table is full (%u contexts).\n", Capacity );
            return false;
        }
        m_contexts[ m_count++ ] = Context{ id, nullptr, 0u };
        return true;
    }

    bool ContextStore::updateContextDataFromBuffer( ContextId id, const uint8_t* pData, uint64_t size )
    {
        Context* pContext = find( id );
        if( pContext == nullptr )
        {
            return false;
        }
        // The copy is made before the old block is freed, so a failed allocation leaves the old
        // data in place. A size of 0 leaves the context with no data.
        uint8_t* pCopy = nullptr;
        if( size != 0u )
        {
            pCopy = static_cast< uint8_t* >( m_pAllocator->allocate( size, 16u, 0u, "QuestContextData" ) );
            if( pCopy == nullptr )
            {
                return false;
            }
            memcpy( pCopy, pData, size );
        }
        MemoryAllocator::freeIfSet( m_pAllocator, pContext->pData );
        pContext->pData = pCopy;
        pContext->size = size;
        return true;
    }

    uint32_t ContextStore::listContextIds( ContextId* pIds, uint32_t capacity )
    {
        for( uint32_t index = 0u; index < m_count && index < capacity; ++index )
        {
            pIds[ index ] = m_contexts[ index ].id;
        }
        // Returns the full count even when capacity is smaller, so a caller can size a second
        // call.
        return m_count;
    }

    uint64_t ContextStore::getContextSaveData( uint8_t* pBuffer, uint64_t bufferSize, uint32_t* pHash, ContextId id )
    {
        Context* pContext = find( id );
        if( pContext == nullptr )
        {
            *pHash = 0u;
            return 0u;
        }
        *pHash = computeCrc32( pContext->pData, pContext->size );
        // Copies only when the buffer size equals the block size exactly, so a caller can first
        // ask with a null buffer to learn the size.
        if( pBuffer != nullptr && bufferSize == pContext->size && pContext->size != 0u )
        {
            memcpy( pBuffer, pContext->pData, pContext->size );
        }
        return pContext->size;
    }

    bool ContextStore::isContextSynchronized( ContextId id, uint32_t hash )
    {
        Context* pContext = find( id );
        return pContext != nullptr && computeCrc32( pContext->pData, pContext->size ) == hash;
    }

    void ContextStore::removeQuestsOfContext( ContextId id )
    {
        Context* pContext = find( id );
        if( pContext != nullptr )
        {
            // The context id stays in the table; only its data is freed.
            MemoryAllocator::freeIfSet( m_pAllocator, pContext->pData );
            pContext->pData = nullptr;
            pContext->size = 0u;
        }
    }
}  // namespace quor::quest
