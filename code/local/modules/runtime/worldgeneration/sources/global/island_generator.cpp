/*
 * Builds one island's world from a seed. generateIslandWorld checks its input and the terrain
 * parameters, then allocates a run state, a sub-island table and a dungeon layout from the input's
 * allocator. It resets the chunks, fluid and entity list and seeds one random stream, which the
 * later steps draw from in a fixed order. Those steps collect dungeon, pad and portal requests,
 * lay out and sort sub-islands, add debris on large islands and generate terrain record by record.
 * Afterwards fluid marks are rebuilt, portals get their links, landing pads are cut to one, and
 * entities marked with template CRC 0 are compacted out before props are validated.
 * generateIslandWorldWithRetries repeats whole runs with fresh seeds until one succeeds or the run
 * count is used up.
 */
#include "worldgeneration/sources/global/island_generator.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/server_bundle.h"
#include "worldgeneration/sources/global/spawn_position.h"
#include "worldgeneration/sources/global/terrain_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Each of the boss and normal portal lists holds at most this many entity indices. When a
        // list is full, pushFront discards the last entry and pushBack ignores the new one.
        constexpr uint32_t PortalListCapacity = 16u;
        // Portal templates that lead to boss islands when no fallback portal placed them.
        constexpr uint32_t BossPortalTemplates[] = { 0x951ED3B5u, 0xE52A68C4u, 0xB745F501u };

        // Rounds to the nearest integer with halves away from zero: 2.5 gives 3, -2.5 gives -3 and
        // 2.4 gives 2.
        float roundHalfAway( float value )
        {
            return value < 0.0f ? -std::floor( -value + 0.5f ) : std::floor( value + 0.5f );
        }

        // Reads a plain decimal string as an unsigned 32-bit number. Null, empty, any non-digit or
        // a value above 0xffffffff yields 0: "123" gives 123, "12a" gives 0.
        uint32_t parseBuildNumber( const char* pText )
        {
            if( pText == nullptr || *pText == '\0' )
            {
                return 0u;
            }
            uint64_t value = 0u;
            for( const char* p = pText; *p != '\0'; ++p )
            {
                // Once value exceeds 429496729, any further digit would leave 32 bits, so the
                // string is rejected before multiplying. The final check catches 4294967296 to
                // 4294967299, which pass this guard on their last digit.
                if( *p < '0' || *p > '9' || value > 0xffffffffu / 10u )
                {
                    return 0u;
                }
                value = value * 10u + uint64_t( *p - '0' );
            }
            return value <= 0xffffffffu ? uint32_t( value ) : 0u;
        }

        // Appends to the growable request list owned by the run state. The first growth allocates
        // DungeonRequestFirstCapacity entries and each later one adds DungeonRequestGrowth,
        // copying the old entries over.
        void appendRequest( IslandGenerationState* pState, const DungeonRequest& request )
        {
            DungeonRequestList& list = pState->requests;
            if( list.count == list.capacity )
            {
                const uint64_t capacity =
                    list.capacity == 0u ? DungeonRequestFirstCapacity : list.capacity + DungeonRequestGrowth;
                MemoryAllocator* pAllocator = pState->pInput->pAllocator;
                DungeonRequest* pGrown = static_cast< DungeonRequest* >(
                    pAllocator->allocate( capacity * sizeof( DungeonRequest ), 16u, 0u, "new:DungeonRequest" ) );
                // When the allocation fails, the old list and its count stay as they were.
                if( pGrown == nullptr )
                {
                    return;  // the request is dropped
                }
                if( list.count > 0u )
                {
                    std::memcpy( pGrown, list.pRequests, list.count * sizeof( DungeonRequest ) );
                }
                // The old block is freed only after the copy, since the entries are read from it.
                MemoryAllocator::freeIfSet( pAllocator, list.pRequests );
                list.pRequests = pGrown;
                list.capacity = capacity;
            }
            list.pRequests[ list.count++ ] = request;
        }

        // A queue keeps 16 requests; further ones are left out with a trace.
        void queueBasement( BasementQueue* pQueue, const DungeonRequest& request, bool atFront )
        {
            if( pQueue->count >= BasementQueueCapacity )
            {
                traceWarning( "[worldgeneration] Basement queue full: a basement dungeon is left out.\n" );
                return;
            }
            // Front insertion steps head back one slot modulo the capacity, so head 0 wraps to
            // BasementQueueCapacity - 1. preferMainIsland requests go here, ahead of every entry
            // already queued.
            if( atFront )
            {
                pQueue->head = ( pQueue->head + BasementQueueCapacity - 1u ) % BasementQueueCapacity;
                pQueue->entries[ pQueue->head ] = request;
            }
            else
            {
                // Back insertion writes at tail and then advances it. Head, tail and count
                // together describe the ring, so all three must change together.
                pQueue->entries[ pQueue->tail ] = request;
                pQueue->tail = ( pQueue->tail + 1u ) % BasementQueueCapacity;
            }
            ++pQueue->count;
        }

        // Draws how many copies of one dungeon definition to place. Each copy is queued as a
        // basement in the wet or dry queue, or appended as a surface request.
        void distributeDefinition( IslandGenerationState* pState, const DungeonDefinition& definition,
                                   const void* pRequestDefinition, uint32_t kind, uint32_t index, bool optional,
                                   uint32_t subIslandCount )
        {
            // Definitions marked skipOnLargeIslands place nothing on large islands and draw no
            // random value.
            if( pState->isLarge && definition.skipOnLargeIslands )
            {
                return;
            }
            const float coverage = pState->pInput->subIslandConfig.subIslandCoveredAreaPercentage;
            // Scale factor for large islands whose definition asks for scaling; otherwise 1.
            // Example: areaFactor 4 (a 256x256 footprint), coverage 0.5 and two sub-islands give
            // (4-1)*0.5*0.3*0.6+1 = 1.27.
            const float f =
                pState->isLarge && definition.scaleInstanceCount
                    ? ( pState->areaFactor - 1.0f ) * coverage * 0.3f * ( subIslandCount > 1u ? 0.6f : 1.0f ) + 1.0f
                    : 1.0f;
            // Taking the smaller of the two keeps the range from being inverted when the minimum
            // is set above the maximum.
            const uint32_t low = std::min( definition.minInstanceCount, definition.maxInstanceCount );
            const uint32_t drawn = pState->random.nextIntInRange( low, definition.maxInstanceCount );
            // Drawn 3 with f 1.27 gives 3.81, which rounds to 4 copies. A non-positive result
            // gives 0 copies.
            const float scaled = roundHalfAway( float( drawn ) * f );
            const uint32_t count = scaled > 0.0f ? uint32_t( scaled ) : 0u;
            // A definition carrying a dungeonBasement record counts as a basement dungeon.
            const bool basement = definition.dungeonBasement.get() != nullptr;
            const char* pName = basement ? "basement" : "surface";
            if( optional )
            {
                traceInfo( "[worldgeneration] Distributing %ux optional %s dungeon #%u with max entrance radius %.1f "
                           "(%.2f x [%u,%u] )\n",
                           count, pName, index, definition.maxEntranceRadius, f, definition.minInstanceCount,
                           definition.maxInstanceCount );
            }
            else
            {
                traceInfo( "[worldgeneration] Distributing %ux mandatory %s dungeon #%u with max entrance radius %.1f "
                           "(%.2f x [%u,%u] )\n",
                           count, pName, index, definition.maxEntranceRadius, f, definition.minInstanceCount,
                           definition.maxInstanceCount );
            }
            // Every copy shares one request: the kind, a key from the max entrance radius and the
            // record pointer the caller passed, which is the latecomer wrapper for latecomers.
            const DungeonRequest request{ kind, computeDungeonRequestKey( definition.maxEntranceRadius ),
                                          pRequestDefinition };
            for( uint32_t i = 0u; i < count; ++i )
            {
                // prioritizeAsBasementDungeon also sends surface definitions to a basement queue.
                // The UnderWater scheme picks the wet queue and any other scheme the dry one.
                if( basement || definition.prioritizeAsBasementDungeon )
                {
                    BasementQueue* pQueue = definition.distributionScheme == DistributionScheme_UnderWater
                                                ? &pState->wetBasements
                                                : &pState->dryBasements;
                    queueBasement( pQueue, request, definition.preferMainIsland );
                }
                else
                {
                    appendRequest( pState, request );
                }
            }
        }

        // Fills the request list and basement queues in a fixed order: fallback landing pad, one
        // fallback portal per target, mandatory dungeons, mandatory latecomers, then optional
        // dungeons on large islands. distributeDefinition draws random numbers in this order, so
        // reordering changes what a seed produces.
        void collectRequests( IslandGenerationState* pState, uint32_t subIslandCount )
        {
            const IslandGenerationInput& input = *pState->pInput;
            const IslandGeneratorNodeInfo& node = input.node;
            // Fallback requests take their entrance radius from the bundle, so without a bundle
            // none are queued.
            if( !node.disableFallbackLandingPadPlacement && input.pBundle != nullptr )
            {
                appendRequest( pState, DungeonRequest{ DungeonRequestKind_FallbackLandingPad,
                                                       computeDungeonRequestKey(
                                                           input.pBundle->fallbackLandingPadDungeon.maxEntranceRadius ),
                                                       nullptr } );
            }
            if( !node.disableFallbackPortalPlacement && node.placePortals && input.pBundle != nullptr )
            {
                // Targets beyond PortalTargetCapacity are ignored, the same bound
                // generateIslandWorld applies to the island's own link group.
                for( uint64_t i = 0u; i < input.portalTargetCount && i < PortalTargetCapacity; ++i )
                {
                    appendRequest( pState, DungeonRequest{ DungeonRequestKind_FallbackPortal,
                                                           computeDungeonRequestKey(
                                                               input.pBundle->fallbackPortalDungeon.maxEntranceRadius ),
                                                           &input.portalTargets[ i ] } );
                }
            }
            // A null data pointer is treated as an empty list here and in the two loops below.
            for( uint32_t i = 0u; node.dungeonsMandatory.pData != nullptr && i < node.dungeonsMandatory.count; ++i )
            {
                const DungeonDefinition& definition = node.dungeonsMandatory.pData[ i ];
                distributeDefinition( pState, definition, &definition, DungeonRequestKind_Dungeon, i, false,
                                      subIslandCount );
            }
            for( uint32_t i = 0u;
                 node.latecomerDungeonsMandatory.pData != nullptr && i < node.latecomerDungeonsMandatory.count; ++i )
            {
                const LatecomerDungeonDefinition& latecomer = node.latecomerDungeonsMandatory.pData[ i ];
                distributeDefinition( pState, latecomer.dungeonDefinition, &latecomer,
                                      DungeonRequestKind_LatecomerDungeon, i, false, subIslandCount );
            }
            // Optional large-world dungeons are distributed only when the island is large.
            for( uint32_t i = 0u; pState->isLarge && node.dungeonsOptionalLargeWorld.pData != nullptr &&
                                  i < node.dungeonsOptionalLargeWorld.count;
                 ++i )
            {
                const DungeonDefinition& definition = node.dungeonsOptionalLargeWorld.pData[ i ];
                distributeDefinition( pState, definition, &definition, DungeonRequestKind_Dungeon, i, true,
                                      subIslandCount );
            }
        }

        // Tries computeDebrisTries random points in the island box, stopping early once the table
        // is full. Each point inside the ellipsoid inscribed in the box and accepted by
        // distanceToNearestSubIsland adds one debris record.
        void addDebris( IslandGenerationState* pState )
        {
            const IslandGenerationInput& input = *pState->pInput;
            const ds::DynamicArray< IslandGenerationParametersEntry >& debris =
                input.pConfig->generationParametersDebris;
            const float width = float( input.width );
            const float height = float( input.height );
            const float depth = float( input.depth );
            const uint64_t tries = computeDebrisTries( input.width, input.height, input.depth );
            SubIslandTable& table = *pState->pTable;
            for( uint64_t t = 0u; t < tries && table.count < SubIslandTableCapacity; ++t )
            {
                // The draws come in z, y, x order; changing that order changes the debris a seed
                // produces.
                const float z = pState->random.nextFloatInRange( 0.0f, depth );
                const float y = pState->random.nextFloatInRange( 0.0f, height );
                const float x = pState->random.nextFloatInRange( 0.0f, width );
                // ax, ay and az map the point to -1..1 per axis around the box centre. So d below
                // 1 means the point lies inside the inscribed ellipsoid: the centre gives 0 and a
                // face centre gives 1.
                const float ax = ( width / 2.0f - x ) / ( width / 2.0f );
                const float ay = ( height / 2.0f - y ) / ( height / 2.0f );
                const float az = ( depth / 2.0f - z ) / ( depth / 2.0f );
                const float d = std::sqrt( ax * ax + ay * ay + az * az );
                // Written as a negated less-than so that a NaN distance is skipped too.
                if( !( d < 1.0f ) )
                {
                    continue;
                }
                // The radius range shrinks towards the rim: 8 to 22 at the centre and about 6 to
                // 18 as d nears 1.
                const float r = pState->random.nextFloatInRange( 8.0f - 2.0f * d, 22.0f - 4.0f * d );
                if( !distanceToNearestSubIsland( table, Vector3{ x, y, z, 0.0f }, r, 1e37f ) )
                {
                    continue;
                }
                // Checked only after the point and radius draws, so an empty debris list still
                // consumes the same random values on each try.
                if( debris.pData == nullptr || debris.count == 0u )
                {
                    continue;  // nothing to build debris from
                }
                // With a single entry no pick is drawn, so the random stream advances differently
                // than with two or more entries.
                const uint32_t pick = debris.count < 2u ? 0u : pState->random.nextIntInRange( 0u, debris.count - 1u );
                SubIslandRecord& record = table.records[ table.count++ ];
                record = SubIslandRecord{};
                record.isDebris = 1u;
                record.pParameters = debris.pData[ pick ].parameters.get();
                // The x and z extents are the centre plus or minus r, rounded up and clamped to
                // the island box.
                record.boxMin.x = std::max( 0.0f, std::ceil( x - r ) );
                record.boxMin.z = std::max( 0.0f, std::ceil( z - r ) );
                record.boxMax.x = std::min( width, std::ceil( x + r ) );
                record.boxMax.z = std::min( depth, std::ceil( z + r ) );
                // The vertical start uses half the shorter clamped side, so a record cut at the
                // border reaches less far down. Example: x 5 and r 10 give x 0..15; with z 40..60,
                // reach is 7.5 and y starts at ceil(y - 7.5).
                const float reach =
                    std::min( record.boxMax.x - record.boxMin.x, record.boxMax.z - record.boxMin.z ) / 2.0f;
                record.boxMin.y = std::max( 0.0f, std::ceil( y - reach ) );
                // The box always extends to the top of the island, whatever the point's height.
                record.boxMax.y = height;
                record.size = Vector3{ record.boxMax.x - record.boxMin.x, record.boxMax.y - record.boxMin.y,
                                       record.boxMax.z - record.boxMin.z, 0.0f };
                // Debris keeps the minimal rim a sub-island keeps, for a basement tried on it.
                record.margin = input.isDevIsland ? 0.0f : 4.0f;
            }
        }

        // Recomputes the solid marks of every fluid cell from the voxels.
        void rebuildFluidBox( const IslandGenerationInput& input )
        {
            if( input.pFluid == nullptr )
            {
                return;
            }
            const VoxelEditContext edit{ input.pFluid, input.pBlockTypeFlags, input.pChunks, nullptr };
            const ChunkHandler& chunks = *input.pChunks;
            for( uint64_t r = 0u; r < chunks.recordCount; ++r )
            {
                const ChunkRecord& record = chunks.pRecords[ r ];
                // The chunk index shifted left by 15 bits forms the high part of the voxel index,
                // and the in-chunk index v fills the low bits.
                const VoxelIndex base = VoxelIndex( record.index ) << 15u;
                for( uint32_t v = 0u; v < ChunkVoxelCount; ++v )
                {
                    // Only non-zero voxels update their fluid cell.
                    if( record.voxels[ v ] != 0u )
                    {
                        updateFluidCellForBlock( edit, base | v, record.voxels[ v ] );
                    }
                }
            }
        }

        // Fixed-capacity ordered list of entity indices. Trimming removes entries from the front,
        // so what sits at the front is dropped first.
        struct PortalList
        {
            uint64_t entities[ PortalListCapacity ];
            uint32_t count;

            // A full list discards its last entry to make room for the new front.
            void pushFront( uint64_t entity )
            {
                if( count == PortalListCapacity )
                {
                    --count;
                }
                std::memmove( &entities[ 1 ], &entities[ 0 ], count * sizeof( uint64_t ) );
                entities[ 0 ] = entity;
                ++count;
            }
            void pushBack( uint64_t entity )
            {
                if( count < PortalListCapacity )
                {
                    entities[ count++ ] = entity;
                }
            }
            // Precondition: count is at least one.
            uint64_t popFront()
            {
                const uint64_t entity = entities[ 0 ];
                removeAt( 0u );
                return entity;
            }
            // Shifts the entries after index down by one. index must be below count.
            void removeAt( uint32_t index )
            {
                std::memmove( &entities[ index ], &entities[ index + 1u ],
                              ( count - index - 1u ) * sizeof( uint64_t ) );
                --count;
            }
        };

        // Linear search over the portal voxel indices recorded in the run state.
        bool isRecordedPortal( const IslandGenerationState& state, VoxelIndex index )
        {
            for( uint64_t i = 0u; i < state.portalCount; ++i )
            {
                if( state.portals[ i ] == index )
                {
                    return true;
                }
            }
            return false;
        }

        bool isBossPortalTemplate( uint32_t templateCrc )
        {
            for( uint32_t crc : BossPortalTemplates )
            {
                if( crc == templateCrc )
                {
                    return true;
                }
            }
            return false;
        }

        // Returns the first theme data entry whose theme CRC matches. Returns null when the
        // bundle, its array or a match is missing.
        const ServerIslandThemeData* findThemeData( const ServerBundle* pBundle, uint32_t themeCrc )
        {
            if( pBundle == nullptr || pBundle->islandThemeData.pData == nullptr )
            {
                return nullptr;
            }
            for( uint32_t i = 0u; i < pBundle->islandThemeData.count; ++i )
            {
                if( pBundle->islandThemeData.pData[ i ].islandTheme.themeCRC == themeCrc )
                {
                    return &pBundle->islandThemeData.pData[ i ];
                }
            }
            return nullptr;
        }

        // The portal template that leads to the link's island: the theme's overrides first.
        uint32_t choosePortalTemplate( const IslandGenerationInput& input, const PortalTarget& link )
        {
            // Without theme data for the target no template is chosen, and the caller leaves the
            // portal entity as it was.
            const ServerIslandThemeData* pData = findThemeData( input.pBundle, link.islandThemeCRC );
            if( pData == nullptr )
            {
                return 0u;
            }
            const ServerIslandTheme* pTheme = input.theme.pTheme;
            // forceUnlocked links take the active-portal template. In both branches a non-zero
            // override from the current theme wins over the target theme's entry.
            if( link.forceUnlocked )
            {
                const uint32_t override = pTheme != nullptr ? pTheme->overrideActivePortalEntityCRC : 0u;
                return override != 0u ? override : pData->activePortalEntity;
            }
            const uint32_t override = pTheme != nullptr ? pTheme->overridePortalEntityCRC : 0u;
            return override != 0u ? override : pData->portalEntity;
        }

        // Replaces a portal entity's template and rebuilds its creation parameters from scratch.
        // Only position and orientation are kept, and the link's cluster, island and the island
        // level are added.
        void rewritePortal( const IslandGenerationInput& input, GeneratedEntity* pEntity, const PortalTarget& link,
                            uint32_t templateCrc )
        {
            const EntityCreationParameterConfig* pConfig = input.pCreationParameterConfig;
            Vector3 position{};
            Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
            // Position and orientation are read before the parameters are cleared below, which
            // would otherwise lose them.
            CreationParameter::readField( ValueImage{ &position, sizeof( position ) }, CreationParameterField_Position,
                                          &pEntity->creationParameter, pConfig );
            CreationParameter::readField( ValueImage{ &orientation, sizeof( orientation ) },
                                          CreationParameterField_Orientation, &pEntity->creationParameter, pConfig );
            pEntity->templateCRC = templateCrc;
            CreationParameter* pParameter = &pEntity->creationParameter;
            *pParameter = CreationParameter{};
            CreationParameter::setVector3( pParameter, CreationParameterField_Position, position, pConfig );
            CreationParameter::setQuaternion( pParameter, CreationParameterField_Orientation, orientation, pConfig );
            CreationParameter::setUint8( pParameter, CreationParameterField_ClusterId, link.targetClusterId, pConfig );
            CreationParameter::setUint8( pParameter, CreationParameterField_IslandId, link.targetIslandId, pConfig );
            CreationParameter::setFloat( pParameter, CreationParameterField_IslandLevel, input.islandLevel, pConfig );
            traceInfo( "[worldgeneration] Portal to island %u of cluster %u at %.2f %.2f %.2f.\n",
                       uint32_t( link.targetIslandId ), uint32_t( link.targetClusterId ), position.x, position.y,
                       position.z );
        }

        // Portals get their links, landing pads are reduced to one, the spawn goes onto the kept pad. False when a
        // link of the island itself found no portal; the first such link is kept in the out record.
        bool fixUpPortalsAndLandingPads( IslandGenerationState* pState, PortalTarget* pUnlinked )
        {
            const IslandGenerationInput& input = *pState->pInput;
            GeneratedEntityList& entities = *input.pEntities;
            const IslandGenerationTemplates* pTemplates = input.pTemplates;
            // Targets are split into boss and normal counts; these bound how many portals of each
            // kind are kept.
            uint64_t bossTargets = 0u;
            for( uint64_t i = 0u; i < input.portalTargetCount && i < PortalTargetCapacity; ++i )
            {
                bossTargets += input.portalTargets[ i ].isBossIsland != 0u ? 1u : 0u;
            }
            const uint64_t normalTargets =
                std::min< uint64_t >( input.portalTargetCount, PortalTargetCapacity ) - bossTargets;
            PortalList boss{};
            PortalList normal{};
            uint64_t pads[ 8 ] = {};
            uint32_t padCount = 0u;
            // Dropping only marks an entity with template CRC 0. removeDroppedEntities compacts
            // the list later, so indices stay valid throughout this function.
            const auto drop = [ & ]( uint64_t entity ) { entities.pEntries[ entity ].templateCRC = 0u; };
            for( uint64_t i = 0u; pTemplates != nullptr && i < entities.count; ++i )
            {
                GeneratedEntity& entity = entities.pEntries[ i ];
                if( entity.templateCRC == 0u )
                {
                    continue;
                }
                if( pTemplates->isPortal( entity.templateCRC ) )
                {
                    // A portal at a recorded position goes to the front of the boss list while
                    // that list is below bossTargets, otherwise to the front of the normal list.
                    // Any other portal goes to the back of the list its template selects.
                    if( isRecordedPortal( *pState, entity.voxelIndex ) )
                    {
                        ( boss.count < bossTargets ? boss : normal ).pushFront( i );
                    }
                    else if( isBossPortalTemplate( entity.templateCRC ) )
                    {
                        boss.pushBack( i );
                    }
                    else
                    {
                        normal.pushBack( i );
                    }
                    // Overflow is trimmed from the front. With no boss targets, every
                    // boss-template portal is dropped at once. With one target, a recorded portal
                    // R followed by a boss-template portal T gives [R, T], and R is dropped.
                    while( boss.count > bossTargets )
                    {
                        drop( boss.popFront() );
                    }
                    while( normal.count > normalTargets )
                    {
                        drop( normal.popFront() );
                    }
                }
                // Pads at the two recorded fallback positions go to the front and other pads to
                // the back, then the list is trimmed to one from the front. As a result, the last
                // non-fallback pad in entity order is kept; with only fallback pads, the first one
                // is kept.
                if( pTemplates->isLandingPad( entity.templateCRC ) )
                {
                    const bool isFallback =
                        entity.voxelIndex == pState->landingPads[ 0 ] || entity.voxelIndex == pState->landingPads[ 1 ];
                    if( isFallback )
                    {
                        // At most seven entries are shifted, so the eight-slot array is never
                        // overrun.
                        std::memmove( &pads[ 1 ], &pads[ 0 ],
                                      std::min< uint32_t >( padCount, 7u ) * sizeof( uint64_t ) );
                        pads[ 0 ] = i;
                        padCount = std::min( padCount + 1u, 8u );
                    }
                    else if( padCount < 8u )
                    {
                        pads[ padCount++ ] = i;
                    }
                    while( padCount > 1u )
                    {
                        drop( pads[ 0 ] );
                        std::memmove( &pads[ 0 ], &pads[ 1 ], ( padCount - 1u ) * sizeof( uint64_t ) );
                        --padCount;
                    }
                }
            }
            // The kept pad sets the spawn orientation, and determinePlayerSpawnPosition gives the
            // position for its template. With no pad, the header keeps the default spawn set
            // before terrain generation.
            if( padCount == 1u )
            {
                const GeneratedEntity& pad = entities.pEntries[ pads[ 0 ] ];
                Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
                CreationParameter::readField( ValueImage{ &orientation, sizeof( orientation ) },
                                              CreationParameterField_Orientation, &pad.creationParameter,
                                              input.pCreationParameterConfig );
                input.pHeader->playerSpawnOrientation = orientation;
                input.pHeader->playerSpawnPosition = worldgeneration::determinePlayerSpawnPosition(
                    pTemplates->getTemplateData( pad.templateCRC ), pad.voxelIndex, orientation );
            }

            // Groups are processed from the last one down to group 0, the island's own links. A
            // portal serves a link only if its entity index lies in the group's range
            // [firstEntity, endEntity).
            PortalLinkRing& ring = pState->ring;
            bool succeeded = true;
            while( ring.count > 0u )
            {
                const uint64_t groupIndex = ring.count - 1u;
                PortalLinkGroup group = ring.groups[ groupIndex ];
                --ring.count;
                for( uint64_t l = 0u; l < group.linkCount; ++l )
                {
                    const PortalTarget& link = group.links[ l ];
                    PortalList& list = link.isBossIsland != 0u ? boss : normal;
                    bool found = false;
                    for( uint32_t k = 0u; k < list.count; ++k )
                    {
                        const uint64_t entity = list.entities[ k ];
                        if( entity < group.firstEntity || entity >= group.endEntity )
                        {
                            continue;
                        }
                        // Removing the matched portal stops it from serving a second link.
                        list.removeAt( k );
                        found = true;
                        const uint32_t portalTemplate = choosePortalTemplate( input, link );
                        // When no template is found, the portal keeps its template and parameters
                        // but still counts as linked.
                        if( portalTemplate != 0u )
                        {
                            rewritePortal( input, &entities.pEntries[ entity ], link, portalTemplate );
                        }
                        break;
                    }
                    if( found )
                    {
                        continue;
                    }
                    // An unmatched link fails the run when it is in group 0, or when portals are
                    // placed but fallback portals are disabled; the first such link is copied out.
                    // Without portal placement it is skipped. Otherwise it moves to group 0, which
                    // is processed last and, as generateIslandWorld sets it up, spans every entity
                    // index.
                    if( groupIndex == 0u || ( input.node.placePortals && input.node.disableFallbackPortalPlacement ) )
                    {
                        if( succeeded )
                        {
                            *pUnlinked = link;
                        }
                        succeeded = false;
                    }
                    else if( !input.node.placePortals )
                    {
                        continue;
                    }
                    else if( ring.groups[ 0 ].linkCount < PortalTargetCapacity )
                    {
                        ring.groups[ 0 ].links[ ring.groups[ 0 ].linkCount++ ] = link;
                    }
                }
            }
            return succeeded;
        }

        // Compacts the list in place, keeping the order of the remaining entries and dropping
        // those with template CRC 0.
        void removeDroppedEntities( GeneratedEntityList* pEntities )
        {
            uint64_t kept = 0u;
            for( uint64_t i = 0u; i < pEntities->count; ++i )
            {
                if( pEntities->pEntries[ i ].templateCRC != 0u )
                {
                    pEntities->pEntries[ kept++ ] = pEntities->pEntries[ i ];
                }
            }
            pEntities->count = kept;
        }

        // Without a landing pad players arrive at the header's default point, over the island rather than on it:
        // the kept island says so once.
        void warnWithoutLandingPad( const IslandGenerationInput& input )
        {
            const GeneratedEntityList& entities = *input.pEntities;
            // Any remaining landing pad ends the check without a warning.
            for( uint64_t i = 0u; input.pTemplates != nullptr && i < entities.count; ++i )
            {
                if( entities.pEntries[ i ].templateCRC != 0u &&
                    input.pTemplates->isLandingPad( entities.pEntries[ i ].templateCRC ) )
                {
                    return;
                }
            }
            const Vector3& spawn = input.pHeader->playerSpawnPosition;
            traceWarning( "[worldgeneration] The island of seed %u has no landing pad: players arrive at %.1f %.1f "
                          "%.1f.\n",
                          input.seed, spawn.x, spawn.y, spawn.z );
        }

        // Makes sure a chunk exists for the voxel of each remaining entity, skipping entities
        // without a voxel index.
        void createEntityChunks( const IslandGenerationInput& input )
        {
            for( uint64_t i = 0u; i < input.pEntities->count; ++i )
            {
                const VoxelIndex index = input.pEntities->pEntries[ i ].voxelIndex;
                if( index != InvalidVoxelIndex )
                {
                    input.pChunks->getOrCreateChunk( getChunkIndex( index ) );
                }
            }
        }
    }  // namespace

    // Drops props that would rot in the fluid or whose cells were overwritten, then compacts the
    // list. Entities whose position cannot be read are kept unchecked.
    void validateGeneratedProps( const IslandGenerationInput& input )
    {
        GeneratedEntityList& entities = *input.pEntities;
        for( uint64_t i = 0u; i < entities.count; ++i )
        {
            GeneratedEntity& entity = entities.pEntries[ i ];
            // An unknown template is only reported; the entity stays in the list.
            if( input.pTemplates == nullptr || input.pTemplates->getTemplateData( entity.templateCRC ) == nullptr )
            {
                traceError( "[worldgeneration] Invalid Prop TemplateCRC 0x%8x.\n", entity.templateCRC );
                continue;
            }
            const BlockingConfig* pFootprint = input.pTemplates->getRottingFootprint( entity.templateCRC );
            Vector3 position{};
            Quaternion orientation{ 0.0f, 0.0f, 0.0f, 1.0f };
            if( !CreationParameter::readField( ValueImage{ &position, sizeof( position ) },
                                               CreationParameterField_Position, &entity.creationParameter,
                                               input.pCreationParameterConfig ) )
            {
                // An entity without a position field is left as it is.
                continue;
            }
            CreationParameter::readField( ValueImage{ &orientation, sizeof( orientation ) },
                                          CreationParameterField_Orientation, &entity.creationParameter,
                                          input.pCreationParameterConfig );
            // A plant that would rot in the fluid, and a prop whose cells a later step of the generation filled (the
            // terrain of a later sub-island, another prop), which would destroy itself when the island starts it.
            if( ( pFootprint != nullptr && computeVoxelCoverage( input.pFluid, *pFootprint, position, orientation ) != 0.0f ) ||
                isGeneratedPropOverridden( input.pChunks, input.pTemplates->getTemplateData( entity.templateCRC ),
                                           position, orientation ) )
            {
                // Marked for removal by the compaction below.
                entity.templateCRC = 0u;
            }
        }
        removeDroppedEntities( &entities );
    }

    // Looks the template up through m_lookup.
    const EntityTemplate* RegistryIslandGenerationTemplates::getTemplateData( uint32_t templateCrc ) const
    {
        return m_lookup.getTemplateData( templateCrc );
    }

    // A template with either the portal or the switch-island component counts as a portal.
    bool RegistryIslandGenerationTemplates::isPortal( uint32_t templateCrc ) const
    {
        const EntityTemplate* pTemplate = getTemplateData( templateCrc );
        return EntityTemplate::findComponent( pTemplate, ServerPortalComponent::TypeCrc ) != nullptr ||
               EntityTemplate::findComponent( pTemplate, ServerSwitchIslandComponent::TypeCrc ) != nullptr;
    }

    bool RegistryIslandGenerationTemplates::isLandingPad( uint32_t templateCrc ) const
    {
        // The configuration's landing-pad flag is not part of the entity configuration record yet; the pad's
        // gameplay component marks it.
        return EntityTemplate::findComponent( getTemplateData( templateCrc ), ServerLandingPadComponent::TypeCrc ) !=
               nullptr;
    }

    const BlockingConfig* RegistryIslandGenerationTemplates::getRottingFootprint( uint32_t templateCrc ) const
    {
        return findRottingFootprint( getTemplateData( templateCrc ) );
    }

    // Only a template whose grow component asks for deletion when rotting has a rotting footprint,
    // namely its blocking shape. Every other template yields null, so validateGeneratedProps skips
    // its fluid check.
    const BlockingConfig* findRottingFootprint( const EntityTemplate* pTemplate )
    {
        const ComponentDeclaration* pGrow = EntityTemplate::findComponent( pTemplate, ServerGrowComponent::TypeCrc );
        const auto* pGrowConfig =
            pGrow != nullptr ? static_cast< const ServerGrowComponent::InitData* >( pGrow->pInitData ) : nullptr;
        if( pGrowConfig == nullptr || !pGrowConfig->deleteInWorldGenerationWhenRotting )
        {
            return nullptr;
        }
        return findTemplateBlockingShape( pTemplate );
    }

    // Copies up to PropCapacity prop definition pointers into the caller's buffer, which the theme
    // then points at, so the buffer must outlive the theme. Ambience props are referenced from the
    // loader directly, so the loader must outlive the theme as well.
    IslandGeneratorTheme makeIslandGeneratorTheme( const IslandThemeLoader& loader,
                                                   const EntityDistributionDefinition** ppPropBuffer )
    {
        IslandGeneratorTheme theme{};
        theme.pTheme = loader.pTheme;
        theme.themeCrc = loader.themeCrc;
        for( uint32_t i = 0u; i < loader.propCount && i < IslandThemeLoader::PropCapacity; ++i )
        {
            ppPropBuffer[ i ] = loader.propDefinitions[ i ].pDefinition;
        }
        theme.ppProps = ppPropBuffer;
        theme.propCount = std::min( loader.propCount, IslandThemeLoader::PropCapacity );
        theme.ppAmbienceProps = loader.ambiencePropDefinitions;
        theme.ambiencePropCount = std::min( loader.ambiencePropCount, IslandThemeLoader::AmbiencePropCapacity );
        return theme;
    }

    // Every listed value must lie within plus or minus 4096, and NaN fails that check. Tighter
    // bounds on wall, plateau and exponent values follow after the loop.
    bool areGenerationParametersUsable( const IslandGenerationParameters& p )
    {
        constexpr float Limit = 4096.0f;
        const float values[] = {
            p.baseLevel,
            p.baseFrequency,
            p.baseAmplitude,
            p.endOfWorldFrequency,
            p.endOfWorldAmplitude,
            p.endOfWorldExponent,
            p.upperEarthMantle,
            p.lowerEarthMantle,
            p.plateauFlatness,
            p.mountainLevel,
            p.mountainFrequency,
            p.mountainAmplitude,
            p.mountainSteepness,
            p.mountainCutoff,
            p.caveFrequency,
            p.caveAmplitude,
            p.islandWallHeight,
            p.islandWallThickness,
            p.islandWallExponent,
            p.islandWallTaperPercentage,
            p.islandWallDecay,
            p.riftFrequency,
            p.riftAmplitude,
            p.islandHoleCenterOffset,
            p.islandHoleFrequency,
            p.islandHoleAmplitude,
            p.islandHoleUpperRadiusPercentage,
            p.islandHoleLowerRadiusPercentage,
            p.islandHoleLowerStartPercentageY,
            p.islandHoleExponent,
            p.spikeFrequency,
            p.spikeAmplitude,
            p.spikeExponent,
            p.spikeExponentMax,
            p.veinFrequency,
            p.veinAmplitude,
            p.veinBlendFrequency,
            p.veinBlendAmplitude,
            p.rainFillHeight,
            p.battleFieldLayerFrequency,
        };
        for( float value : values )
        {
            // Negated so that NaN, which compares false both ways, is rejected.
            if( !( value >= -Limit && value <= Limit ) )
            {
                return false;
            }
        }
        // The wall walks its thickness in steps of 0.3 and its height row by row.
        return p.islandWallThickness <= 64.0f && p.islandWallHeight >= 0.0f && p.islandWallHeight <= 256.0f &&
               p.plateauLevels >= -1024 && p.plateauLevels <= 1024 && p.plateauLevelVariation >= 0 &&
               p.plateauLevelVariation <= 100 && std::fabs( p.spikeExponent ) <= 8.0f &&
               std::fabs( p.spikeExponentMax ) <= 8.0f && std::fabs( p.endOfWorldExponent ) <= 16.0f &&
               std::fabs( p.islandWallExponent ) <= 16.0f;
    }

    namespace
    {
        // The cluster's configuration comes from game data: each value into the range its record gives it (NaN takes
        // the default).
        SubIslandConfig clampSubIslandConfig( const SubIslandConfig& config )
        {
            // Values in range pass and out-of-range values are clamped to the nearer bound.
            // Examples: coverage 1.5 gives 1.0 and 0.05 gives 0.1.
            const auto within = []( float value, float low, float high, float fallback ) {
                return value >= low && value <= high ? value
                                                     : ( value > high ? high : ( value < low ? low : fallback ) );
            };
            SubIslandConfig result = config;
            result.subIslandCoveredAreaPercentage = within( config.subIslandCoveredAreaPercentage, 0.1f, 1.0f, 1.0f );
            result.subIslandVerticalVariance = within( config.subIslandVerticalVariance, 0.0f, 128.0f, 15.0f );
            result.subIslandHorizontalSeparationMin =
                within( config.subIslandHorizontalSeparationMin, 0.0f, 32.0f, 2.0f );
            result.subIslandHorizontalSeparationMax =
                within( config.subIslandHorizontalSeparationMax, 0.0f, 32.0f, 15.0f );
            return result;
        }

        // An entry without parameters counts as usable.
        bool isEntryUsable( const IslandGenerationParametersEntry& entry )
        {
            const IslandGenerationParameters* pParameters = entry.parameters.get();
            return pParameters == nullptr || areGenerationParametersUsable( *pParameters );
        }

        // The small-world entry and every large-world and debris entry must pass; one bad entry
        // rejects the whole configuration.
        bool isConfigUsable( const IslandGenerationConfig& config )
        {
            if( !isEntryUsable( config.generationParametersSmallWorld ) )
            {
                return false;
            }
            for( const ds::DynamicArray< IslandGenerationParametersEntry >* pList :
                 { &config.generationParametersLargeWorld, &config.generationParametersDebris } )
            {
                for( uint32_t i = 0u; pList->pData != nullptr && i < pList->count; ++i )
                {
                    if( !isEntryUsable( pList->pData[ i ] ) )
                    {
                        return false;
                    }
                }
            }
            return true;
        }
    }  // namespace

    bool generateIslandWorld( const IslandGenerationInput& input )
    {
        // Fails early when a required pointer or any dimension is missing. The fluid, bundle and
        // templates may be null; the later steps check for them.
        if( input.pAllocator == nullptr || input.pChunks == nullptr || input.pHeader == nullptr ||
            input.pEntities == nullptr || input.pConfig == nullptr || input.width == 0u || input.height == 0u ||
            input.depth == 0u )
        {
            traceError( "[worldgeneration] Generation set-up is incomplete.\n" );
            return false;
        }
        if( !isConfigUsable( *input.pConfig ) )
        {
            traceError( "[worldgeneration] The terrain parameters of island template %u are out of range; the island "
                        "is not generated.\n",
                        input.node.templateId );
            return false;
        }
        IslandGenerationState* pState = static_cast< IslandGenerationState* >( input.pAllocator->allocate(
            sizeof( IslandGenerationState ), alignof( IslandGenerationState ), 0u, "new:IslandGenerationState" ) );
        SubIslandTable* pTable = static_cast< SubIslandTable* >( input.pAllocator->allocate(
            sizeof( SubIslandTable ), alignof( SubIslandTable ), 0u, "new:SubIslandTable" ) );
        DungeonLayout* pLayout = static_cast< DungeonLayout* >(
            input.pAllocator->allocate( sizeof( DungeonLayout ), alignof( DungeonLayout ), 0u, "new:DungeonLayout" ) );
        // On a partial failure, each block that was allocated is freed, and freeIfSet is also
        // handed the null ones.
        if( pState == nullptr || pTable == nullptr || pLayout == nullptr )
        {
            traceError( "[worldgeneration] Out of memory for a generation run.\n" );
            MemoryAllocator::freeIfSet( input.pAllocator, pLayout );
            MemoryAllocator::freeIfSet( input.pAllocator, pTable );
            MemoryAllocator::freeIfSet( input.pAllocator, pState );
            return false;
        }
        // The state and layout are zeroed, while the table only has its count reset.
        std::memset( static_cast< void* >( pState ), 0, sizeof( IslandGenerationState ) );
        std::memset( static_cast< void* >( pLayout ), 0, sizeof( DungeonLayout ) );
        pTable->count = 0u;
        IslandGenerationState& state = *pState;
        state.pInput = &input;
        state.pTable = pTable;
        state.pLayout = pLayout;

        // 1. box, area, size class, border
        state.islandMin = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        state.islandMax = Vector3{ float( input.width ), float( input.height ), float( input.depth ), 0.0f };
        // areaFactor is 1 for a 128x128 footprint and 4 for 256x256. isLarge holds once the width
        // or depth exceeds 128.
        state.areaFactor = float( input.width ) * float( input.depth ) / 16384.0f;
        state.isLarge = input.width > 128u || input.depth > 128u;
        // Non-dev islands keep a border of 16 in y and z, and the z value also becomes the dungeon
        // border margin.
        state.border = input.isDevIsland ? Vector3{} : Vector3{ 0.0f, 16.0f, 16.0f, 0.0f };
        // Both fallback pad positions stay invalid until a pad is placed there.
        state.landingPads[ 0 ] = InvalidVoxelIndex;
        state.landingPads[ 1 ] = InvalidVoxelIndex;
        state.dungeons.islandLevel = input.islandLevel;
        state.dungeons.borderMargin = state.border.z;
        state.dungeons.failed = false;

        // 2. the island's own portal links; an empty island
        PortalLinkGroup& own = state.ring.groups[ 0 ];
        // Group 0 holds the island's own links and spans every entity index, so any portal can
        // serve it in fixUpPortalsAndLandingPads.
        own.firstEntity = 0u;
        own.endEntity = ~uint64_t( 0u );
        own.linkCount = std::min< uint64_t >( input.portalTargetCount, PortalTargetCapacity );
        std::memcpy( own.links, input.portalTargets, own.linkCount * sizeof( PortalTarget ) );
        state.ring.count = 1u;
        // The output entity list, fluid cells and chunks start empty, so nothing from an earlier
        // run remains.
        input.pEntities->count = 0u;
        if( input.pFluid != nullptr )
        {
            input.pFluid->clearCells();
        }
        input.pChunks->reset();

        // 3. one random state for the whole run
        state.random.initDefault();
        state.random.seed( input.seed );

        // 4. header
        input.pHeader->generationVersion = parseBuildNumber( input.pBuildNumber );
        input.pHeader->seed = input.seed;
        traceInfo( "[worldgeneration] Using seed %u.\n", input.seed );

        // 5. sub-island count and covered area
        const SubIslandConfig config = clampSubIslandConfig( input.subIslandConfig );
        // At least one sub-island is allowed even when the configured maximum is 0.
        const uint32_t countMax = std::max< uint32_t >( config.subIslandCountMax, 1u );
        state.spacing = SubIslandSpacing{ config.subIslandHorizontalSeparationMin,
                                          config.subIslandHorizontalSeparationMax, config.subIslandVerticalVariance };
        // Small islands always get one sub-island and draw nothing. Large ones draw 1..countMax,
        // capped by the table capacity.
        const uint32_t n = state.isLarge ? std::min< uint32_t >( state.random.nextIntInRange( 1u, countMax ),
                                                                 uint32_t( SubIslandTableCapacity ) )
                                         : 1u;
        const float widthDepth = float( input.width ) * float( input.depth );
        // The share of the footprint to cover on large islands: n 1 uses the full coverage
        // percentage, n 4 a factor of 0.5/sqrt(3)+0.25 ≈ 0.539 of it. Small islands cover the
        // whole footprint.
        const float coveredArea = state.isLarge ? ( n < 2u ? 1.0f : 0.5f / std::sqrt( 0.75f * float( n ) ) + 0.25f ) *
                                                      config.subIslandCoveredAreaPercentage * widthDepth
                                                : widthDepth;
        traceInfo( "[worldgeneration] Generating %u (%u-%u) subislands.\n", n, 1u, countMax );

        // 6. requests
        collectRequests( &state, n );

        // 7. layout
        SubIslandLayoutInput layout{};
        layout.pConfig = input.pConfig;
        layout.width = input.width;
        layout.height = input.height;
        layout.depth = input.depth;
        layout.isDevIsland = input.isDevIsland;
        layout.subIslandCount = n;
        layout.coveredArea = coveredArea;
        layout.spacing = state.spacing;
        // Layout draws from the same random stream after the requests are collected. Surface
        // features then consume the requests, with fallback pads disabled when the node says so or
        // no bundle exists.
        layoutSubIslands( pTable, &state.random, layout );
        const float padRadius =
            input.pBundle != nullptr ? input.pBundle->fallbackLandingPadDungeon.maxEntranceRadius : 0.0f;
        placeSurfaceFeatures( pTable, &state.random, &state.requests,
                              input.node.disableFallbackLandingPadPlacement != 0u || input.pBundle == nullptr,
                              padRadius );
        // The loop below reads each next record's borderArea in this sorted order.
        sortWorldGenRecordsBySize( pTable->records, pTable->count );

        // 8. debris
        if( state.isLarge )
        {
            // Debris is added after the sort, so debris records follow every laid-out sub-island
            // in the table.
            addDebris( &state );
        }

        // 9. header theme and the default spawn
        input.pHeader->themeCRC = input.theme.themeCrc;
        // The default spawn sits at a quarter of the width and depth, at the top of the box. A
        // kept landing pad replaces it.
        input.pHeader->playerSpawnPosition =
            Vector3{ float( input.width ) / 4.0f, float( input.height ), float( input.depth ) / 4.0f, 0.0f };

        // 10. terrain per record
        for( uint64_t i = 0u; i < pTable->count; ++i )
        {
            // basementThreshold takes the next record's borderArea only when that record is a
            // sub-island. The last record, and the last one before the debris, get 0.
            state.subIslandIndex = i;
            const bool hasNext = i + 1u < pTable->count && pTable->records[ i + 1u ].isDebris == 0u;
            state.basementThreshold = hasNext ? pTable->records[ i + 1u ].borderArea : 0u;
            // The last argument is true only for the first record in table order.
            generateIslandTerrain( &state, pTable->records[ i ], 1u, i == 0u );
        }

        // 11. fluid marks
        rebuildFluidBox( input );

        // 12. fix-ups
        PortalTarget unlinked{};
        // Portals and pads are fixed up before any removal, since the link groups' entity ranges
        // refer to indices in the uncompacted list.
        const bool linked = fixUpPortalsAndLandingPads( &state, &unlinked );
        removeDroppedEntities( input.pEntities );
        // Validation runs after the first removal and compacts again. Chunks are created last, so
        // dropped entities create none.
        validateGeneratedProps( input );
        createEntityChunks( input );

        // 13. done
        const bool succeeded = linked && !state.dungeons.failed;
        if( succeeded )
        {
            warnWithoutLandingPad( input );
        }
        else
        {
            // Said on every failed run: the caller's last line names the step of the last one.
            char step[ 192 ];
            if( state.dungeons.failed )
            {
                // A missing dungeon name is printed as an empty string.
                formatStringToBuffer( step, sizeof( step ), "the guaranteed dungeon '%s' found no place",
                                      state.dungeons.pFailedDungeon != nullptr ? state.dungeons.pFailedDungeon : "" );
            }
            else
            {
                formatStringToBuffer( step, sizeof( step ),
                                      "no portal was placed for the link to island %u of cluster %u",
                                      uint32_t( unlinked.targetIslandId ), uint32_t( unlinked.targetClusterId ) );
            }
            traceWarning( "[worldgeneration] The run with seed %u failed: %s.\n", input.seed, step );
            // The failed step is copied out only when the caller supplied a buffer with room.
            if( input.pFailedStep != nullptr && input.failedStepCapacity != 0u )
            {
                copyString( input.pFailedStep, input.failedStepCapacity, step );
            }
        }
        // All four run allocations, including the grown request list, are freed on success and on
        // failure alike.
        MemoryAllocator::freeIfSet( input.pAllocator, state.requests.pRequests );
        MemoryAllocator::freeIfSet( input.pAllocator, pLayout );
        MemoryAllocator::freeIfSet( input.pAllocator, pTable );
        MemoryAllocator::freeIfSet( input.pAllocator, pState );
        return succeeded;
    }

    // Runs up to IslandGenerationRunCount whole generations, each with a fresh seed from the
    // callback, and stops at the first success. It sets *pSucceeded and returns the seed of the
    // last run, which on success is the seed that worked.
    uint32_t generateIslandWorldWithRetries( IslandGenerationInput* pInput, uint32_t ( *pNextSeed )( void* ),
                                             void* pSeedContext, bool* pSucceeded )
    {
        bool succeeded = false;
        for( uint32_t run = 0u; run < IslandGenerationRunCount && !succeeded; ++run )
        {
            if( run > 0u )
            {
                traceWarning( "[IslandServer::generateIsland] Regenerating island.\n" );
            }
            pInput->seed = pNextSeed( pSeedContext );
            succeeded = generateIslandWorld( *pInput );
        }
        *pSucceeded = succeeded;
        return pInput->seed;
    }
}  // namespace quor
