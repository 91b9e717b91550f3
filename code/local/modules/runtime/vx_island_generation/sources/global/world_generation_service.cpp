/*
 * Implements the island server's generator interface on top of the worldgeneration module. Each
 * method copies the request or context into the generator's own input structure, adds block-type
 * flags and template and chamber adapters built on the stack, and calls the free function of the
 * same name. generateIslandWorld then compacts the entity list it filled. injectDungeon copies the
 * advanced random state back and appends the changed boxes to the caller's list.
 * getOrCreateIslandChunk wraps the world synchronisation in a LiveIslandChunks adapter so that
 * resetting a chunk's replication resets its entry in every client table.
 */
#include "vx_island_generation/sources/global/world_generation_service.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/creation_parameter.h"
#include "entity/sources/global/player_count.h"
#include "gameframework/sources/global/build_information.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_island_generation/sources/global/island_generation_run.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/chunk_entities.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/location_data.h"
#include "vx_world/sources/global/server_bundle.h"
#include "worldgeneration/sources/global/dungeon_injection.h"
#include "worldgeneration/sources/global/dungeon_stamping.h"
#include "worldgeneration/sources/global/island_generator.h"
#include "worldgeneration/sources/global/resource_deposits.h"

namespace quor
{
    namespace
    {
        // A null pData gives an empty array even when count is nonzero; otherwise the array
        // aliases the list's data without copying.
        template< typename T >
        ds::DynamicArray< T > asArray( const IslandDungeonListView& list )
        {
            if( list.pData == nullptr )
            {
                return ds::DynamicArray< T >{ nullptr, 0u };
            }
            return ds::DynamicArray< T >{ static_cast< T* >( const_cast< void* >( list.pData ) ), list.count };
        }

        // The run already chose what the node gives: dungeons only in Adventure, no fallbacks without a node.
        IslandGeneratorNodeInfo makeNodeInfo( const IslandGeneratorSetup& setup )
        {
            IslandGeneratorNodeInfo node{};
            node.templateId = setup.islandTemplateId;
            // Any nonzero placePortals becomes exactly 1.
            node.placePortals = uint8_t( setup.placePortals != 0u ? 1u : 0u );
            node.dungeonsMandatory = asArray< DungeonDefinition >( setup.dungeonsMandatory );
            node.dungeonsOptionalLargeWorld = asArray< DungeonDefinition >( setup.dungeonsOptionalLargeWorld );
            node.latecomerDungeonsMandatory = asArray< LatecomerDungeonDefinition >( setup.latecomerDungeonsMandatory );
            node.disableFallbackLandingPadPlacement = setup.disableFallbackLandingPadPlacement;
            node.disableFallbackPortalPlacement = setup.disableFallbackPortalPlacement;
            return node;
        }

        const ServerBlockTypes* getBlockTypes( const ServerBundle* pBundle )
        {
            // A missing bundle passes null on to the flag filling.
            return pBundle != nullptr ? pBundle->blockTypes.get() : nullptr;
        }

        // A chunk that an injection changed or created, as the island's world synchronisation serves it.
        class SynchronizedIslandChunks final : public LiveIslandChunks
        {
          public:
            // The world is borrowed; the adapter lives only for one getOrCreateIslandChunk call.
            explicit SynchronizedIslandChunks( ServerWorldSynchronizationState* pWorld ) : m_pWorld( pWorld ) {}

            ChunkHandler* getChunkHandler() override { return m_pWorld->getChunks(); }
            void resetChunkReplication( ChunkIndex chunk ) override
            {
                // Example: slot 7 resets entry 7 of every client table that holds at least eight
                // entries after growing.
                const uint64_t slot = getSlot( chunk );
                for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
                {
                    // A record created just now gets its client entries here; an older one is sent whole again.
                    m_pWorld->growClientChunkTable( client );
                    ClientChunkTable& table = m_pWorld->clientTables[ client ];
                    // Tables still too short for the slot are left alone.
                    if( slot < table.count )
                    {
                        table.pEntries[ slot ].reset();
                        table.noteEntriesChanged();
                    }
                }
            }
            // The class argument is ignored; only the blob value reaches the synchronisation.
            void setChunkBlobClass( ChunkIndex chunk, uint32_t blob, uint8_t ) override
            {
                // The synchronisation keeps its own classes of the same hashes.
                m_pWorld->updateChunkBlobKind( getSlot( chunk ), blob );
            }
            void loadChunk( ChunkIndex chunk ) override { m_pWorld->loadChunkIntoFluid( chunk ); }

