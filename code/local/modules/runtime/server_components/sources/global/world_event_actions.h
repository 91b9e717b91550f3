#pragma once

#include <cstdint>

namespace quor
{
    // A world event's action, applied to an island: the island's context and the reflected action record.
    using WorldEventActionFunction = void ( * )( void* pIslandContext, const void* pAction );

    struct WorldEventActionEntry
    {
        WorldEventActionFunction function;
        uint32_t key;  // signature CRC of the action's reflected struct
        uint32_t index;
        const char* pName;
    };

    // The actions an island's world events can take, by key.
    struct WorldEventActionRegistry
    {
        static constexpr uint32_t Capacity = 32u;
        static constexpr uint32_t UnregisteredIndex = 0xffffffffu;

        WorldEventActionEntry entries[ Capacity ];
        uint32_t count;

        // An entry with the same key keeps its place and is not replaced; its index is answered. An index variable
        // that already holds another index ends the process. UnregisteredIndex when the table is full.
        uint32_t registerAction( uint32_t* pIndexVariable, uint32_t key, WorldEventActionFunction function,
                                 const char* pName );
        const WorldEventActionEntry* findAction( uint32_t key ) const;
    };

    // The 13 actions of an island, in their registration order.
    void registerIslandWorldEventActions( WorldEventActionRegistry* pRegistry );

    struct WorldEventActionInfo
    {
        const char* pName;
        uint32_t key;
    };
    constexpr uint32_t IslandWorldEventActionCount = 13u;
    const WorldEventActionInfo* getIslandWorldEventActionInfos();
    // The index variable of each island action, in registration order.
    uint32_t getIslandWorldEventActionIndex( uint32_t order );

    // The world model applies these; until it does, each reports that it is not implemented.
    void applyWorldEventSpawnEntities( void* pIslandContext, const void* pAction );
    void applyWorldEventDespawnEntities( void* pIslandContext, const void* pAction );
    void applyWorldEventDeleteIsland( void* pIslandContext, const void* pAction );
    void applyWorldEventReplaceEntitiesByVoxels( void* pIslandContext, const void* pAction );
    void applyWorldEventReplaceEnemySpawnDefinitions( void* pIslandContext, const void* pAction );
    void applyWorldEventReplaceEnemyPools( void* pIslandContext, const void* pAction );
    void applyWorldEventRefillEntities( void* pIslandContext, const void* pAction );
    void applyWorldEventInjectDungeon( void* pIslandContext, const void* pAction );
    void applyWorldEventStartQuest( void* pIslandContext, const void* pAction );
    void applyWorldEventStartEvent( void* pIslandContext, const void* pAction );
    void applyWorldEventStopEvent( void* pIslandContext, const void* pAction );
    void applyWorldEventModifyLoot( void* pIslandContext, const void* pAction );
    void applyWorldEventSetFog( void* pIslandContext, const void* pAction );
}
