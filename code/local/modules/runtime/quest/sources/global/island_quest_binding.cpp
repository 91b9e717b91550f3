/*
 * Ties a quest context to one island. Binding creates the context, points the binding's own
 * services at the island's impact, event and metrics systems, activates the context with those
 * services and the reward node type, then imports any legacy quest array. Unbinding deactivates
 * the context and frees the binding. The binding owns its services object, which the active
 * context uses until deactivation.
 */
#include "quest/sources/global/island_quest_binding.h"

#include "quest/sources/global/island_quest_services.h"

#include "base/sources/global/memory_allocator.h"

namespace quor::quest
{
    struct IslandQuestBinding
    {
        MemoryAllocator* pAllocator;
        QuestSystem* pQuests;
        ContextId id;
        IslandQuestServices services;
    };

    IslandQuestBinding* bindIslandQuests( MemoryAllocator* pAllocator, Handler* pHandler, ContextId id,
                                          ImpactSystem* pImpacts, EventSystem* pEvents, const uint8_t* pLegacyQuests,
                                          uint64_t legacySize, IslandServerMetricsCollector* pMetrics )
    {
        QuestSystem* pQuests = pHandler != nullptr ? pHandler->getQuestSystem() : nullptr;
        // The context is created before anything is allocated, so a failed createContext leaves
        // nothing to free.
        if( pQuests == nullptr || pImpacts == nullptr || !pQuests->createContext( id ) )
        {
            return nullptr;
        }
        IslandQuestBinding* pBinding = newObject< IslandQuestBinding >( pAllocator, "IslandQuestBinding" );
        if( pBinding == nullptr )
        {
            return nullptr;
        }
        pBinding->pAllocator = pAllocator;
        pBinding->pQuests = pQuests;
        pBinding->id = id;
        // Services must be bound before activation, since activateContext receives their address.
        pBinding->services.bind( pImpacts, pEvents, pMetrics );
        if( !pQuests->activateContext( id, &pBinding->services, QuestRewardNodeType ) )
        {
            MemoryAllocator::deleteObject( pAllocator, pBinding );
            return nullptr;
        }
        if( pLegacyQuests != nullptr && legacySize != 0u )
        {
            pQuests->importLegacyQuestArray( id, pLegacyQuests, legacySize );
        }
        return pBinding;
    }

    void unbindIslandQuests( IslandQuestBinding* pBinding )
    {
        if( pBinding == nullptr )
        {
            return;
        }
        // Deactivated first, because the context still refers to the services stored inside the
        // binding.
        pBinding->pQuests->deactivateContext( pBinding->id );
        // The allocator is read out before the binding that holds it is freed.
        MemoryAllocator* pAllocator = pBinding->pAllocator;
        MemoryAllocator::deleteObject( pAllocator, pBinding );
    }
}  // namespace quor::quest
