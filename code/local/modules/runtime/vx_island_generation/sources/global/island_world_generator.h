#pragma once

// What the island server needs of the world generator: generating a whole island, blending two sub-island
// configurations, injecting a dungeon into a running island and refreshing one chunk after such an injection.
// The generator module implements it; the island server only holds the interface.

#include "base/sources/global/random.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class VoxelFluid;
    class ServerWorldSynchronizationState;
    class IslandAnalysis;
    struct IslandGeneratorSetup;
    struct IslandHandler;
    struct IslandHeaderData;
    struct ChunkEntityList;
    struct ServerIslandTheme;
    struct IslandGenerationConfig;
    struct ServerBundle;
    struct LatecomerDungeonDefinition;
    struct ChunkHandler;
    struct ResourceSystem;
    struct EntityTemplateRegistry;
    class VoxelHeightMap;
    class DungeonInjectionIsland;
    class LocationData;
    struct EntityCreationParameterConfig;

    // A box of voxels that an injection or a world event changed; its chunks and fluid go out to clients again.
    struct IslandChangedArea
    {
        float minX, minY, minZ;
        float maxX, maxY, maxZ;
    };

    struct IslandChangedAreaList
    {
        static constexpr uint32_t Capacity = 128u;
        IslandChangedArea areas[ Capacity ];
        uint32_t count;

        // False, and nothing kept, once the list is full.
        bool add( const IslandChangedArea& area );
    };

    // One generation run's inputs; the generator writes voxels, header and placed entities into the world record and
    // the work buffer.
    struct IslandWorldGenerationRequest
    {
        const IslandGeneratorSetup* pSetup;
        IslandHandler* pWorld;
        VoxelFluid* pFluid;
        ChunkEntityList* pWorkBuffer;
        const ServerIslandTheme* pTheme;
        const IslandGenerationConfig* pConfig;
        IslandSize size;
        float islandLevel;
        float clusterProgress;
        uint8_t devCluster;
        uint32_t seed;
        // Where a failed run says which step failed (a text of at most `failedStepCapacity` bytes); none: not said.
        char* pFailedStep;
        uint32_t failedStepCapacity;
    };

    // What a dungeon injection into a loaded island works with. The random state is the caller's: the injection
    // advances it.
    struct IslandDungeonInjectionContext
    {
        const ServerBundle* pServerBundle;
        void* pEntitySystem;
        const ServerIslandTheme* pTheme;
        LocationData* pLocation;
        IslandHeaderData* pHeader;
        ServerWorldSynchronizationState* pWorld;
        IslandAnalysis* const* ppAnalyses;
        void* pSaveEventHandler;
        VoxelFluid* pFluid;
        const void* pBlockTypes;
        MersenneTwister random;
        float islandLevel;
        uint8_t flag;  // 1: injected portals take the target island theme's portal templates
        IslandChangedAreaList* pChangedAreas;
        // What the injection reaches the island through; without them it fails. Chunks and height map are the
        // island world's when not given.
        DungeonInjectionIsland* pIsland;
        MemoryAllocator* pAllocator;  // the injection's working memory
        ResourceSystem* pResourceSystem;  // the loaded dungeon chambers
        const EntityTemplateRegistry* pTemplateRegistry;
        ChunkHandler* pChunks;
        VoxelHeightMap* pHeightMap;
        // The layout of the injected entities' creation parameters, the live island's own, so that they keep every
        // field they are given (a portal its target, each entity its world-event mark); null: the default's five.
        const EntityCreationParameterConfig* pCreationParameterConfig;
    };

    // The theme's generation configuration of the island template; none when the theme has no such template.
    const IslandGenerationConfig* findGenerationConfig( const ServerIslandTheme* pTheme, uint32_t templateId );

    class IslandWorldGenerator
    {
      public:
        // True when the run produced a usable island.
        virtual bool generateIslandWorld( const IslandWorldGenerationRequest& request ) = 0;
        virtual SubIslandConfig lerpSubIslandConfig( const SubIslandConfig& a, const SubIslandConfig& b, float t ) = 0;
        // False when every try failed; appends the boxes it changed to the context's list.
        virtual bool injectDungeon( IslandDungeonInjectionContext* pContext,
                                    const LatecomerDungeonDefinition& dungeon ) = 0;
        // Creates the chunk record inside the island box when missing, makes every client receive it again and
        // loads it into the fluid and the height map.
        virtual void getOrCreateIslandChunk( ServerWorldSynchronizationState* pWorld, ChunkIndex index ) = 0;

      protected:
        ~IslandWorldGenerator() = default;
    };
}  // namespace quor
