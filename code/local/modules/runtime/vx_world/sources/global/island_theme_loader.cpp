/*
 * Loads the server island theme for one island template and picks out the spawn data that applies
 * to it. init stores the dependencies, requestTheme finds the theme's reference in the server
 * bundle and starts a load, and loadTheme polls that load without waiting, checks that the loaded
 * record lies inside its resource and hands it to extractTheme. extractTheme walks enemy and prop
 * configs from last to first, keeping the first hit per pool id or area slot, then creates shuffle
 * bags and sets template states in the registry. Every pointer it keeps refers into the loaded
 * resource, which unloadTheme releases after destroying the bags and clearing all state.
 */
#include "vx_world/sources/global/island_theme_loader.h"

#include "vx_world/sources/global/server_bundle.h"

#include "server_components/sources/global/shuffle_bag.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template_registry.h"
#include "entity/sources/global/entity_template_resources.h"
#include "resource/sources/global/resource_system.h"

namespace quor
{
    namespace
    {
        // A null data pointer counts as empty whatever the stored count, so no loop here ever
        // indexes a null array.
        uint64_t countOf( uint64_t count, const void* pData ) { return pData != nullptr ? count : 0u; }

        // Sets state 0 in the registry for each of the pool's templates; without a registry
        // nothing is recorded.
        void requestTemplates( EntityTemplateRegistry* pRegistry, const EntityPool& pool )
        {
            if( pRegistry == nullptr )
            {
                return;
            }
            const uint64_t count = countOf( pool.entityTemplates.count, pool.entityTemplates.pData );
            for( uint64_t index = 0u; index < count; ++index )
            {
                pRegistry->setTemplateState( pool.entityTemplates.pData[ index ], 0u );
            }
        }

        // The bag draws from the pool's own template array in the resource, using the loader's
        // allocator and random source; an empty pool gives a bag over zero entries.
        ShuffleBagState* createBag( IslandThemeLoader* pLoader, const EntityPool& pool )
        {
            return ShuffleBagState::create( pLoader->pAllocator, pLoader->pRandom, pool.entityTemplates.pData,
                                            countOf( pool.entityTemplates.count, pool.entityTemplates.pData ) );
        }

        // Appends the definitions of the configs that apply, last config first, each pool id once.
        uint32_t collectPropDefinitions( const ds::DynamicArray< PropSpawnConfig >& configs, IslandTemplateId templateId,
                                         uint32_t capacity, const EntityDistributionDefinition** ppDefinitions )
        {
            uint32_t count = 0u;
            // configIndex-- > 0 visits count-1 down to 0 and never runs on zero. Worked case:
            // config A holds pool 7 and a later config B holds pools 7 and 9; B is seen first, so
            // B's 7 and 9 are kept and A's 7 is skipped.
            for( uint64_t configIndex = countOf( configs.count, configs.pData ); configIndex-- > 0u; )
            {
                const PropSpawnConfig& config = configs.pData[ configIndex ];
                const uint64_t definitionCount =
                    countOf( config.spawnDefinitions.offsets.count, config.spawnDefinitions.offsets.pData );
                if( !isIslandTemplateInMask( config.templateMask, templateId ) || definitionCount == 0u )
                {
                    continue;
                }
                // Stops at capacity: once the array is full, every further definition is dropped
                // without notice.
                for( uint64_t index = 0u; index < definitionCount && count < capacity; ++index )
                {
                    const EntityDistributionDefinition* pDefinition =
                        config.spawnDefinitions.getDefinition( uint32_t( index ) );
                    // Records that getDefinition cannot place inside the block are skipped rather
                    // than ending the walk.
                    if( pDefinition == nullptr )
                    {
                        continue;
                    }
                    bool known = false;
                    // Linear search, bounded by the capacity, for a definition already taken with
                    // the same pool id.
                    for( uint32_t held = 0u; held < count && !known; ++held )
                    {
                        known = ppDefinitions[ held ]->entityPool.poolId == pDefinition->entityPool.poolId;
                    }
                    if( !known )
                    {
                        ppDefinitions[ count++ ] = pDefinition;
                    }
                }
            }
            return count;
        }
    }

