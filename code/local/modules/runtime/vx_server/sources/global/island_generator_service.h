#pragma once

// How the island server's generation run reaches the island generator, which lives in a module above this one: the
// program hands the server a service that runs the generator on what the run prepared.

#include "entity/sources/global/creation_parameter.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/island_size.h"

#include <cmath>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class VoxelFluid;
    struct ChunkHandler;
    struct EntityCreationParameterConfig;
    struct EntityTemplateRegistry;
    struct IslandHeaderData;
    struct IslandThemeLoader;
    struct ResourceSystem;
    struct ServerBundle;

    // An entity the generator wants created with the island; template CRC 0 marks one to be dropped.
    struct GeneratedEntity
    {
        uint32_t templateCrc;
        VoxelIndex voxelIndex;
        CreationParameter creationParameter;
    };

    struct GeneratedEntityList
    {
        GeneratedEntity* pEntities;
        uint64_t count;
        uint64_t capacity;  // 8,192 in a generation run
    };

    constexpr uint64_t GeneratedEntityCapacity = 8192u;

    // A portal link of the island that a generated portal is to get.
    struct PortalTarget
    {
        uint8_t targetClusterId;
        uint8_t targetIslandId;
        uint8_t isBossIsland;
        uint8_t forceUnlocked;
        uint32_t islandThemeCRC;
    };
    static_assert( sizeof( PortalTarget ) == 8u );

    constexpr uint64_t PortalTargetCapacity = 8u;

    // The island's box of a size class (UniverseSize); an unknown class gives the Small box.
    inline IslandSize getIslandSizeOfClass( uint32_t sizeClass )
    {
        switch( sizeClass )
        {
        case 1u:
            return IslandSize{ 256u, 256u, 256u };
        case 2u:
            return IslandSize{ 384u, 256u, 384u };
        case 3u:
            return IslandSize{ 512u, 256u, 512u };
        case 4u:
            return IslandSize{ 1024u, 256u, 1024u };
        default:
            return IslandSize{ 128u, 128u, 128u };
        }
    }

    // The island's sub-island configuration between two of its cluster's; the count is floored.
    inline SubIslandConfig lerpSubIslandConfig( const SubIslandConfig& start, const SubIslandConfig& end, float t )
    {
        SubIslandConfig result{};
        const float count = std::floor( ( float( end.subIslandCountMax ) - float( start.subIslandCountMax ) ) * t +
                                        float( start.subIslandCountMax ) );
        result.subIslandCountMax = uint8_t( count >= 255.0f ? 255.0f : ( count > 0.0f ? count : 0.0f ) );
        const auto lerp = [ t ]( float a, float b ) { return a + ( b - a ) * t; };
        result.subIslandCoveredAreaPercentage =
            lerp( start.subIslandCoveredAreaPercentage, end.subIslandCoveredAreaPercentage );
        result.subIslandVerticalVariance = lerp( start.subIslandVerticalVariance, end.subIslandVerticalVariance );
        result.subIslandHorizontalSeparationMin =
            lerp( start.subIslandHorizontalSeparationMin, end.subIslandHorizontalSeparationMin );
        result.subIslandHorizontalSeparationMax =
            lerp( start.subIslandHorizontalSeparationMax, end.subIslandHorizontalSeparationMax );
        return result;
    }

    // What the generation run prepared for one island.
    struct IslandGeneratorSetup
    {
        MemoryAllocator* pAllocator;
        ResourceSystem* pResourceSystem;  // the loaded dungeon chambers
        ChunkHandler* pChunks;            // created for the island's size
        VoxelFluid* pFluid;               // created for the island's size
        IslandHeaderData* pHeader;
        GeneratedEntityList* pEntities;  // empty, 8,192 records
        const IslandThemeLoader* pTheme;
        const ServerBundle* pBundle;
        const EntityCreationParameterConfig* pCreationParameterConfig;
        const EntityTemplateRegistry* pTemplateRegistry;
        const IslandClusterNode* pNode;  // none: a Test island without dungeons, portals or fallbacks
        bool isAdventure;                // the node's dungeons only in Adventure mode
        SubIslandConfig subIslandConfig;
        PortalTarget portalTargets[ PortalTargetCapacity ];
        uint64_t portalTargetCount;
        float islandLevel;
        float clusterProgress;
        bool isDevIsland;
        uint32_t width;
        uint32_t height;
        uint32_t depth;
        const char* pBuildNumber;
    };

    class IslandGeneratorService
    {
      public:
        // False when the theme has no generation configuration for the island's template (result 14 of the run).
        virtual bool hasGenerationConfig( const IslandGeneratorSetup& setup ) const = 0;
        // One run with the seed; false asks for another run with a new seed.
        virtual bool generateIslandWorld( const IslandGeneratorSetup& setup, uint32_t seed ) = 0;

      protected:
        ~IslandGeneratorService() = default;
    };
}  // namespace quor
