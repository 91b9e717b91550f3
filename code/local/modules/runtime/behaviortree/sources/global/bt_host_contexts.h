#pragma once

// The context a Basic BT Host builds on the stack for each evaluation of its tree; the evaluator passes it to the
// node functions untouched. The enemy and player contexts are laid out with the enemy control state and the player
// functions.

#include "behaviortree/sources/global/bt_function_tables.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class EntityConfigProvider;
    class EntitySpawner;
    class EventSystem;
    class InventoryAccessor;
    class ItemRegistryAccessor;
    class PositionProvider;
    struct CombatActions;
    struct DayTimeState;
    struct EntitySystem;
    struct InteractionSystem;

    struct BasicBTHostContext
    {
        BTContextBase base;  // crc = BasicBTHostContextCrc
        const BTFunctionTable* pFunctions;
        BasicBTHostComponent* pComponent;
        EntitySystem* pEntitySystem;
        InteractionSystem* pInteractions;
        EntitySpawner* pSpawner;
        EventSystem* pEventSystem;
        CombatActions* pCombatActions;
        PositionProvider* pPositionProvider;
        EntityConfigProvider* pEntityConfigProvider;
        void* pUnreadService0;  // an island service that no Basic BT Host function reads
        InventoryAccessor* pInventoryAccessor;
        ItemRegistryAccessor* pItemRegistryAccessor;
        void* pUnreadService1;
        void* pUnreadService2;
        DayTimeState* pDayTime;  // AdvanceDayTime moves it
        float timeStep;  // seconds
        uint32_t tick;
    };
    static_assert( offsetof( BasicBTHostContext, pFunctions ) == 8u && offsetof( BasicBTHostContext, timeStep ) == 128u &&
                   sizeof( BasicBTHostContext ) == 136u );
}  // namespace quor