    // Starts from a value-initialized loader, so every count is zero and every pointer null before
    // the new dependencies are stored; it must run before requestTheme.
    void IslandThemeLoader::init( MemoryAllocator* pLoaderAllocator, ResourceSystem* pResources,
                                  EntityTemplateRegistry* pRegistry, MersenneTwister* pIslandRandom,
                                  IslandThemeCRC islandThemeCrc, IslandTemplateId islandTemplateId )
    {
        *this = IslandThemeLoader{};
        pAllocator = pLoaderAllocator;
        pResourceSystem = pResources;
        pTemplateRegistry = pRegistry;
        pRandom = pIslandRandom;
        themeCrc = islandThemeCrc;
        templateId = islandTemplateId;
    }

    // Both a theme missing from the bundle and an absent resource system report FileNotFound; on
    // success the pending request is kept for loadTheme.
    ErrorId IslandThemeLoader::requestTheme( const ServerBundle* pBundle )
    {
        const ServerIslandThemeData* pEntry = ServerBundle::findIslandThemeData( pBundle, themeCrc );
        if( pEntry == nullptr || pResourceSystem == nullptr )
        {
            return ErrorId_FileNotFound;
        }
        const Result< ResourceLoadRequest* > requested =
            ResourceSystem::requestLoad( pResourceSystem, pEntry->islandTheme.themeReference );
        if( !requested.isOk() )
        {
            return requested.error;
        }
        pLoadRequest = requested.value;
        return ErrorId_Ok;
    }

    ErrorId IslandThemeLoader::loadTheme()
    {
        // Once a theme is extracted, further calls return Ok without touching the resource system.
        if( pTheme != nullptr )
        {
            return ErrorId_Ok;
        }
        if( pLoadRequest == nullptr || pResourceSystem == nullptr )
        {
            return ErrorId_Internal;
        }
        // A zero wait makes this a poll: while the load runs, TimeOut is returned and pLoadRequest
        // is kept, so the caller can simply call again.
        const Result< void* > loaded = ResourceSystem::waitForResource( pResourceSystem, pLoadRequest, 0u );
        if( loaded.error == ErrorId_TimeOut )
        {
            return ErrorId_TimeOut;
        }
        // The request is dropped once a result exists, failed or not, so after a failure loadTheme
        // returns Internal until requestTheme runs again.
        pLoadRequest = nullptr;
        ErrorId error = loaded.error;
        const ServerIslandTheme* pLoadedTheme = nullptr;
        if( error == ErrorId_Ok )
        {
            pLoadedTheme = static_cast< const ServerIslandThemeGenericResource* >( loaded.value )->pData;
            // The theme is read in place: one that reaches outside its resource (a count or an offset past its
            // block) cannot be used, as a resource without its record cannot; it is given back at once.
            ResourceSectionBlocks sections;
            const ResourceReferenceCheck references = makeLoadedResourceCheck( pResourceSystem );
            if( pLoadedTheme == nullptr ||
                ResourceSystem::getLoadedResourceSections( pResourceSystem, loaded.value, &sections ) != ErrorId_Ok ||
                !isIslandThemeInsideSections( pLoadedTheme, sections, &references ) )
            {
                ResourceSystem::releaseResource( pResourceSystem, loaded.value );
                // A null record gives InvalidValue and an out-of-bounds one CorruptData, but both
                // only reach the trace, as the caller always sees FileNotFound.
                error = pLoadedTheme == nullptr ? ErrorId_InvalidValue : ErrorId_CorruptData;
            }
        }
        if( error != ErrorId_Ok )
        {
            traceError( "[islandtheme_loader] Could not load island theme %s! error='%s'\n", "<Unknown>",
                        getErrorText( error ) );
            return ErrorId_FileNotFound;
        }
        // Held until unloadTheme releases it, since pTheme and all extracted pointers point into
        // it.
        pThemeResource = loaded.value;
        extractTheme( pLoadedTheme );
        return ErrorId_Ok;
    }

