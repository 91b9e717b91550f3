#include "server_components/sources/global/world_event_actions.h"

#include "entity/sources/global/component_types.h"

#include "base/sources/global/trace.h"

namespace quor
{
    uint32_t WorldEventActionRegistry::registerAction( uint32_t* pIndexVariable, uint32_t key,
                                                       WorldEventActionFunction function, const char* pName )
    {
        uint32_t index = UnregisteredIndex;
        if( const WorldEventActionEntry* pExisting = findAction( key ) )
        {
            index = pExisting->index;
        }
        else if( count < Capacity )
        {
            index = count;
            entries[ count++ ] = WorldEventActionEntry{ function, key, index, pName };
        }
        else
        {
            traceError( "[worldevents] No room for world event action '%s'\n", pName != nullptr ? pName : "" );
            return UnregisteredIndex;
        }
        if( *pIndexVariable != UnregisteredIndex && *pIndexVariable != index )
        {
            componentSystemFatal( "world event action registered again under another index", key );
        }
        *pIndexVariable = index;
        return index;
    }

    const WorldEventActionEntry* WorldEventActionRegistry::findAction( uint32_t key ) const
    {
        for( uint32_t index = 0u; index < count; ++index )
        {
            if( entries[ index ].key == key )
            {
                return &entries[ index ];
            }
        }
        return nullptr;
    }

#define QUOR_WORLD_EVENT_ACTION_STUB( Name )                                              \
    void applyWorldEvent##Name( void*, const void* )                                    \
    {                                                                                   \
        QUOR_REPORT_NOT_IMPLEMENTED( "quor::applyWorldEvent" #Name );                   \
    }

    QUOR_WORLD_EVENT_ACTION_STUB( SpawnEntities )
    QUOR_WORLD_EVENT_ACTION_STUB( DespawnEntities )
    QUOR_WORLD_EVENT_ACTION_STUB( DeleteIsland )
    QUOR_WORLD_EVENT_ACTION_STUB( ReplaceEntitiesByVoxels )
    QUOR_WORLD_EVENT_ACTION_STUB( ReplaceEnemySpawnDefinitions )
    QUOR_WORLD_EVENT_ACTION_STUB( ReplaceEnemyPools )
    QUOR_WORLD_EVENT_ACTION_STUB( RefillEntities )
    QUOR_WORLD_EVENT_ACTION_STUB( InjectDungeon )
    QUOR_WORLD_EVENT_ACTION_STUB( StartQuest )
    QUOR_WORLD_EVENT_ACTION_STUB( StartEvent )
    QUOR_WORLD_EVENT_ACTION_STUB( StopEvent )
    QUOR_WORLD_EVENT_ACTION_STUB( ModifyLoot )
    QUOR_WORLD_EVENT_ACTION_STUB( SetFog )

    namespace
    {
        struct IslandAction
        {
            WorldEventActionInfo info;
            WorldEventActionFunction function;
        };

        const IslandAction s_islandActions[ IslandWorldEventActionCount ] = {
            { { "SpawnEntities", 0xf4f15741u }, &applyWorldEventSpawnEntities },
            { { "DespawnEntities", 0x1bbfbef5u }, &applyWorldEventDespawnEntities },
            { { "DeleteIsland", 0xb7ca7c4eu }, &applyWorldEventDeleteIsland },
            { { "ReplaceEntitiesByVoxels", 0x6247899au }, &applyWorldEventReplaceEntitiesByVoxels },
            { { "ReplaceEnemySpawnDefinitions", 0x350aada6u }, &applyWorldEventReplaceEnemySpawnDefinitions },
            { { "ReplaceEnemyPools", 0x8c3ea3bbu }, &applyWorldEventReplaceEnemyPools },
            { { "RefillEntities", 0x204c62f3u }, &applyWorldEventRefillEntities },
            { { "InjectDungeon", 0x6093a141u }, &applyWorldEventInjectDungeon },
            { { "StartQuest", 0x5e009da4u }, &applyWorldEventStartQuest },
            { { "StartEvent", 0x7e7f40dcu }, &applyWorldEventStartEvent },
            { { "StopEvent", 0x176c1ae2u }, &applyWorldEventStopEvent },
            { { "ModifyLoot", 0x7a9d363fu }, &applyWorldEventModifyLoot },
            { { "SetFog", 0xfa7bba8eu }, &applyWorldEventSetFog },
        };

        uint32_t s_islandActionIndices[ IslandWorldEventActionCount ] = {
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex, WorldEventActionRegistry::UnregisteredIndex,
            WorldEventActionRegistry::UnregisteredIndex };
    }

    void registerIslandWorldEventActions( WorldEventActionRegistry* pRegistry )
    {
        for( uint32_t order = 0u; order < IslandWorldEventActionCount; ++order )
        {
            const IslandAction& action = s_islandActions[ order ];
            pRegistry->registerAction( &s_islandActionIndices[ order ], action.info.key, action.function,
                                       action.info.pName );
        }
    }

    const WorldEventActionInfo* getIslandWorldEventActionInfos()
    {
        static const WorldEventActionInfo* s_infos = [] {
            static WorldEventActionInfo s_table[ IslandWorldEventActionCount ];
            for( uint32_t order = 0u; order < IslandWorldEventActionCount; ++order )
            {
                s_table[ order ] = s_islandActions[ order ].info;
            }
            return s_table;
        }();
        return s_infos;
    }

    uint32_t getIslandWorldEventActionIndex( uint32_t order )
    {
        return order < IslandWorldEventActionCount ? s_islandActionIndices[ order ] : WorldEventActionRegistry::UnregisteredIndex;
    }
}
