/*
 * Adds dungeons to an island that has already been generated. injectLatecomerDungeons walks a
 * node's mandatory list and skips identifiers the island header already records. injectDungeon
 * allocates one InjectionWork scratch block, gathers the protected entities and theme templates,
 * draws an instance count and runs injectInstance for each instance. injectInstance scores
 * candidate layouts from analysis positions with computeInjectionQuality, rebuilds the best one,
 * stamps its chambers, doors and entities, and then carves and fills the ground with the
 * earthworks. The context's random generator is shared state: findInjectionSpawnPosition
 * overwrites it with the trial's saved copy, and that is what lets the best trial be rebuilt
 * exactly as it was scored.
 */
#include "worldgeneration/sources/global/dungeon_injection.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "vx_world/sources/global/voxel_queries.h"
#include "vx_world/sources/global/world_event_island_actions.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quor
{
    namespace
    {
        // Two passes over the positions: filter 0 keeps only positions near common surface
        // heights, and filter 1 keeps all of them, because filterPositionsByHeight returns at once
        // for any non-zero filter.
        constexpr uint32_t NoFilterCount = 2u;
        // At most this many height-map histogram entries are compared against a position.
        constexpr uint32_t HistogramCapacity = 10u;

        // The door step is not finished; its first use in the process says so once.
        std::atomic_flag s_doorNoticeWritten = ATOMIC_FLAG_INIT;

        // Rounds to the nearest whole percent and clamps negatives to 0: 0.456 gives floor(45.6 +
        // 0.5) = 46.
        uint32_t roundPercent( float value )
        {
            const float percent = std::floor( value * 100.0f + 0.5f );
            return percent > 0.0f ? uint32_t( percent ) : 0u;
        }

        // Half-open: a point on a max face is outside.
        bool isInside( const Vector3& p, const AxisAlignedBox& box )
        {
            return p.x >= box.min.x && p.y >= box.min.y && p.z >= box.min.z && p.x < box.max.x && p.y < box.max.y &&
                   p.z < box.max.z;
        }

        AxisAlignedBox unite( const AxisAlignedBox& a, const AxisAlignedBox& b )
        {
            return AxisAlignedBox{ Vector3{ std::min( a.min.x, b.min.x ), std::min( a.min.y, b.min.y ),
                                            std::min( a.min.z, b.min.z ), 0.0f },
                                   Vector3{ std::max( a.max.x, b.max.x ), std::max( a.max.y, b.max.y ),
                                            std::max( a.max.z, b.max.z ), 0.0f } };
        }

        // Intersection of a with bounds.
        AxisAlignedBox clip( const AxisAlignedBox& a, const AxisAlignedBox& bounds )
        {
            return AxisAlignedBox{ Vector3{ std::max( a.min.x, bounds.min.x ), std::max( a.min.y, bounds.min.y ),
                                            std::max( a.min.z, bounds.min.z ), 0.0f },
                                   Vector3{ std::min( a.max.x, bounds.max.x ), std::min( a.max.y, bounds.max.y ),
                                            std::min( a.max.z, bounds.max.z ), 0.0f } };
        }

        // The island box runs from the origin to the island's width, height and depth.
        AxisAlignedBox makeIslandBox( const IslandHeaderData& header )
        {
            const IslandSize& size = header.islandSize;
            return AxisAlignedBox{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f },
                                   Vector3{ float( size.width ), float( size.height ), float( size.depth ), 0.0f } };
        }

        // The box is dropped when there is no list or the list is full.
        void appendChangedBox( DungeonInjectionContext* pContext, const AxisAlignedBox& box )
        {
            InjectionChangedBoxes* pList = pContext->pChangedBoxes;
            if( pList != nullptr && pList->count < pList->capacity )
            {
                pList->pBoxes[ pList->count++ ] = box;
            }
        }

        // A spawn config counts when its template mask has the bit for templateId mod 32; for
        // example, templateId 35 selects bit 3. Every template of every spawn definition of such a
        // config is copied, duplicates included, until InjectionThemeTemplateCapacity is reached.
        uint32_t collectThemeTemplates( uint32_t* pTemplates, const DungeonInjectionContext& context )
        {
            uint32_t count = 0u;
            const ServerIslandTheme* pTheme = context.pTheme;
            if( pTheme == nullptr || pTheme->propSpawnConfigs.pData == nullptr )
            {
                return 0u;
            }
            const uint32_t bit = 1u << ( context.templateId % 32u );
            for( uint32_t c = 0u; c < pTheme->propSpawnConfigs.count; ++c )
            {
                const PropSpawnConfig& config = pTheme->propSpawnConfigs.pData[ c ];
                if( ( config.templateMask.mask & bit ) == 0u )
                {
                    continue;
                }
                // Definitions are read by index until getDefinition answers null.
                for( uint32_t k = 0u;; ++k )
                {
                    const EntityDistributionDefinition* pDefinition = config.spawnDefinitions.getDefinition( k );
                    if( pDefinition == nullptr )
                    {
                        break;
                    }
                    const ds::DynamicArray< TemplateCRC >& templates = pDefinition->entityPool.entityTemplates;
                    for( uint32_t t = 0u; templates.pData != nullptr && t < templates.count; ++t )
                    {
                        if( count < InjectionThemeTemplateCapacity )
                        {
                            pTemplates[ count++ ] = templates.pData[ t ];
                        }
                    }
                }
            }
            return count;
        }

        // Linear search of the theme's block type definitions; with no theme or no definitions, no
        // type belongs to it.
        bool isThemeBlockType( const ServerIslandTheme* pTheme, uint8_t type )
        {
            if( pTheme == nullptr || pTheme->blockTypeDefinitions.pData == nullptr )
            {
                return false;
            }
            for( uint32_t i = 0u; i < pTheme->blockTypeDefinitions.count; ++i )
            {
                if( pTheme->blockTypeDefinitions.pData[ i ].voxelType == type )
                {
                    return true;
                }
            }
            return false;
        }

        template< typename T >
        bool contains( const T* pValues, uint32_t count, T value )
        {
            return std::find( pValues, pValues + count, value ) != pValues + count;
        }

        void collectAreaPositions( InjectionPositionList* pList, DungeonInjectionContext* pContext, IslandArea area,
                                   uint32_t filter )
        {
            // Cleared first, so an area with no analysis gives an empty list.
            pList->count = 0u;
            VoxelIndexList list{ pList->positions, 0u, InjectionPositionCapacity };
            if( pContext->analyses[ area ] != nullptr )
            {
                IslandAnalysisGrid::collectPositions( &list, pContext->analyses[ area ] );
            }
            // Clamped to capacity before the height filter compacts the list in place.
            pList->count = std::min< uint64_t >( list.count, InjectionPositionCapacity );
            filterPositionsByHeight( pList, pContext->pHeightMap, filter );
        }

        // The island as one terrain context: the earthworks' noise, the island box, the island's maps.
        TerrainContext makeIslandTerrain( const DungeonInjectionContext& context, const Noise* pNoise,
                                          const AxisAlignedBox& box )
        {
            // Value-initialised, so any field not set below is zero. Every noise slot points to
            // the same instance noise, so the earthworks' underside shapes use the noise the
            // scoring used.
            TerrainContext terrain{};
            terrain.size = Vector3{ box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z, 0.0f };
            terrain.boxMin = box.min;
            terrain.boxMax = box.max;
            terrain.pFluid = context.pFluid;
            terrain.pChunks = context.pChunks;
            terrain.pSurface = context.pHeightMap;
            for( const Noise*& pEntry : terrain.noises )
            {
                pEntry = pNoise;
            }
            terrain.edit =
                VoxelEditContext{ context.pFluid, context.pBlockTypeFlags, context.pChunks, context.pHeightMap };
            return terrain;
        }

        // Scratch memory for one injectDungeon call, reused by each of its instances. The injected
        // starts accumulate across instances so later ones are scored by their distance to earlier
        // ones; the layout, trial and best are overwritten per instance.
        struct InjectionWork
        {
            EntityId protectedEntities[ InjectionProtectedEntityCapacity ];
            uint32_t protectedCount;
            uint32_t themeTemplates[ InjectionThemeTemplateCapacity ];
            uint32_t themeTemplateCount;
            Vector3 injected[ InjectedPositionCapacity ];
            uint32_t injectedCount;
            DungeonLayout layout;
            InjectionPositionList positions;
            GeneratedEntity entities[ InjectionEntityCapacity ];
            InjectionTrial trial;
            InjectionTrial best;
            Noise noise;
        };

        // The template is replaced only when replacePortalTemplates is 1 and the bundle has theme
        // data. The first theme entry whose CRC matches the node's decides it: the active portal
        // for a force-unlocked node, otherwise the plain portal, with the theme's non-zero
        // override taking precedence. A resulting CRC of 0 leaves the template as it was.
        void rewriteInjectedPortal( DungeonInjectionContext* pContext, const LatecomerDungeonDefinition& request,
                                    const IslandClusterNode& node, GeneratedEntity* pEntity )
        {
            const EntityCreationParameterConfig* pConfig = pContext->pCreationParameterConfig;
            if( pContext->replacePortalTemplates == 1u && pContext->pBundle != nullptr &&
                pContext->pBundle->islandThemeData.pData != nullptr )
            {
                for( uint32_t i = 0u; i < pContext->pBundle->islandThemeData.count; ++i )
                {
                    const ServerIslandThemeData& data = pContext->pBundle->islandThemeData.pData[ i ];
                    if( data.islandTheme.themeCRC != node.islandThemeCRC )
                    {
                        continue;
                    }
                    const ServerIslandTheme* pTheme = pContext->pTheme;
                    uint32_t crc = 0u;
                    if( node.forceUnlocked )
                    {
                        crc = pTheme != nullptr && pTheme->overrideActivePortalEntityCRC != 0u
                                  ? pTheme->overrideActivePortalEntityCRC
                                  : data.activePortalEntity;
                    }
                    else
                    {
                        crc = pTheme != nullptr && pTheme->overridePortalEntityCRC != 0u
                                  ? pTheme->overridePortalEntityCRC
                                  : data.portalEntity;
                    }
                    if( crc != 0u )
                    {
                        pEntity->templateCRC = crc;
                    }
                    break;
                }
            }
            Vector3 position{};
            Quaternion orientation{};
            // When either position or orientation cannot be read, the entity keeps its creation
            // parameters unchanged.
            if( !CreationParameter::readField( ValueImage{ &position, sizeof( position ) },
                                               CreationParameterField_Position, &pEntity->creationParameter,
                                               pConfig ) ||
                !CreationParameter::readField( ValueImage{ &orientation, sizeof( orientation ) },
                                               CreationParameterField_Orientation, &pEntity->creationParameter,
                                               pConfig ) )
            {
                return;
            }
            CreationParameter* pParameter = &pEntity->creationParameter;
            *pParameter = CreationParameter{};
            CreationParameter::setVector3( pParameter, CreationParameterField_Position, position, pConfig );
            CreationParameter::setQuaternion( pParameter, CreationParameterField_Orientation, orientation, pConfig );
            CreationParameter::setUint8( pParameter, CreationParameterField_ClusterId,
                                         request.overridePortalTargetClusterId, pConfig );
            CreationParameter::setUint8( pParameter, CreationParameterField_IslandId,
                                         request.overridePortalTargetIslandId, pConfig );
            CreationParameter::setFloat( pParameter, CreationParameterField_IslandLevel, pContext->islandLevel,
                                         pConfig );
        }

        // A template counts as a portal when any component's init data type is a portal or a
        // switch-island component. A missing lookup, template or component list answers false.
        bool isPortalTemplate( const PropTemplateLookup* pTemplates, uint32_t templateCrc )
        {
            const EntityTemplate* pTemplate =
                pTemplates != nullptr ? pTemplates->getTemplateData( templateCrc ) : nullptr;
            if( pTemplate == nullptr || pTemplate->components.pData == nullptr )
            {
                return false;
            }
            for( uint32_t i = 0u; i < pTemplate->components.count; ++i )
            {
                const uint32_t type = pTemplate->components.pData[ i ].initDataTypeSignatureCrc;
                if( type == ServerPortalComponent::TypeCrc || type == ServerSwitchIslandComponent::TypeCrc )
                {
                    return true;
                }
            }
            return false;
        }

        // Places one instance; false when no position scored above 0 or the best could not be built again.
        bool injectInstance( DungeonInjectionContext* pContext, const LatecomerDungeonDefinition& request,
                             const IslandClusterNode* pOverrideNode, InjectionWork* pWork,
                             const AxisAlignedBox& islandBox )
        {
            const DungeonDefinition& definition = request.dungeonDefinition;
            DungeonLayout& layout = pWork->layout;
            layout.count = 0u;
            // The seed is drawn from the generator and then fed back into it, so each instance
            // starts from a fresh, traced seed, and the instance's noise is built from that state.
            const uint32_t seed = pContext->random.nextUint32AndReseed();
            pContext->random.seed( seed );
            traceInfo( "[dungeoninjection] Seed %u.\n", seed );
            Noise::create( &pWork->noise, &pContext->random );
            InjectionTrial& best = pWork->best;
            // A quality of 0 means nothing has been found yet; IslandArea_Count marks that there
            // is no area.
            best.quality = 0.0f;
            best.area = IslandArea_Count;
            best.filter = 0u;
            const InjectionScoring scoring{
                &pWork->noise,         pWork->themeTemplates, pWork->themeTemplateCount, pWork->protectedEntities,
                pWork->protectedCount, pWork->injected,       pWork->injectedCount,      islandBox };

            // The unfiltered pass runs only when the height-filtered pass found no trial scoring
            // above 0. A requested area outside the enum skips both passes, and the instance then
            // fails.
            for( uint32_t filter = 0u; filter < NoFilterCount && !( best.quality > 0.0f ); ++filter )
            {
                IslandArea area = request.injectionArea;
                if( uint32_t( area ) >= uint32_t( IslandArea_Count ) )
                {
                    continue;
                }
                // Tries the requested area and falls back to IslandArea_RandomOnSurface when it
                // has no positions or no trial scored. With prioritizeIslandConservation set, the
                // random area is also tried after a success, and it replaces the best only by
                // scoring higher. An empty random area ends the whole instance with false.
                for( ;; )
                {
                    collectAreaPositions( &pWork->positions, pContext, area, filter );
                    if( pWork->positions.count == 0u )
                    {
                        if( area == IslandArea_RandomOnSurface )
                        {
                            return false;
                        }
                        traceInfo( "[dungeoninjection] No valid injection position found with filter #%u. Falling back "
                                   "to random injection area.\n",
                                   filter );
                        area = IslandArea_RandomOnSurface;
                        continue;
                    }
                    uint32_t succeeded = 0u;
                    // Stops after InjectionTrials attempts or InjectionSuccessfulTrials successful
                    // placements, whichever comes first.
                    for( uint32_t made = 0u; made < InjectionTrials && succeeded < InjectionSuccessfulTrials; ++made )
                    {
                        InjectionTrial& trial = pWork->trial;
                        // A copy of the generator taken before the attempt.
                        // findInjectionSpawnPosition restarts from it, so keeping this trial as
                        // best keeps everything needed to rebuild it.
                        trial.random = pContext->random;
                        trial.quality = 0.0f;
                        trial.area = area;
                        trial.filter = filter;
                        Vector3 start{};
                        if( findInjectionSpawnPosition( &layout, &start, pContext, nullptr, trial, definition,
                                                        pWork->positions, islandBox ) )
                        {
                            ++succeeded;
                            computeInjectionQuality( &trial, pContext, scoring, layout, start );
                            if( trial.quality > best.quality )
                            {
                                best = trial;
                            }
                        }
                        else
                        {
                            // One extra draw after a failure, so the next trial's copy differs
                            // from this one even when the failed attempt drew nothing.
                            pContext->random.nextUint32();
                        }
                    }
                    if( area == IslandArea_RandomOnSurface )
                    {
                        break;
                    }
                    area = IslandArea_RandomOnSurface;
                    if( !( best.quality > 0.0f ) )
                    {
                        traceInfo(
                            "[dungeoninjection] All injection tries failed. Falling back to random injection area.\n" );
                        continue;
                    }
                    if( request.prioritizeIslandConservation )
                    {
                        continue;
                    }
                    break;
                }
            }
            if( !( best.quality > 0.0f ) )
            {
                return false;
            }

            // The best trial again, from its own generator state.
            collectAreaPositions( &pWork->positions, pContext, best.area, best.filter );
            Vector3 start{};
            // Restores the generator from best.random and uses best's area and filter, aiming to
            // reproduce the scored layout; a failure here is traced as an error and the instance
            // fails.
            if( !findInjectionSpawnPosition( &layout, &start, pContext, nullptr, best, definition, pWork->positions,
                                             islandBox ) )
            {
                traceError( "[dungeoninjection] Injection failed with quality %.0f%% (area %u).\n",
                            best.quality * 100.0f, uint32_t( best.area ) );
                return false;
            }
            traceInfo( "[dungeoninjection] Injection quality %.0f%% (area %u). %u chambers.\n", best.quality * 100.0f,
                       uint32_t( best.area ), uint32_t( layout.count ) );
            // The start is kept for the separation score of later instances; once
            // InjectedPositionCapacity is reached it is not kept.
            if( pWork->injectedCount < InjectedPositionCapacity )
            {
                pWork->injected[ pWork->injectedCount++ ] = start;
            }
            // Each present analysis is filtered by the entrance chamber's world box before later
            // instances collect positions from it.
            if( layout.count > 0u )
            {
                const AxisAlignedBox entrance = computeChamberWorldBox( layout.chambers[ 0 ] );
                for( IslandAnalysis* pAnalysis : pContext->analyses )
                {
                    if( pAnalysis != nullptr )
                    {
                        IslandAnalysisGrid::filterByBox( pAnalysis, entrance );
                    }
                }
            }

            const TerrainContext terrain = makeIslandTerrain( *pContext, &pWork->noise, islandBox );
            GeneratedEntityList entities{ pWork->entities, 0u, InjectionEntityCapacity };
            const DungeonStampInput stampInput{ pContext->pTemplates,
                                                pContext->pCreationParameterConfig,
                                                nullptr,
                                                0.0f,
                                                pContext->islandLevel,
                                                1u,
                                                0u };
            // Blocking entities inside each chamber are removed before that chamber is stamped
            // over them.
            const WorldBlockingComponents blocking = pContext->pIsland->getWorldBlocking();
            for( uint64_t c = 0u; c < layout.count; ++c )
            {
                const PlacedDungeonChamber& chamber = layout.chambers[ c ];
                removeBlockingEntitiesInChamber( pContext->pIsland, pContext->pChambers, chamber, blocking );
                const DungeonStampResult stamped = stampDungeonChamber( &entities, terrain, pContext->pFluid,
                                                                        pContext->pChambers, chamber, stampInput );
                // The stamped box is recorded only when stamping succeeded and the box is not
                // empty on x.
                if( stamped.status == ErrorId_Ok && stamped.voxelBox.min.x <= stamped.voxelBox.max.x )
                {
                    appendChangedBox( pContext, stamped.voxelBox );
                }
            }
            // Doors are spawned after every chamber has been stamped. A door whose template cannot
            // be found is traced and skipped.
            for( uint64_t c = 0u; c < layout.count; ++c )
            {
                const PlacedDungeonChamber& chamber = layout.chambers[ c ];
                for( uint64_t d = 0u; d < chamber.doorCount; ++d )
                {
                    if( !s_doorNoticeWritten.test_and_set() )
                    {
                        traceError( "%s(%i) : %s is not implemented\n", __FILE__, __LINE__, "quor::injectDungeon" );
                    }
                    const DungeonDoor& door = chamber.doors[ d ];
                    const EntityTemplate* pTemplate = pContext->pTemplates != nullptr
                                                          ? pContext->pTemplates->getTemplateData( door.templateCRC )
                                                          : nullptr;
                    if( pTemplate == nullptr )
                    {
                        traceError( "[dungeoninjection] Couldn't find door template 0x%8x.\n", door.templateCRC );
                        continue;
                    }
                    spawnDungeonDoor( &entities, terrain, pTemplate, door.templateCRC, chamber.transform,
                                      door.localTransform, pContext->pCreationParameterConfig, 1u );
                }
            }
            // Entities are created only after all chambers and doors are done, so door entities
            // are created here too. Portals are rewritten only when the override cluster and
            // island named a node.
            for( uint64_t e = 0u; e < entities.count; ++e )
            {
                GeneratedEntity& entity = entities.pEntries[ e ];
                if( pOverrideNode != nullptr && isPortalTemplate( pContext->pTemplates, entity.templateCRC ) )
                {
                    rewriteInjectedPortal( pContext, request, *pOverrideNode, &entity );
                }
                // Fields go in increasing order: this one is the last a generated entity carries.
                CreationParameter::setBool( &entity.creationParameter, CreationParameterField_IsSpawnedByWorldEvent,
                                            true, pContext->pCreationParameterConfig );
                const EntityId created = pContext->pIsland->createEntity( entity );
                if( created != InvalidEntityId )
                {
                    pContext->pIsland->markChunkAtEntityChanged( created );
                }
            }
            // The clearing is carved above each entrance with a water level of 0 and no rain
            // volume, so nothing is refilled.
            for( uint64_t c = 0u; c < layout.count; ++c )
            {
                const PlacedDungeonChamber& chamber = layout.chambers[ c ];
                if( chamber.isEntrance != 0u )
                {
                    appendChangedBox( pContext, carveAboveEntrance( terrain, chamber, layout, 0.0f, 1u, nullptr ) );
                }
            }
            // The fills run after the carving: a foundation under each entrance and a shell round
            // every other chamber, both with block type 1.
            for( uint64_t c = 0u; c < layout.count; ++c )
            {
                const PlacedDungeonChamber& chamber = layout.chambers[ c ];
                appendChangedBox( pContext, chamber.isEntrance != 0u
                                                ? fillEntranceFoundation( terrain, chamber, layout, 1u, 1u )
                                                : fillAroundChamber( terrain, chamber, layout, 1u, 1u ) );
            }
            return true;
        }
    }  // namespace

    // Only filter 0 filters. A position is kept when its y lies within InjectionHeightTolerance of
    // any of the first HistogramCapacity histogram heights; the kept positions are compacted in
    // order. Without a height map no height is compared and the list becomes empty.
    void filterPositionsByHeight( InjectionPositionList* pList, VoxelHeightMap* pHeightMap, uint32_t filter )
    {
        if( filter != 0u )
        {
            return;
        }
        VoxelHeightCount histogram[ HistogramCapacity ] = {};
        const uint32_t heights =
            pHeightMap != nullptr ? std::min( pHeightMap->getHistogram( histogram ), HistogramCapacity ) : 0u;
        uint64_t kept = 0u;
        for( uint64_t i = 0u; i < pList->count; ++i )
        {
            Vector3 position{};
            decodeVoxelMortonIndex( &position, pList->positions[ i ] );
            bool near = false;
            for( uint32_t h = 0u; h < heights && !near; ++h )
            {
                near = std::fabs( position.y - float( histogram[ h ].height ) ) <= InjectionHeightTolerance;
            }
            if( near )
            {
                pList->positions[ kept++ ] = pList->positions[ i ];
            }
        }
        pList->count = kept;
    }

    bool findInjectionSpawnPosition( DungeonLayout* pLayout, Vector3* pStart, DungeonInjectionContext* pContext,
                                     uint64_t* pOutcomes, const InjectionTrial& trial,
                                     const DungeonDefinition& definition, const InjectionPositionList& positions,
                                     const AxisAlignedBox& islandBox )
    {
        // Every attempt, and the rebuild of the best, starts from the generator state saved in its
        // trial.
        pContext->random = trial.random;
        // The picker works on a local copy of the indices, so the caller's list is left as it was.
        uint32_t indices[ InjectionPositionCapacity ];
        for( uint64_t i = 0u; i < positions.count; ++i )
        {
            indices[ i ] = positions.positions[ i ];
        }
        const VoxelIndexList list{ indices, positions.count, InjectionPositionCapacity };
        Vector3 position{};
        uint64_t listIndex = 0u;
        const ds::DynamicArray< BlockId > anyGround{ nullptr, 0u };
        if( !WorldEventIsland::pickSpawnPosition( pContext->pChunks, &pContext->random, list, anyGround, &position,
                                                  &listIndex ) )
        {
            traceWarning( "[dungeoninjection] Couldn't get spawn position.\n" );
            countPlacementOutcome( pOutcomes, DungeonPlacementOutcome( InjectionOutcome_NoSpawnPosition ) );
            return false;
        }
        VoxelHit hit{};
        // A column hit moves the position onto the hit; with no hit the picked position stands.
        if( VoxelWorld::queryColumn( pContext->pChunks, &hit, nullptr, position, 2u, 16u,
                                     VoxelColumnClasses{ true, true, false, false } ) )
        {
            position = hit.position;
        }
        // x and z must lie at least InjectionBorder inside the island box; y is not checked.
        if( position.x < islandBox.min.x + InjectionBorder || position.z < islandBox.min.z + InjectionBorder ||
            position.x >= islandBox.max.x - InjectionBorder || position.z >= islandBox.max.z - InjectionBorder )
        {
            traceWarning( "[dungeoninjection] Spawn position out of bounds.\n" );
            countPlacementOutcome( pOutcomes, DungeonPlacementOutcome( InjectionOutcome_OutOfBounds ) );
            return false;
        }
        *pStart = position;
        pLayout->count = 0u;
        // The request comes from the context's allocator and is freed on every path after a
        // successful allocation. A failed allocation answers false without counting an outcome.
        DungeonPlacementRequest* pRequest = static_cast< DungeonPlacementRequest* >(
            pContext->pAllocator->allocate( sizeof( DungeonPlacementRequest ), alignof( DungeonPlacementRequest ), 0u,
                                            "new:DungeonPlacementRequest" ) );
        if( pRequest == nullptr )
        {
            return false;
        }
        *pRequest = DungeonPlacementRequest{};
        // The centre and entrance bounds are the whole island. The branch bounds are capped at the
        // start's height, so branches cannot rise above the start.
        pRequest->centreBounds = islandBox;
        pRequest->entranceBounds = islandBox;
        pRequest->branchBounds = islandBox;
        pRequest->branchBounds.max.y = position.y;
        pRequest->startPosition = position;
        // Centre bounds are used only for the two island-centre distribution schemes.
        pRequest->useCentreBounds = definition.distributionScheme == DistributionScheme_IslandCenter ||
                                            definition.distributionScheme == DistributionScheme_IslandCenterOnSurface
                                        ? 1u
                                        : 0u;
        pRequest->waterLevel = 0.0f;
        pRequest->pOutcomes = pOutcomes;
        bool placed = false;
        if( setupDungeonPlacementRequest( pRequest, definition ) )
        {
            uint64_t depth = 0u;
            placed = buildDungeonChamberPlacement( &depth, pLayout, &pContext->random, pRequest, pContext->pFluid );
        }
        MemoryAllocator::freeIfSet( pContext->pAllocator, pRequest );
        return placed;
    }

    // For each chamber, the affected region is its box united with the clearing and foundation
    // scans for an entrance, or with the shell scan otherwise, then clipped to the island. Every
    // voxel of that region adds to total. A voxel is classified only when it is inside the
    // chamber's box, or inside its shape while outside every listed chamber box. Any classified
    // voxel outside 0..1023 on an axis, or holding a protected entity, sets the quality to 0 and
    // returns.
    void computeInjectionQuality( InjectionTrial* pTrial, DungeonInjectionContext* pContext,
                                  const InjectionScoring& scoring, const DungeonLayout& layout, const Vector3& start )
    {
        uint32_t natural = 0u;
        uint32_t foreign = 0u;
        uint32_t total = 0u;
        for( uint64_t c = 0u; c < layout.count; ++c )
        {
            const PlacedDungeonChamber& chamber = layout.chambers[ c ];
            const AxisAlignedBox own = computeChamberWorldBox( chamber );
            NoisyBoxShape shell{};
            NoisyBoxShape clearing{};
            FoundationShape foundation{};
            AxisAlignedBox affected = own;
            if( chamber.isEntrance != 0u )
            {
                setupEntranceClearingShape( &clearing, scoring.pNoise, chamber );
                setupEntranceFoundationShape( &foundation, scoring.pNoise, chamber );
                affected = unite( unite( affected, clearing.scan ), foundation.scan );
            }
            else
            {
                setupChamberShellShape( &shell, scoring.pNoise, chamber );
                affected = unite( affected, shell.scan );
            }
            affected = clip( affected, scoring.islandBox );
            DungeonBoxList boxes{};
            collectChamberBoxes( &boxes, affected, layout );
            const float ground = own.min.y + chamber.groundOffset;
            for( float y = std::floor( affected.min.y ); y < std::ceil( affected.max.y ); y += 1.0f )
            {
                for( float x = std::floor( affected.min.x ); x < std::ceil( affected.max.x ); x += 1.0f )
                {
                    for( float z = std::floor( affected.min.z ); z < std::ceil( affected.max.z ); z += 1.0f )
                    {
                        ++total;
                        const Vector3 voxel{ x, y, z, 0.0f };
                        bool counts = isInside( voxel, own );
                        if( !counts && !isInsideAnyBox( voxel, boxes ) )
                        {
                            counts = chamber.isEntrance != 0u ? isInsideNoisyBox( voxel, clearing ) ||
                                                                    isInsideFoundation( voxel, foundation )
                                                              : isInsideNoisyBox( voxel, shell );
                        }
                        if( !counts )
                        {
                            continue;
                        }
                        if( x < 0.0f || y < 0.0f || z < 0.0f || x > 1023.0f || y > 1023.0f || z > 1023.0f )
                        {
                            pTrial->quality = 0.0f;
                            return;
                        }
                        // The ground row splits an entrance: type 0 counts as natural only below
                        // it, and types 1 and 2 only at or above it. A non-entrance chamber is
                        // treated as wholly below ground.
                        const bool aboveGround = chamber.isEntrance != 0u && y >= ground;
                        const VoxelIndex index = encodeVoxelMortonIndex( voxel );
                        const uint8_t g = pContext->pChunks->getVoxel( index );
                        if( g == 0u )
                        {
                            natural += aboveGround ? 0u : 1u;
                        }
                        else if( g == 1u || g == 2u )
                        {
                            natural += aboveGround ? 1u : 0u;
                        }
                        else if( g == 244u || g == 245u || g >= 250u )
                        {
                            // For these types the blocking entity at the voxel decides. No entity
                            // or a template CRC of 0 skips the voxel, and a protected entity
                            // zeroes the trial. A theme template counts as natural, and anything
                            // else as foreign.
                            const EntityId entity = pContext->pIsland->findBlockingEntityAtBlockIndex( index );
                            if( entity == InvalidEntityId )
                            {
                                continue;
                            }
                            if( contains( scoring.pProtected, scoring.protectedCount, entity ) )
                            {
                                pTrial->quality = 0.0f;
                                return;
                            }
                            const uint32_t templateCrc = pContext->pIsland->getEntityTemplateCrc( entity );
                            if( templateCrc == 0u )
                            {
                                continue;
                            }
                            if( scoring.themeTemplateCount != 0u &&
                                contains( scoring.pThemeTemplates, scoring.themeTemplateCount, templateCrc ) )
                            {
                                ++natural;
                            }
                            else
                            {
                                ++foreign;
                            }
                        }
                        else if( g >= 246u && g <= 249u )
                        {
                            ++natural;
                        }
                        else if( isThemeBlockType( pContext->pTheme, g ) )
                        {
                            ++natural;
                        }
                        else
                        {
                            ++foreign;
                        }
                    }
                }
            }
        }
        // first falls with the foreign share and L with the natural share of all scanned voxels;
        // an empty scan divides by 1.
        const float all = total > 0u ? float( total ) : 1.0f;
        const float first = 1.0f - float( foreign ) / all;
        const float L = 1.0f - float( natural ) / all;
        float e = 1.0f;
        float f = 1.0f;
        // u is each earlier start's distance over InjectionSeparation, clamped to 0..1. f is the
        // smallest u, and e is 1 minus the mean of (1 - u). Example: one earlier start at half the
        // separation gives u = 0.5, f = 0.5 and e = 0.5.
        for( uint32_t i = 0u; i < scoring.injectedCount; ++i )
        {
            const Vector3& other = scoring.pInjected[ i ];
            const float dx = start.x - other.x;
            const float dy = start.y - other.y;
            const float dz = start.z - other.z;
            const float u = std::clamp( std::sqrt( dx * dx + dy * dy + dz * dz ) / InjectionSeparation, 0.0f, 1.0f );
            f = std::min( f, u );
            e -= ( 1.0f - u ) / float( scoring.injectedCount );
        }
        float separation = e * f;
        float second = 0.0f;
        // Any foreign voxel zeroes both separation and second, so such a layout scores below 0.5.
        // Example: total 200, foreign 0, natural 50 and one earlier start at half the separation
        // give L = 0.75, separation 0.25, second 0.1875 and quality (1 + 0.1875) / 2, about 0.59.
        if( first < 1.0f )
        {
            separation = 0.0f;
        }
        else
        {
            second = L * separation;
        }
        const float quality = ( first + second ) / 2.0f;
        pTrial->quality += quality;
        traceInfo( "Injection Quality %u%% (first %u, second %u, separation %u) in area %u. ( %u + %u ) / %u voxels "
                   "could be overridden.\n",
                   roundPercent( quality ), roundPercent( first ), roundPercent( second ), roundPercent( separation ),
                   uint32_t( pTrial->area ), foreign, natural, total );
    }

    bool injectDungeon( DungeonInjectionContext* pContext, const LatecomerDungeonDefinition& request )
    {
        // May be null, and then no portal is rewritten.
        const IslandClusterNode* pOverrideNode = pContext->pIsland->findIslandNode(
            request.overridePortalTargetClusterId, request.overridePortalTargetIslandId );
        InjectionWork* pWork = static_cast< InjectionWork* >( pContext->pAllocator->allocate(
            sizeof( InjectionWork ), alignof( InjectionWork ), 0u, "new:InjectionWork" ) );
        if( pWork == nullptr )
        {
            traceError( "[dungeoninjection] Out of memory for an injection.\n" );
            return false;
        }
        pWork->protectedCount =
            pContext->pIsland->collectProtectedEntities( pWork->protectedEntities, InjectionProtectedEntityCapacity );
        // Clamped in case the island reports more protected entities than the buffer holds.
        pWork->protectedCount = std::min( pWork->protectedCount, InjectionProtectedEntityCapacity );
        pWork->themeTemplateCount = collectThemeTemplates( pWork->themeTemplates, *pContext );
        pWork->injectedCount = 0u;
        pWork->layout.count = 0u;
        const AxisAlignedBox islandBox = makeIslandBox( *pContext->pHeader );

        const DungeonDefinition& definition = request.dungeonDefinition;
        // The lower of the two counts is used as the minimum, so swapped bounds do not pass a
        // minimum above the maximum.
        const uint32_t low = std::min( definition.minInstanceCount, definition.maxInstanceCount );
        const uint32_t count = pContext->random.nextIntInRange( low, definition.maxInstanceCount );
        bool succeeded = true;
        // Stops at the first instance that fails, and the whole call then answers false; a count
        // of 0 answers true.
        for( uint32_t i = 0u; i < count && succeeded; ++i )
        {
            succeeded = injectInstance( pContext, request, pOverrideNode, pWork, islandBox );
        }
        MemoryAllocator::freeIfSet( pContext->pAllocator, pWork );
        return succeeded;
    }

    bool injectLatecomerDungeons( DungeonInjectionContext* pContext, const IslandClusterNode& node )
    {
        bool added = false;
        const ds::DynamicArrayHeader& list = node.latecomerDungeonsMandatory;
        const LatecomerDungeonDefinition* pDefinitions = static_cast< const LatecomerDungeonDefinition* >( list.pData );
        for( uint32_t i = 0u; pDefinitions != nullptr && i < list.count; ++i )
        {
            const LatecomerDungeonDefinition& definition = pDefinitions[ i ];
            // Identifiers already recorded in the header are not injected again.
            if( pContext->pHeader->hasInjectedDungeonId( definition.identifier ) )
            {
                continue;
            }
            // The identifier is recorded only when every instance succeeded; the answer is true
            // when at least one definition was added.
            if( injectDungeon( pContext, definition ) )
            {
                pContext->pHeader->addInjectedDungeonId( definition.identifier );
                added = true;
            }
        }
        return added;
    }
}  // namespace quor