    bool isIslandThemeInsideSections( const ServerIslandTheme* pTheme, const ResourceSectionBlocks& sections,
                                      const ResourceReferenceCheck* pReferences )
    {
        // Delegates the bounds check to the reflection walk over ServerIslandTheme's reflected
        // layout, with pReferences passed along for referenced resources.
        return pTheme != nullptr &&
               isReflectedValueInsideSections( getReflectionType< ServerIslandTheme >(), pTheme, sections, pReferences );
    }

    void IslandThemeLoader::extractTheme( const ServerIslandTheme* pLoadedTheme )
    {
        // Bags from an earlier extraction are destroyed first, so extracting a second theme does
        // not keep the old bags.
        for( uint32_t index = 0u; index < enemyPoolCount; ++index )
        {
            ShuffleBagState::destroy( pAllocator, enemyPools[ index ].pBag );
        }
        ShuffleBagState::destroy( pAllocator, nightPool.pBag );
        for( uint32_t index = 0u; index < propCount; ++index )
        {
            ShuffleBagState::destroy( pAllocator, propDefinitions[ index ].pBag );
        }
        enemyPoolCount = 0u;
        propCount = 0u;
        propTemplateCount = 0u;
        ambiencePropCount = 0u;
        nightPool = EntityPoolBag{};
        pNightSpawnDefinition = nullptr;
        for( const EnemyAreaSpawnDefinition*& pSlot : areaSpawnDefinitions )
        {
            pSlot = nullptr;
        }
        pTheme = pLoadedTheme;
        if( pLoadedTheme == nullptr )
        {
            return;
        }

        const ds::DynamicArray< EnemySpawnConfig >& enemyConfigs = pLoadedTheme->enemySpawnConfigs;
        // Configs are walked last first: a pool id from a later applying config wins, and at most
        // EnemyPoolCapacity distinct pools are kept.
        for( uint64_t configIndex = countOf( enemyConfigs.count, enemyConfigs.pData ); configIndex-- > 0u; )
        {
            const EnemySpawnConfig& config = enemyConfigs.pData[ configIndex ];
            if( !isIslandTemplateInMask( config.templateMask, templateId ) )
            {
                continue;
            }
            const uint64_t poolCount = countOf( config.entityPools.count, config.entityPools.pData );
            for( uint64_t poolIndex = 0u; poolIndex < poolCount && enemyPoolCount < EnemyPoolCapacity; ++poolIndex )
            {
                const EntityPool& pool = config.entityPools.pData[ poolIndex ];
                bool known = false;
                for( uint32_t held = 0u; held < enemyPoolCount && !known; ++held )
                {
                    known = enemyPools[ held ].pPool->poolId == pool.poolId;
                }
                if( !known )
                {
                    enemyPools[ enemyPoolCount++ ] = EntityPoolBag{ &pool, nullptr };
                }
            }
            // Each slot takes the definition from the last applying config whose cluster list is
            // non-empty, so an empty slot in a later config lets an earlier config fill it.
            for( uint32_t slot = 0u; slot < EnemyAreaSpawnDefinitionCount; ++slot )
            {
                const EnemyAreaSpawnDefinition& definition = config.areaSpawnDefinitions[ slot ];
                if( areaSpawnDefinitions[ slot ] == nullptr &&
                    countOf( definition.clusterSpawnDefinitionPools.count,
                             definition.clusterSpawnDefinitionPools.pData ) > 0u )
                {
                    areaSpawnDefinitions[ slot ] = &definition;
                }
            }
            const EntityPool& nightEntityPool = config.nightEnemySpawnDefinition.entityPool;
            // The night definition is taken from the last applying config whose night pool has
            // templates.
            if( pNightSpawnDefinition == nullptr &&
                countOf( nightEntityPool.entityTemplates.count, nightEntityPool.entityTemplates.pData ) > 0u )
            {
                pNightSpawnDefinition = &config.nightEnemySpawnDefinition;
                nightPool.pPool = &nightEntityPool;
            }
        }
        // Bags are made only after collection, so each distinct pool id gets exactly one bag.
        for( uint32_t index = 0u; index < enemyPoolCount; ++index )
        {
            enemyPools[ index ].pBag = createBag( this, *enemyPools[ index ].pPool );
            requestTemplates( pTemplateRegistry, *enemyPools[ index ].pPool );
        }
        if( nightPool.pPool != nullptr )
        {
            nightPool.pBag = createBag( this, *nightPool.pPool );
            requestTemplates( pTemplateRegistry, *nightPool.pPool );
        }

        ambiencePropCount = collectPropDefinitions( pLoadedTheme->ambiencePropSpawnConfigs, templateId,
                                                    AmbiencePropCapacity, ambiencePropDefinitions );
        // Collected first into a local array because propDefinitions pairs each definition with a
        // bag made below.
        const EntityDistributionDefinition* props[ PropCapacity ] = {};
        propCount = collectPropDefinitions( pLoadedTheme->propSpawnConfigs, templateId, PropCapacity, props );
        // Ambience definitions have their templates requested, but get no bags.
        for( uint32_t index = 0u; index < ambiencePropCount; ++index )
        {
            requestTemplates( pTemplateRegistry, ambiencePropDefinitions[ index ]->entityPool );
        }
        for( uint32_t index = 0u; index < propCount; ++index )
        {
            propDefinitions[ index ] = IslandThemePropDefinition{ props[ index ], createBag( this, props[ index ]->entityPool ) };
            requestTemplates( pTemplateRegistry, props[ index ]->entityPool );
            const ds::DynamicArray< TemplateCRC >& templates = props[ index ]->entityPool.entityTemplates;
            // Gathers the distinct template CRCs over all prop pools, up to PropTemplateCapacity;
            // for example, pools {A, B} and {B, C} yield A, B, C.
            for( uint64_t entry = 0u; entry < countOf( templates.count, templates.pData ); ++entry )
            {
                const uint32_t templateCrc = templates.pData[ entry ];
                if( !isPropTemplate( templateCrc ) && propTemplateCount < PropTemplateCapacity )
                {
                    propTemplates[ propTemplateCount++ ] = templateCrc;
                }
            }
        }
    }

