#pragma once

// An island's theme while the island runs: the loaded "SIST" record and, for the island's template, the enemy
// pools, area and night spawn definitions and the prop definitions its spawners draw from, each pool with a shuffle
// bag over its templates. The entity templates of these pools stay requested while the theme is loaded.

#include "vx_world/sources/global/island_area.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/island_theme.h"

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct EntityTemplateRegistry;
    struct MersenneTwister;
    struct ResourceLoadRequest;
    struct ResourceSystem;
    struct ServerBundle;
    struct ShuffleBagState;

    struct ResourceReferenceCheck;
    struct ResourceSectionBlocks;

    // Whether a theme read in place from its resource stays inside the resource's sections, by the program's
    // loaded-content layout rules: every array and text, and each record of a packed distribution block whole as
    // the distribution its type names. A reference to another resource must pass the check when one is given.
    bool isIslandThemeInsideSections( const ServerIslandTheme* pTheme, const ResourceSectionBlocks& sections,
                                      const ResourceReferenceCheck* pReferences );

    struct IslandThemePropDefinition
    {
        const EntityDistributionDefinition* pDefinition;
        ShuffleBagState* pBag;
    };

    struct IslandThemeLoader
    {
        static constexpr uint32_t AmbiencePropCapacity = 8u;
        static constexpr uint32_t PropCapacity = 32u;
        static constexpr uint32_t EnemyPoolCapacity = 16u;
        static constexpr uint32_t PropTemplateCapacity = 32u;

        MemoryAllocator* pAllocator;
        ResourceSystem* pResourceSystem;
        ResourceLoadRequest* pLoadRequest;  // the pending load, none when no load runs
        EntityTemplateRegistry* pTemplateRegistry;
        MersenneTwister* pRandom;  // the island's
        IslandThemeCRC themeCrc;
        IslandTemplateId templateId;  // IslandTemplateId_Count when none

        const ServerIslandTheme* pTheme;
        void* pThemeResource;  // the loaded resource's data, given back on unload

        const EntityDistributionDefinition* ambiencePropDefinitions[ AmbiencePropCapacity ];
        uint32_t ambiencePropCount;
        IslandThemePropDefinition propDefinitions[ PropCapacity ];
        uint32_t propCount;
        // The distinct entity templates of those prop definitions, in first-seen order (plants grow only into these).
        uint32_t propTemplates[ PropTemplateCapacity ];
        uint32_t propTemplateCount;
        EntityPoolBag enemyPools[ EnemyPoolCapacity ];
        uint32_t enemyPoolCount;
        // One slot per IslandArea; RandomOnSurface is never filled.
        const EnemyAreaSpawnDefinition* areaSpawnDefinitions[ IslandArea_Count ];
        const EnemyNightSpawnDefinition* pNightSpawnDefinition;
        EntityPoolBag nightPool;

        // An unloaded loader with its services; the theme and template are the island's.
        void init( MemoryAllocator* pLoaderAllocator, ResourceSystem* pResources, EntityTemplateRegistry* pRegistry,
                   MersenneTwister* pIslandRandom, IslandThemeCRC islandThemeCrc, IslandTemplateId islandTemplateId );

        // Starts loading the bundle's theme resource of themeCrc. 9 when the bundle has no such theme, the resource
        // system's error when the request is refused.
        ErrorId requestTheme( const ServerBundle* pBundle );

        // 0 when loaded (now or before), 42 while the resource loads, 14 without a started load, 9 when it failed
        // (a theme that reaches outside its resource is refused and given back).
        ErrorId loadTheme();
        // Gives back the bags, the lists and the theme resource, and forgets the services.
        void unloadTheme();

        // Fills the lists from the theme for the island's template (they are emptied first), creates the bags and
        // requests the templates. The last matching config of the theme wins; a pool id is taken once.
        void extractTheme( const ServerIslandTheme* pLoadedTheme );

        bool isLoaded() const { return pTheme != nullptr; }
        bool isPropTemplate( uint32_t templateCrc ) const;
    };
}
