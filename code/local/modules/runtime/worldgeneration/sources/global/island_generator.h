#pragma once

// The island generator: turns an empty island of a given size into a finished one (chunks, fluid, header and the
// entities to create) from its theme, its template's generation configuration and a seed. One call is one run; every
// random draw of a run comes from one generator seeded with the run's seed, so a seed always gives the same island.
// All state of a run lives in the run, so islands may generate on several threads at once.

#include "base/sources/global/random.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "worldgeneration/sources/global/island_generator_service.h"
#include "vx_world/sources/global/island_layout.h"
#include "worldgeneration/sources/global/dungeon_builder.h"
#include "worldgeneration/sources/global/generation_parameters.h"
#include "worldgeneration/sources/global/prop_placement.h"
#include "worldgeneration/sources/global/sub_island_layout.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class VoxelFluid;
    struct BlockingConfig;
    struct ChunkHandler;
    struct IslandHeaderData;
    struct IslandThemeLoader;
    struct ServerBundle;

    constexpr uint64_t PortalLinkRingCapacity = 32u;
    constexpr uint32_t BasementQueueCapacity = 16u;
    constexpr uint64_t GeneratedPortalCapacity = 8u;
    constexpr uint64_t DungeonRequestFirstCapacity = 64u;
    constexpr uint64_t DungeonRequestGrowth = 16u;
    constexpr uint32_t IslandGenerationRunCount = 4u;

    // The links that portals inside [firstEntity, endEntity) of the entity list are to get.
    struct PortalLinkGroup
    {
        uint64_t firstEntity;
        uint64_t endEntity;
        PortalTarget links[ PortalTargetCapacity ];
        uint64_t linkCount;
    };

    struct PortalLinkRing
    {
        uint64_t count;
        uint64_t head;
        PortalLinkGroup groups[ PortalLinkRingCapacity ];
    };

    struct BasementQueue
    {
        DungeonRequest entries[ BasementQueueCapacity ];
        uint32_t head;
        uint32_t tail;
        uint32_t count;
        uint32_t consumed;  // entries handed to sub-islands so far, counted from the head
    };

    // What the generator needs to know of the entity templates beyond their data.
    class IslandGenerationTemplates : public PropTemplateLookup
    {
      public:
        // A ServerPortalComponent or ServerSwitchIslandComponent.
        virtual bool isPortal( uint32_t templateCrc ) const = 0;
        // The entity configuration marks a landing pad.
        virtual bool isLandingPad( uint32_t templateCrc ) const = 0;
        // A plant that is deleted at generation when it would rot: the blocking footprint to test against the fluid,
        // or none.
        virtual const BlockingConfig* getRottingFootprint( uint32_t templateCrc ) const = 0;

      protected:
        ~IslandGenerationTemplates() = default;
    };

    // A plant whose grow configuration deletes it at generation when it would rot: the blocking footprint of its
    // world-blocking component; none for any other template.
    const BlockingConfig* findRottingFootprint( const EntityTemplate* pTemplate );

    // The lookups over the island's template registry: portals and landing pads by their component types, plants by
    // the grow component next to a world-blocking one.
    class RegistryIslandGenerationTemplates final : public IslandGenerationTemplates
    {
      public:
        explicit RegistryIslandGenerationTemplates( const EntityTemplateRegistry* pRegistry ) : m_lookup( pRegistry ) {}
        const EntityTemplate* getTemplateData( uint32_t templateCrc ) const override;
        bool isPortal( uint32_t templateCrc ) const override;
        bool isLandingPad( uint32_t templateCrc ) const override;
        const BlockingConfig* getRottingFootprint( uint32_t templateCrc ) const override;

      private:
        RegistryPropTemplateLookup m_lookup;
    };

    // The island node's part of the generation set-up.
    struct IslandGeneratorNodeInfo
    {
        uint8_t placePortals;
        uint32_t templateId;  // IslandTemplateId; Test (7) without a node
        ds::DynamicArray< DungeonDefinition > dungeonsMandatory;
        ds::DynamicArray< DungeonDefinition > dungeonsOptionalLargeWorld;
        ds::DynamicArray< LatecomerDungeonDefinition > latecomerDungeonsMandatory;
        uint8_t disableFallbackLandingPadPlacement;
        uint8_t disableFallbackPortalPlacement;
    };

    // The selected prop definitions of the island's theme and the theme's CRC.
    struct IslandGeneratorTheme
    {
        const ServerIslandTheme* pTheme;  // none: no deposits, no portal overrides
        uint32_t themeCrc;
        const EntityDistributionDefinition* const* ppProps;
        uint32_t propCount;  // at most 32
        const EntityDistributionDefinition* const* ppAmbienceProps;
        uint32_t ambiencePropCount;  // at most 8
    };

    // The theme part of a loaded theme loader.
    IslandGeneratorTheme makeIslandGeneratorTheme( const IslandThemeLoader& loader,
                                                   const EntityDistributionDefinition** ppPropBuffer );

    struct IslandGenerationInput
    {
        MemoryAllocator* pAllocator;     // the request list, the sub-island table, the layout and the height maps
        ChunkHandler* pChunks;           // created for the island's size
        VoxelFluid* pFluid;              // created for the island's size; may be none
        const uint8_t* pBlockTypeFlags;  // 256 block type flags of the server bundle, or none
        IslandHeaderData* pHeader;
        GeneratedEntityList* pEntities;  // empty, capacity 8,192
        IslandGeneratorTheme theme;
        const IslandGenerationConfig* pConfig;
        const ServerBundle* pBundle;
        DungeonChamberStore* pChambers;
        const IslandGenerationTemplates* pTemplates;
        const EntityCreationParameterConfig* pCreationParameterConfig;
        IslandGeneratorNodeInfo node;
        SubIslandConfig subIslandConfig;
        PortalTarget portalTargets[ PortalTargetCapacity ];
        uint64_t portalTargetCount;
        float islandLevel;
        float clusterProgress;
        bool isDevIsland;
        uint32_t width;
        uint32_t height;
        uint32_t depth;
        const char* pBuildNumber;  // the program's build number, parsed as decimal for the header
        uint32_t seed;
        // Where a failed run says which step failed, as a text; none: not said.
        char* pFailedStep;
        uint32_t failedStepCapacity;
    };

    // Terrain parameters come from game data on disk: every float finite and within the ranges the terrain pass
    // can work with (no loop of billions of steps, no value beyond the voxel space), integers within their ranges.
    bool areGenerationParametersUsable( const IslandGenerationParameters& parameters );

    // Debris pieces a large island tries to place: one per 98,304 voxels of its box.
    inline uint64_t computeDebrisTries( uint32_t width, uint32_t height, uint32_t depth )
    {
        return uint64_t( width ) * height * depth / 98304u;
    }

    // Unknown templates are reported and kept; plants that would rot standing in fluid are dropped, and props whose
    // cells a later step of the generation filled, which would destroy themselves at the island's start (the list
    // keeps its order).
    void validateGeneratedProps( const IslandGenerationInput& input );

    // One generation run. False when a guaranteed dungeon or a portal link could not be placed: the caller may run
    // again with another seed; the island is complete either way.
    bool generateIslandWorld( const IslandGenerationInput& input );

    // Runs the generator up to four times with seeds from the source until a run succeeds (the traces of the
    // generation thread); answers the seed of the last run.
    uint32_t generateIslandWorldWithRetries( IslandGenerationInput* pInput, uint32_t ( *pNextSeed )( void* ),
                                             void* pSeedContext, bool* pSucceeded );
}  // namespace quor