          private:
            uint64_t getSlot( ChunkIndex chunk ) const
            {
                const ChunkHandler* pChunks = m_pWorld->getChunks();
                // A chunk past the index map, or any chunk when there is no map, gives
                // UnmappedChunk.
                return pChunks->pIndexMap != nullptr && chunk < pChunks->indexMapSize ? pChunks->pIndexMap[ chunk ]
                                                                                       : UnmappedChunk;
            }

            ServerWorldSynchronizationState* m_pWorld;
        };
    }  // namespace

    bool WorldGenerationService::generateIslandWorld( const IslandWorldGenerationRequest& request )
    {
        const IslandGeneratorSetup& setup = *request.pSetup;
        const IslandGenerationServices& services = setup.services;
        // A missing theme loader or config fails the run before the work buffer is touched.
        if( services.pThemeLoader == nullptr || request.pConfig == nullptr )
        {
            return false;
        }
        MemoryAllocator* pAllocator = services.pAllocator;
        // The generator places its entities straight into the run's list; what it drops is squeezed out below.
        GeneratedEntityList* pEntities = request.pWorkBuffer;
        // Counting from zero means entries of an earlier run never survive into this one.
        pEntities->count = 0u;
        const RegistryIslandGenerationTemplates templates(
            static_cast< const EntityTemplateRegistry* >( services.pTemplateRegistry ) );
        ResourceSystemChamberStore chambers( services.pResourceSystem );
        // Flags, props, templates and chambers live in this frame, so the pointers stored in input
        // are valid only for the generation call below.
        uint8_t flags[ BlockTypeCount ] = {};
        fillBlockTypeFlags( flags, getBlockTypes( services.pServerBundle ) );
        const EntityDistributionDefinition* props[ IslandThemeLoader::PropCapacity ] = {};

        IslandGenerationInput input{};
        input.pAllocator = pAllocator;
        input.pChunks = &request.pWorld->chunks;
        input.pFluid = request.pFluid;
        input.pBlockTypeFlags = flags;
        input.pHeader = request.pWorld->pHeader;
        input.pEntities = pEntities;
        input.theme = makeIslandGeneratorTheme( *services.pThemeLoader, props );
        input.pConfig = request.pConfig;
        input.pBundle = services.pServerBundle;
        input.pChambers = &chambers;
        input.pTemplates = &templates;
        input.pCreationParameterConfig = getGenerationCreationParameterConfig( services );
        input.node = makeNodeInfo( setup );
        input.subIslandConfig = setup.subIslandConfig;
        // Links beyond PortalTargetCapacity are dropped; the copy loop uses the clamped count.
        input.portalTargetCount =
            setup.linkedIslandCount < PortalTargetCapacity ? setup.linkedIslandCount : PortalTargetCapacity;
        for( uint64_t i = 0u; i < input.portalTargetCount; ++i )
        {
            input.portalTargets[ i ] = setup.linkedIslands[ i ];
        }
        input.islandLevel = request.islandLevel;
        input.clusterProgress = request.clusterProgress;
        input.isDevIsland = request.devCluster != 0u;
        input.width = request.size.width;
        input.height = request.size.height;
        input.depth = request.size.depth;
        // The header's version tells later loads which build made the island.
        input.pBuildNumber = getBuildNumber();
        input.seed = request.seed;
        input.pFailedStep = request.pFailedStep;
        input.failedStepCapacity = request.failedStepCapacity;
        // The qualified name calls the free generator function rather than this virtual method.
        const bool generated = quor::generateIslandWorld( input );

        // Dropped records (template 0) are not stored.
        uint64_t kept = 0u;
        // In-place compaction that keeps order: entries with CRCs A, 0, B become A, B with count
        // 2.
        for( uint64_t i = 0u; i < pEntities->count; ++i )
        {
            if( pEntities->pEntries[ i ].templateCRC != 0u )
            {
                pEntities->pEntries[ kept++ ] = pEntities->pEntries[ i ];
            }
        }
        pEntities->count = kept;
        // The compaction runs whether or not generation succeeded, so the list never holds dropped
        // records.
        return generated;
    }

