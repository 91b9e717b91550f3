/*
 * Rebuilds the discovery lists in an island's header from its loaded theme. The lists hold the ore
 * and block names whose deposits apply to the island's template, the enemy names shown on the map
 * with their element types, and the shown prop names. Each list is filled from index 0, skips
 * repeated names and stops at its header capacity. refreshIslandDiscoveryStates does nothing
 * without a header or a loaded theme, and fills only the ore list without a template registry.
 * IslandServer::refreshDiscoveryStates feeds it from the server bundle, so a missing bundle leaves
 * ores and blocks unnamed.
 */
#include "vx_island/sources/global/island_discovery_states.h"

#include "entity/sources/global/entity_template.h"
#include "entity/sources/global/entity_template_registry.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "server_components/sources/global/entity_config_component.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    namespace
    {
        template< typename T >
        uint64_t countOf( const ds::DynamicArray< T >& array )
        {
            // An array with no data counts as empty whatever its count says, so loops over it do
            // nothing.
            return array.pData != nullptr ? array.count : 0u;
        }

        // A deposit definition counts for the island when one of its configurations names the island's template.
        bool countsForTemplate( const BlockTypeDefinition& definition, IslandTemplateId templateId )
        {
            // Any one configuration whose template mask holds the island's template is enough; a
            // definition with no configurations never counts.
            for( uint64_t index = 0u; index < countOf( definition.distributionConfigs ); ++index )
            {
                if( isIslandTemplateInMask( definition.distributionConfigs.pData[ index ].templateMask, templateId ) )
                {
                    return true;
                }
            }
            return false;
        }

        struct OreList
        {
            DiscoveryState* pStates;
            uint32_t count;

            void add( uint32_t name )
            {
                // Once the header's ore list is full, later names are dropped.
                if( count >= IslandDiscoveryConfig_MaxOres )
                {
                    return;
                }
                // A linear search keeps repeats out of the count: with A and B listed, adding A
                // again leaves the count at 2.
                for( uint32_t index = 0u; index < count; ++index )
                {
                    if( pStates[ index ].loca_tag_id == name )
                    {
                        pStates[ count ].loca_tag_id = 0u;
                        return;
                    }
                }
                pStates[ count++ ].loca_tag_id = name;
            }
        };

        void refreshOres( IslandHeaderData* pHeader, const ServerIslandTheme& theme, IslandTemplateId templateId,
                          const ServerOreTypes* pOreTypes, const ServerBlockTypes* pBlockTypes )
        {
            // Ores and blocks share one list, so block names follow ore names and a name an ore
            // already gave is not counted again.
            OreList list{ pHeader->oreDiscoveryStates, 0u };
            for( uint64_t index = 0u; index < countOf( theme.oreTypeDefinitions ); ++index )
            {
                const OreTypeDefinition& definition = theme.oreTypeDefinitions.pData[ index ];
                // The theme's ore type indexes the bundle's table of 16; anything else (255: none) has no name.
                if( pOreTypes != nullptr && definition.oreType < OreTypeCount &&
                    countsForTemplate( definition, templateId ) )
                {
                    // The ore's name comes from the bundle's ore table, at the definition's ore
                    // type.
                    list.add( pOreTypes->types[ definition.oreType ].name.tagId );
                }
            }
            for( uint64_t index = 0u; index < countOf( theme.blockTypeDefinitions ); ++index )
            {
                const BlockTypeDefinition& definition = theme.blockTypeDefinitions.pData[ index ];
                if( pBlockTypes != nullptr && countsForTemplate( definition, templateId ) )
                {
                    // Block names come from the bundle's block table, at the definition's voxel
                    // type.
                    list.add( pBlockTypes->types[ definition.voxelType ].name.tagId );
                }
            }
        }

        uint32_t findNameTag( const EntityTemplate* pTemplate )
        {
            const ComponentDeclaration* pTexts = EntityTemplate::findComponent( pTemplate, LocaTextComponent::TypeCrc );
            // A template without a text component, or without its init data, gives tag 0, so all
            // such templates share one entry.
            return pTexts != nullptr && pTexts->pInitData != nullptr
                       ? LocaTextComponent::getNameTag(
                             *static_cast< const LocaTextComponent::InitData* >( pTexts->pInitData ) )
                       : 0u;
        }

        uint32_t findElementType( const EntityTemplate* pTemplate )
        {
            const ComponentDeclaration* pConfig =
                EntityTemplate::findComponent( pTemplate, EntityConfigComponent::TypeCrc );
            // Likewise 0 when the template has no config component or no init data.
            return pConfig != nullptr && pConfig->pInitData != nullptr
                       ? static_cast< const EntityConfigComponent::InitData* >( pConfig->pInitData )->elementTypeCRC
                       : 0u;
        }

        // Calls visit with each found template of the pools shown on the map, in pool order, while more is wanted.
        template< typename Visit >
        void walkShownPools( const EntityPool* const* ppPools, uint32_t poolCount,
                             const EntityTemplateRegistry* pTemplates, Visit visit )
        {
            for( uint32_t poolIndex = 0u; poolIndex < poolCount; ++poolIndex )
            {
                const EntityPool* pPool = ppPools[ poolIndex ];
                // Pools that are absent or not shown on the map are skipped, and templates the
                // registry cannot find are skipped without calling visit.
                if( pPool == nullptr || !pPool->showEntitiesInMap )
                {
                    continue;
                }
                for( uint64_t index = 0u; index < countOf( pPool->entityTemplates ); ++index )
                {
                    const EntityTemplate* pTemplate = pTemplates->getTemplateData( pPool->entityTemplates.pData[ index ] );
                    // A false return ends the walk over all remaining pools, not just this one.
                    if( pTemplate != nullptr && !visit( pTemplate ) )
                    {
                        return;
                    }
                }
            }
        }

        void refreshEnemies( IslandHeaderData* pHeader, const IslandThemeLoader& loader,
                             const EntityTemplateRegistry* pTemplates )
        {
            const EntityPool* pools[ IslandThemeLoader::EnemyPoolCapacity ] = {};
            // The pool count is capped at the array's capacity, so a larger count from the loader
            // cannot index past it.
            const uint32_t poolCount =
                loader.enemyPoolCount < IslandThemeLoader::EnemyPoolCapacity ? loader.enemyPoolCount
                                                                             : IslandThemeLoader::EnemyPoolCapacity;
            for( uint32_t index = 0u; index < poolCount; ++index )
            {
                pools[ index ] = loader.enemyPools[ index ].pPool;
            }
            EnemyDiscoveryState* pStates = pHeader->enemyDiscoveryStates;
            uint32_t count = 0u;
            walkShownPools( pools, poolCount, pTemplates,
                            [ & ]( const EntityTemplate* pTemplate )
                            {
                                // Stops the whole walk once the header's enemy list is full.
                                if( count >= IslandDiscoveryConfig_MaxEnemies )
                                {
                                    return false;
                                }
                                const uint32_t name = findNameTag( pTemplate );
                                const uint32_t element = findElementType( pTemplate );
                                uint32_t at = 0u;
                                // Searches the entries so far for the name; at ends equal to count
                                // when the name is new.
                                while( at < count && pStates[ at ].loca_tag_id != name )
                                {
                                    ++at;
                                }
                                if( at == count )
                                {
                                    pStates[ count++ ].loca_tag_id = name;
                                }
                                // Set for new and repeated names alike, so the last template
                                // visited wins: two templates named X with element types 1 then 2
                                // leave one X entry with 2.
                                pStates[ at ].elementTypeCRC = element;
                                return true;
                            } );
        }

        void refreshEntities( IslandHeaderData* pHeader, const IslandThemeLoader& loader,
                              const EntityTemplateRegistry* pTemplates )
        {
            const EntityPool* pools[ IslandThemeLoader::PropCapacity ] = {};
            // The prop count is capped at the array's capacity in the same way.
            const uint32_t poolCount =
                loader.propCount < IslandThemeLoader::PropCapacity ? loader.propCount : IslandThemeLoader::PropCapacity;
            for( uint32_t index = 0u; index < poolCount; ++index )
            {
                const EntityDistributionDefinition* pDefinition = loader.propDefinitions[ index ].pDefinition;
                // A prop without a definition gives a null pool, which the walk skips.
                pools[ index ] = pDefinition != nullptr ? &pDefinition->entityPool : nullptr;
            }
            DiscoveryState* pStates = pHeader->entityDiscoveryStates;
            uint32_t count = 0u;
            walkShownPools( pools, poolCount, pTemplates,
                            [ & ]( const EntityTemplate* pTemplate )
                            {
                                if( count >= IslandDiscoveryConfig_MaxEntities )
                                {
                                    return false;
                                }
                                const uint32_t name = findNameTag( pTemplate );
                                for( uint32_t index = 0u; index < count; ++index )
                                {
                                    if( pStates[ index ].loca_tag_id == name )
                                    {
                                        // A repeated name is skipped, but the walk goes on.
                                        return true;
                                    }
                                }
                                pStates[ count++ ].loca_tag_id = name;
                                return true;
                            } );
        }
    }  // namespace

    void refreshIslandDiscoveryStates( IslandHeaderData* pHeader, const IslandThemeLoader& loader,
                                       const ServerOreTypes* pOreTypes, const ServerBlockTypes* pBlockTypes,
                                       const EntityTemplateRegistry* pTemplates )
    {
        // Without a header or a loaded theme the lists are left as they are.
        if( pHeader == nullptr || !loader.isLoaded() )
        {
            return;
        }
        refreshOres( pHeader, *loader.pTheme, loader.templateId, pOreTypes, pBlockTypes );
        // Without a template registry only the ore list is refreshed; the enemy and prop lists
        // keep their contents.
        if( pTemplates != nullptr )
        {
            refreshEnemies( pHeader, loader, pTemplates );
            refreshEntities( pHeader, loader, pTemplates );
        }
    }

    void IslandServer::refreshDiscoveryStates()
    {
        const ServerBundle* pBundle = settings.pServerBundle;
        // A missing bundle passes null ore and block tables, which refreshOres takes as no names
        // to add.
        refreshIslandDiscoveryStates( &header, themeLoader, pBundle != nullptr ? pBundle->oreTypes.get() : nullptr,
                                      pBundle != nullptr ? pBundle->blockTypes.get() : nullptr, pTemplateRegistry );
    }
}  // namespace quor
