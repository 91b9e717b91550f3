#pragma once

// The Basic BT Host: runs a behaviour tree for an entity that is neither an enemy nor a player (chests that offer
// interactions, portals, traps), shows a few generic values as sockets and keeps the selected ones across saves. It
// listens to hits, gameplay events and collisions only when its tree has a node that reads them.

#include "eventsystem/sources/global/event_data.h"
#include "gameplay_components/sources/global/component_tick.h"

namespace quor
{
    class EntityConfigProvider;
    class EntitySpawner;
    class InventoryAccessor;
    class ItemRegistryAccessor;
    class PositionProvider;
    class SaveDataStream;
    struct BTFunctionTable;
    struct BehaviorTree;
    struct CombatActions;
    struct DayTimeState;
    struct InteractionSystem;

    // What a host's node functions reach of the island; without the function table no tree runs.
    struct BTHostServices
    {
        const BTFunctionTable* pFunctions = nullptr;  // the island's Basic BT Host table
        InteractionSystem* pInteractions = nullptr;
        EntitySpawner* pSpawner = nullptr;
        CombatActions* pCombatActions = nullptr;
        PositionProvider* pPositions = nullptr;
        EntityConfigProvider* pEntityConfig = nullptr;
        InventoryAccessor* pInventories = nullptr;
        ItemRegistryAccessor* pItems = nullptr;
        DayTimeState* pDayTime = nullptr;
    };

    // The copies of the last hit and the last contact the host's tree handled (HandleHits and the two collision
    // functions); what SpawnEntity and LaunchProjectileFromHit read of "the last hit". Created by initialize when the
    // tree has a node that fills them, freed by shutdown.
    struct BTHostLastEvents
    {
        HitEffectEventData lastHit;
        ContactEventData lastContact;
        bool hasHit;
        bool hasContact;
    };
    // The last hit the host's tree handled; null before the first.
    const HitEffectEventData* findBTHostLastHit( const BasicBTHostComponent* pHost );

    // The event-driven node functions the tree calls, as found by scanning its leaves.
    struct BTHostEventNeeds
    {
        bool hits;        // HandleHits
        bool gameplay;    // WaitForGameplayEvent
        bool collisions;  // HandleEntityCollisions or HandleWorldCollisions
    };
    BTHostEventNeeds findBTHostEventNeeds( const BehaviorTree* pTree );

    int32_t createBTHostComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    // Creates and binds the handlers the tree needs, each once; 0.
    int32_t initializeBTHostComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    // Unbinds and frees the gameplay, combat and collision handlers, in that order.
    void shutdownBTHostComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    // "BTHostSaveData": zeros, then each value that saveValueFlags selects.
    void saveBTHostComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    // Load pass 0 copies the selected values back; pass 1 reads nothing.
    void loadBTHostComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                              uint32_t phase );

    // One tick of one host: the wait timer drops (not below 0), the tree runs, the handlers' buffers are emptied.
    void updateBTHost( BasicBTHostComponent* pHost, const ComponentUpdateContext& context );
    void updateBTHostComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