    SubIslandConfig WorldGenerationService::lerpSubIslandConfig( const SubIslandConfig& a, const SubIslandConfig& b,
                                                                 float t )
    {
        return quor::lerpSubIslandConfig( a, b, t );
    }

    bool WorldGenerationService::injectDungeon( IslandDungeonInjectionContext* pContext,
                                                const LatecomerDungeonDefinition& dungeon )
    {
        // Every pointer the injection dereferences is checked up front; a missing one fails
        // without touching random state or the changed list.
        if( pContext == nullptr || pContext->pIsland == nullptr || pContext->pHeader == nullptr ||
            pContext->pAllocator == nullptr || pContext->pChunks == nullptr || pContext->pHeightMap == nullptr )
        {
            traceError( "[worldgeneration] A dungeon injection needs the island's entities, chunks, height map, header "
                        "and memory.\n" );
            return false;
        }
        const RegistryIslandGenerationTemplates templates( pContext->pTemplateRegistry );
        ResourceSystemChamberStore chambers( pContext->pResourceSystem );
        uint8_t flags[ BlockTypeCount ] = {};
        fillBlockTypeFlags( flags, getBlockTypes( pContext->pServerBundle ) );
        // At most the list's capacity of boxes is collected here, then copied into the caller's
        // list.
        AxisAlignedBox boxes[ IslandChangedAreaList::Capacity ];
        InjectionChangedBoxes changed{ boxes, 0u, IslandChangedAreaList::Capacity };

        DungeonInjectionContext injection{};
        injection.pBundle = pContext->pServerBundle;
        injection.pIsland = pContext->pIsland;
        injection.pTheme = pContext->pTheme;
        // Without a location the template id is IslandTemplateId_Count.
        injection.templateId = pContext->pLocation != nullptr ? uint32_t( pContext->pLocation->getIslandTemplateId() )
                                                              : uint32_t( IslandTemplateId_Count );
        injection.pHeader = pContext->pHeader;
        injection.pHeightMap = pContext->pHeightMap;
        for( uint32_t area = 0u; area < IslandArea_Count; ++area )
        {
            // A null analysis array gives null for every area.
            injection.analyses[ area ] = pContext->ppAnalyses != nullptr ? pContext->ppAnalyses[ area ] : nullptr;
        }
        injection.pChambers = &chambers;
        injection.pTemplates = &templates;
        // Falls back to the default layout when the context gives none.
        injection.pCreationParameterConfig = pContext->pCreationParameterConfig != nullptr
                                                 ? pContext->pCreationParameterConfig
                                                 : getDefaultCreationParameterConfig();
        injection.pFluid = pContext->pFluid;
        injection.pChunks = pContext->pChunks;
        injection.pBlockTypeFlags = flags;
        injection.pAllocator = pContext->pAllocator;
        // The random state goes in by copy and is copied back after the call, so the caller's
        // generator advances even when the injection fails.
        injection.random = pContext->random;
        injection.islandLevel = pContext->islandLevel;
        injection.replacePortalTemplates = pContext->flag;
        injection.pChangedBoxes = &changed;
        const bool injected = quor::injectDungeon( &injection, dungeon );

        // The caller's generator moves on by what the injection drew.
        pContext->random = injection.random;
        // Boxes are appended even when the injection failed; with no list they are dropped.
        for( uint64_t i = 0u; i < changed.count && pContext->pChangedAreas != nullptr; ++i )
        {
            const AxisAlignedBox& box = boxes[ i ];
            if( !pContext->pChangedAreas->add(
                    IslandChangedArea{ box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z } ) )
            {
                traceWarning( "[worldgeneration] The changed-area list is full; later changes are not sent again.\n" );
                // Stops at the first refused box, so the remaining boxes are never refreshed.
                break;
            }
        }
        return injected;
    }

    void WorldGenerationService::getOrCreateIslandChunk( ServerWorldSynchronizationState* pWorld, ChunkIndex index )
    {
        if( pWorld == nullptr )
        {
            return;
        }
        // The adapter lives on the stack for this one call.
        SynchronizedIslandChunks chunks( pWorld );
        quor::getOrCreateIslandChunk( &chunks, index );
    }

    IslandWorldGenerator* getWorldGenerationService()
    {
        // A function-local static is built once on first call; every caller gets the same
        // instance.
        static WorldGenerationService s_service;
        return &s_service;
    }
}  // namespace quor
