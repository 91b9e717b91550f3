/*
 * Gathers the vx_world module's reflected record types into one static table named "vx_world" and
 * passes that table to registerReflectionTypeTable. A single function does all the work: it lists
 * a getReflectionType result for each top-level record type and wraps the array with the module
 * name and its element count. The array and the table are function-local statics, so they outlive
 * the call and any later use of the registered table still points at valid storage. To reflect a
 * new record type, add one more getReflectionType entry to the array.
 */
#include "vx_world/sources/global/vx_world_reflection.h"

#include "vx_world/sources/global/dungeon_chamber.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_header.h"
#include "vx_world/sources/global/voxel_index.h"

namespace quor
{
    // The array and table below are function-local statics, so they are built on the first call
    // only. Any later call hands the same table address to registration again rather than building
    // a second table. The order of entries is the order the table presents them in, so keep new
    // entries grouped with their kind.
    bool registerVxWorldReflectionTypes()
    {
        // The saved and sent records; the types of their members come with them.
        static const ReflectionType* const s_types[] = {
            getReflectionType< UniverseHeaderData >(), getReflectionType< UniverseHeaderConfig >(),
            getReflectionType< PlanetHeaderData >(),   getReflectionType< PlanetHeaderConfig >(),
            getReflectionType< IslandMetaDataFlag >(), getReflectionType< CustomIslandPlanetInfo >(),
            getReflectionType< ClusterConfig >(),      getReflectionType< ClientIslandState >(),
            getReflectionType< IslandPlanetInfo >(),   getReflectionType< IslandClusterGenericResource >(),

            getReflectionType< IslandSize >(),          getReflectionType< SaveTime >(),
            getReflectionType< LocaString >(),          getReflectionType< DiscoveryState >(),
            getReflectionType< EnemyDiscoveryState >(), getReflectionType< NPCMapInfo >(),
            getReflectionType< QuestSaveDataBuffer >(), getReflectionType< IslandHeaderData >(),
            getReflectionType< BlockTypeIds >(),

            // The game data records (the types of their members come with them).
            getReflectionType< ClientServerBundle >(), getReflectionType< ServerBundle >(),
            getReflectionType< ServerIslandUniverse >(), getReflectionType< IslandCluster >(),
            getReflectionType< ServerIslandTheme >(), getReflectionType< ServerBlockTypes >(),
            getReflectionType< ServerOreTypes >(), getReflectionType< MiningEfficiencyTable >(),
            getReflectionType< ServerItemRegistry >(), getReflectionType< ServerItemInfo >(),
            getReflectionType< CharacterCustomizationRegistryData >(), getReflectionType< CustomizationColor >(),
            getReflectionType< CharacterClass >(), getReflectionType< LuaObject >(),
            getReflectionType< GameplayEvents >(), getReflectionType< InteractionTypes >(),
            getReflectionType< ServerRecipeRegistry >(), getReflectionType< ServerRecipe >(), getReflectionType< EntityPlaceOnceDistributionDefinition >(),
            getReflectionType< EntityQuantityDistributionDefinition >(),
            getReflectionType< EntityDensityDistributionDefinition >(),
            getReflectionType< IslandClusterResourceHandle >(),
            getReflectionType< IslandArea >(),          getReflectionType< IslandAnalysisState >(),
            getReflectionType< IslandAnalysisSavedStateConfig >(), getReflectionType< IslandAnalysisSavedStateBlob >(),
            getReflectionType< DungeonChamberDefinition >(), getReflectionType< DungeonChamber >(),
            getReflectionType< WorldEvent >(), getReflectionType< WorldEventGenericResource >(),
            getReflectionType< DateTrigger >(), getReflectionType< RandomTrigger >(),
            getReflectionType< ManualTrigger >(), getReflectionType< WorldEventSelectionRequirement >(),
            getReflectionType< DungeonBasementDefinition >(), getReflectionType< DungeonBasementDefinitionGenericResource >(),
            getReflectionType< IslandGenerationParameters >(),
            getReflectionType< LootDropTable >(),
            // An item's attack; its sequence events are written by their own signature.
            getReflectionType< BaseItemAttackDescription >(), getReflectionType< StartImpactSequenceEvent >(),
            getReflectionType< StoreTargetPositionSequenceEvent >(),
        };
        // The count is worked out from the array itself (its whole size divided by one pointer),
        // so adding or removing an entry above needs no second edit. With the 60 entries listed,
        // the count is 60. The table points at s_types, which has static storage, so keeping the
        // pointer after the call is valid.
        static const ReflectionTypeTable s_table = { "vx_world", s_types, sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        // Answers exactly what the registration answers; this function adds no check or fallback
        // of its own.
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
