#pragma once

#include "entity/sources/global/player_count.h"

// The scripts' way to the island: the globals "g_impactFinder", "g_eventSystem", "g_positionProvider",
// "g_entityConfigProvider", "g_ItemRegistryAccessor", "g_damageSchoolMap", "g_inventoryAccessor" (light pointers)
// and "g_system", the object of class Gameplay whose 19 functions post gameplay events and look up impacts, items
// and players. Scripts call them with a dot (g_system.getPlayerCount()).

#include <cstdint>

struct lua_State;

namespace quor
{
    class ImpactFinder;
    class EventSystem;
    class PositionProvider;
    class EntityConfigProvider;
    class ItemRegistryAccessor;
    class InventoryAccessor;
    struct DamageSchoolMap;
    struct LuaClassDescription;

    // The contents of the Gameplay userdata (the object itself; it owns nothing).
    struct GameplayLuaObject
    {
        EventSystem* pEventSystem;
        const void* pGameplayEvents;  // kept, not used by the functions
        ImpactFinder* pImpactFinder;
        PositionProvider* pPositionProvider;
        EntityConfigProvider* pEntityConfigProvider;
        ItemRegistryAccessor* pItemRegistryAccessor;
        InventoryAccessor* pInventoryAccessor;
        const DamageSchoolMap* pDamageSchoolMap;
        int32_t playerCount;
        float islandLevel;
        float eventLevel;
    };

    extern const LuaClassDescription g_gameplayLuaClass;

    struct GameplayLuaEnvironment
    {
        ImpactFinder* pImpactFinder;
        EventSystem* pEventSystem;
        const void* pGameplayEvents;
        PositionProvider* pPositionProvider;
        EntityConfigProvider* pEntityConfigProvider;
        const DamageSchoolMap* pDamageSchoolMap;
        ItemRegistryAccessor* pItemRegistryAccessor;
        InventoryAccessor* pInventoryAccessor;
    };

    // Sets the seven light-pointer globals, registers the class Gameplay and stores its object as "g_system".
    void gameplay_lua_setup_environment( lua_State* pState, const GameplayLuaEnvironment& environment );
    void gameplay_lua_register_class( lua_State* pState );

    // The island keeps the object's levels (floored) and player count current; nothing without "g_system".
    namespace GameplayLua
    {
        void setIslandLevel( lua_State* pState, float level );
        void setEventLevel( lua_State* pState, float level );
        void setPlayerCount( lua_State* pState, int32_t count );
    }  // namespace GameplayLua

    // The attribute whose value a hit's damage is measured against for its damage percentage.
    constexpr uint32_t HitDamagePercentageAttribute = 0x7c323e60u;
}  // namespace quor
