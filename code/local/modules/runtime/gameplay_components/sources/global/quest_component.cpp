/*
 * Moves one character's quest context between the island's quest handler and the save stream as a
 * single binary entry. Both directions ask for the size first, take a 16-byte aligned buffer from
 * the context's allocator, copy through it and release it. Both do nothing when there is no quest
 * handler or no allocator.
 */
#include "gameplay_components/sources/global/quest_component.h"

#include "server_components/sources/global/island_component_context.h"
#include "quest/sources/global/quest_handler.h"

#include "savedata/sources/global/savedata_stream.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        // Save and load must use the same entry name, or a loaded character finds no quest data.
        const char* const QuestBufferName = "QB";

        // Null when the context belongs to no island or the island has no quest handler.
        quest::Handler* findQuests( ComponentContext* pContext )
        {
            IslandComponentContext* pIsland = getIslandComponentContext( pContext );
            return pIsland != nullptr ? pIsland->pQuests : nullptr;
        }
    }  // namespace

    void saveQuestComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext )
    {
        quest::Handler* pQuests = findQuests( pContext );
        if( pQuests == nullptr || pContext->pAllocator == nullptr )
        {
            return;
        }
        const quest::ContextId id = { QuestStateLocation_Character, pInstance->entityId };
        uint32_t hash = 0u;
        // A null buffer of size 0 only queries the size; the hash filled here is not used
        // afterwards.
        const uint64_t size = pQuests->getContextSaveData( nullptr, 0u, &hash, id );
        // A size of 0 leaves the buffer null, so an empty quest context is reported as a failure
        // and nothing is written.
        uint8_t* pBuffer =
            size != 0u ? static_cast< uint8_t* >( pContext->pAllocator->allocate( size, 16u, 0u, "QuestBuffer" ) )
                       : nullptr;
        // The second call must fill exactly the queried size before any bytes go to the stream.
        if( pBuffer == nullptr || pQuests->getContextSaveData( pBuffer, size, &hash, id ) != size ||
            !pStream->writeBinary( QuestBufferName, pBuffer, size ) )
        {
            traceError( "[QuestComponent::save] Failed\n" );
        }
        MemoryAllocator::freeIfSet( pContext->pAllocator, pBuffer );
    }

    void loadQuestComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                             uint32_t phase )
    {
        quest::Handler* pQuests = findQuests( pContext );
        // Only the pass numbered 1 loads; every other phase returns without reading.
        if( phase != 1u || pQuests == nullptr || pContext->pAllocator == nullptr )
        {
            return;
        }
        // Same size query as on save; a missing entry yields 0 and ends the load.
        const uint64_t size = pStream->readBinary( nullptr, 0u, QuestBufferName );
        if( size == 0u )
        {
            traceError( "[QuestComponent::Load] Failed while reading the data size\n" );
            return;
        }
        uint8_t* pBuffer = static_cast< uint8_t* >( pContext->pAllocator->allocate( size, 16u, 0u, "QuestBuffer" ) );
        if( pBuffer == nullptr )
        {
            traceError( "[QuestComponent::Load] Out of Memory\n" );
            return;
        }
        if( pStream->readBinary( pBuffer, size, QuestBufferName ) != size )
        {
            traceError( "[QuestComponent::Load] Failed while reading the data\n" );
        }
        else if( !pQuests->updateContextDataFromBuffer( { QuestStateLocation_Character, pInstance->entityId }, pBuffer,
                                                        size ) )
        {
            traceError( "[QuestComponent::Load] Failed on parsing\n" );
        }
        // Reached on both failure branches as well, so the buffer is released on every path after
        // a successful allocation.
        pContext->pAllocator->free( pBuffer, 0u );
    }
}  // namespace quor
