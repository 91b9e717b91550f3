#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/voxel_index.h"

namespace quor
{
    bool registerVxWorldReflectionTypes()
    {
        static const ReflectionType* const s_types[] = {
            getReflectionType< IslandSize >(),          getReflectionType< SaveTime >(),
            getReflectionType< LocaString >(),          getReflectionType< DiscoveryState >(),
            getReflectionType< EnemyDiscoveryState >(), getReflectionType< NPCMapInfo >(),
            getReflectionType< QuestSaveDataBuffer >(), getReflectionType< IslandHeaderData >(),
            getReflectionType< BlockTypeIds >(),
        };
        static const ReflectionTypeTable s_table = { "vx_world", s_types, sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
