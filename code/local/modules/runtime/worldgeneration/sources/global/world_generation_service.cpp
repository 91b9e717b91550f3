/*
 * Adapts the island server's setup into the generator's input and runs the generator. A run first
 * checks that the theme has a generation configuration for the island's template. It then copies
 * the block-type flags, the cluster node's settings and the portal targets into an
 * IslandGenerationInput and hands that to quor::generateIslandWorld. A setup without a cluster
 * node falls back to TestIslandTemplate and turns both fallback placements off. The service object
 * holds no fields, so the single shared instance carries nothing from one run to the next.
 */
#include "worldgeneration/sources/global/world_generation_service.h"

#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/server_bundle.h"
#include "worldgeneration/sources/global/dungeon_stamping.h"
#include "worldgeneration/sources/global/island_generator.h"

namespace quor
{
    namespace
    {
        // Template id used whenever the setup has no cluster node.
        constexpr uint32_t TestIslandTemplate = 7u;

        // hasGenerationConfig and generateIslandWorld both resolve the template through this, so
        // the config that is checked is the config that is used.
        uint32_t getTemplateId( const IslandGeneratorSetup& setup )
        {
            return setup.pNode != nullptr ? uint32_t( setup.pNode->islandTemplateId ) : TestIslandTemplate;
        }

        template< typename T >
        ds::DynamicArray< T > asArray( const ds::DynamicArrayHeader& header, bool present )
        {
            // An absent list (present false) or a null data pointer gives an empty array, so the
            // generator sees count 0 and never reads through the header.
            if( !present || header.pData == nullptr )
            {
                return ds::DynamicArray< T >{ nullptr, 0u };
            }
            return ds::DynamicArray< T >{ static_cast< T* >( header.pData ), header.count };
        }

        IslandGeneratorNodeInfo makeNodeInfo( const IslandGeneratorSetup& setup )
        {
            IslandGeneratorNodeInfo node{};
            node.templateId = getTemplateId( setup );
            const IslandClusterNode* pNode = setup.pNode;
            // With no node there is nothing to read: placePortals and the three dungeon lists keep
            // their zero values, and only the fallback flags are set.
            if( pNode == nullptr )
            {
                node.disableFallbackLandingPadPlacement = 1u;
                node.disableFallbackPortalPlacement = 1u;
                return node;
            }
            node.placePortals = pNode->placePortals ? 1u : 0u;
            // The dungeon lists are taken only when setup.isAdventure is set; otherwise all three
            // arrive empty.
            node.dungeonsMandatory = asArray< DungeonDefinition >( pNode->dungeonsMandatory, setup.isAdventure );
            node.dungeonsOptionalLargeWorld =
                asArray< DungeonDefinition >( pNode->dungeonsOptionalLargeWorld, setup.isAdventure );
            node.latecomerDungeonsMandatory =
                asArray< LatecomerDungeonDefinition >( pNode->latecomerDungeonsMandatory, setup.isAdventure );
            node.disableFallbackLandingPadPlacement = pNode->disableFallbackLandingPadPlacement ? 1u : 0u;
            node.disableFallbackPortalPlacement = pNode->disableFallbackPortalPlacement ? 1u : 0u;
            return node;
        }
    }  // namespace

    // Linear search in which the first matching templateId wins, so a later config with the same
    // id is never returned. A null theme or config list gives nullptr.
    const IslandGenerationConfig* findGenerationConfig( const ServerIslandTheme* pTheme, uint32_t templateId )
    {
        if( pTheme == nullptr || pTheme->generationConfigs.pData == nullptr )
        {
            return nullptr;
        }
        for( uint32_t i = 0u; i < pTheme->generationConfigs.count; ++i )
        {
            if( uint32_t( pTheme->generationConfigs.pData[ i ].templateId ) == templateId )
            {
                return &pTheme->generationConfigs.pData[ i ];
            }
        }
        return nullptr;
    }

    bool WorldGenerationService::hasGenerationConfig( const IslandGeneratorSetup& setup ) const
    {
        return setup.pTheme != nullptr &&
               findGenerationConfig( setup.pTheme->pTheme, getTemplateId( setup ) ) != nullptr;
    }

    bool WorldGenerationService::generateIslandWorld( const IslandGeneratorSetup& setup, uint32_t seed )
    {
        // Returning here also guarantees that setup.pTheme is non-null for the dereferences below.
        if( !hasGenerationConfig( setup ) )
        {
            return false;
        }
        const RegistryIslandGenerationTemplates templates( setup.pTemplateRegistry );
        ResourceSystemChamberStore chambers( setup.pResourceSystem );
        // With no bundle or no block types, every flag stays 0. flags and props live on this stack
        // frame and input points at them, so input is only usable until this function returns.
        uint8_t flags[ BlockTypeCount ] = {};
        const ServerBlockTypes* pBlockTypes = setup.pBundle != nullptr ? setup.pBundle->blockTypes.get() : nullptr;
        for( uint32_t t = 0u; t < BlockTypeCount; ++t )
        {
            flags[ t ] = pBlockTypes != nullptr ? pBlockTypes->types[ t ].flags : 0u;
        }
        const EntityDistributionDefinition* props[ IslandThemeLoader::PropCapacity ] = {};

        IslandGenerationInput input{};
        input.pAllocator = setup.pAllocator;
        input.pChunks = setup.pChunks;
        input.pFluid = setup.pFluid;
        input.pBlockTypeFlags = flags;
        input.pHeader = setup.pHeader;
        input.pEntities = setup.pEntities;
        input.theme = makeIslandGeneratorTheme( *setup.pTheme, props );
        input.pConfig = findGenerationConfig( setup.pTheme->pTheme, getTemplateId( setup ) );
        input.pBundle = setup.pBundle;
        input.pChambers = &chambers;
        input.pTemplates = &templates;
        input.pCreationParameterConfig = setup.pCreationParameterConfig;
        input.node = makeNodeInfo( setup );
        input.subIslandConfig = setup.subIslandConfig;
        // At most PortalTargetCapacity targets are copied and the rest are dropped. With a
        // capacity of 4 and 6 targets, targets 0–3 are copied and portalTargetCount becomes 4.
        for( uint64_t i = 0u; i < setup.portalTargetCount && i < PortalTargetCapacity; ++i )
        {
            input.portalTargets[ i ] = setup.portalTargets[ i ];
        }
        input.portalTargetCount =
            setup.portalTargetCount < PortalTargetCapacity ? setup.portalTargetCount : PortalTargetCapacity;
        input.islandLevel = setup.islandLevel;
        input.clusterProgress = setup.clusterProgress;
        input.isDevIsland = setup.isDevIsland;
        input.width = setup.width;
        input.height = setup.height;
        input.depth = setup.depth;
        input.pBuildNumber = setup.pBuildNumber;
        input.seed = seed;
        // The qualified name calls the free generator function, not this member.
        return quor::generateIslandWorld( input );
    }

    IslandGeneratorService* getWorldGenerationService()
    {
        // The instance is created on the first call and shared by every caller afterwards.
        static WorldGenerationService s_service;
        return &s_service;
    }
}  // namespace quor