    // Linear search over the templates gathered from prop pools; ambience pools never add to this
    // list.
    bool IslandThemeLoader::isPropTemplate( uint32_t templateCrc ) const
    {
        for( uint32_t index = 0u; index < propTemplateCount; ++index )
        {
            if( propTemplates[ index ] == templateCrc )
            {
                return true;
            }
        }
        return false;
    }

    void IslandThemeLoader::unloadTheme()
    {
        for( uint32_t index = 0u; index < enemyPoolCount; ++index )
        {
            ShuffleBagState::destroy( pAllocator, enemyPools[ index ].pBag );
            enemyPools[ index ] = EntityPoolBag{};
        }
        enemyPoolCount = 0u;
        ShuffleBagState::destroy( pAllocator, nightPool.pBag );
        nightPool = EntityPoolBag{};
        pNightSpawnDefinition = nullptr;
        for( const EnemyAreaSpawnDefinition*& pSlot : areaSpawnDefinitions )
        {
            pSlot = nullptr;
        }
        for( uint32_t index = 0u; index < propCount; ++index )
        {
            ShuffleBagState::destroy( pAllocator, propDefinitions[ index ].pBag );
            propDefinitions[ index ] = IslandThemePropDefinition{};
        }
        propCount = 0u;
        propTemplateCount = 0u;
        ambiencePropCount = 0u;
        // A failed release is only traced; all state below is cleared regardless.
        if( pThemeResource != nullptr && pResourceSystem != nullptr )
        {
            const ErrorId released = ResourceSystem::releaseResource( pResourceSystem, pThemeResource );
            if( released != ErrorId_Ok )
            {
                traceError( "[islandtheme_loader] Could not unload island theme %s! error='%s'\n", "",
                            getErrorText( released ) );
            }
        }
        pTheme = nullptr;
        pThemeResource = nullptr;
        themeCrc = 0u;
        // The dependencies are cleared too, so init must run again before the loader is reused.
        templateId = IslandTemplateId_Count;
        pRandom = nullptr;
        pTemplateRegistry = nullptr;
        pResourceSystem = nullptr;
        pAllocator = nullptr;
    }
}
