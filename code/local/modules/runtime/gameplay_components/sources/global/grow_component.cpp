/*
 * Moves plants through their stage templates. A plant ages while enough of its photosynthetic
 * blocks are lit by the sun or moon and its next stage fits where it stands. It gathers rot while
 * standing in fluid, or when the island's theme does not grow its next stage. It is replaced by
 * its next stage once ripe, or by its rotten stage once rotten. Growth and rot are applied in
 * steps, collected from the tick's dt until GrowUpdateStep is reached. In one call only the plant
 * whose index in the range equals the shared cursor may be replaced. The cursor then moves to the
 * next ripe or rotten index, wrapping to the first, so replacements take turns across ticks. The
 * two timers are saved by name and kept only when finite and not negative on load.
 */
#include "gameplay_components/sources/global/grow_component.h"

#include "base/sources/global/random.h"
#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/entity_template.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "gameplay_components/sources/global/sun_direction.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/vector3_ops.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Save keys for slotAge and rotTime; loadGrowComponent reads the same names.
        constexpr const char* GrowTimeName = "growTime";
        constexpr const char* RotTimeName = "rotTime";
        constexpr const char* GrowSourceName = "ServerGrowComponent";
        // Fluid levels run up to 127, so a full cell reads as cover 1.0.
        constexpr float FullFluidLevel = 127.0f;
        // Cells with this bit set give no cover at all.
        constexpr uint8_t BlockedFluidCell = 0x80u;

        ServerGrowComponent* asGrow( ComponentHeader* pInstance )
        {
            return reinterpret_cast< ServerGrowComponent* >( pInstance );
        }

        float getGrowTime( const ServerGrowComponent* pGrow )
        {
            // Without configuration the grow time is 120.
            return pGrow->pInitData != nullptr ? pGrow->pInitData->growTime : 120.0f;
        }

        uint32_t drawTemplate( const ds::DynamicArray< uint32_t >& templates, MersenneTwister* pRandom )
        {
            // No templates gives 0, which the growth and rot paths treat as no stage to move to.
            if( templates.count == 0u || templates.pData == nullptr )
            {
                return 0u;
            }
            const uint32_t last = uint32_t( templates.count - 1u );
            // Without a generator the first template is drawn. The index is clamped to the last
            // entry whatever the generator returns.
            const uint32_t index = pRandom != nullptr ? pRandom->nextIntInRange( 0u, last ) : 0u;
            return templates.pData[ index <= last ? index : last ];
        }

        Matrix33 makePlantRotation( const Quaternion& orientation )
        {
            Matrix33 rotation{};
            computeRotationRows( rotation.rows, orientation );
            return rotation;
        }

        Vector3 scaleVector( const Vector3& v, float factor )
        {
            return Vector3{ v.x * factor, v.y * factor, v.z * factor, 0.0f };
        }

        Vector3 turnOffset( const Matrix33& rotation, const Vector3& offset )
        {
            Vector3 turned{};
            transformDirection( turned, rotation, offset );
            return turned;
        }

        bool isThemeProp( const GrowServices& services, uint32_t templateCrc )
        {
            // Linear search of the island's theme prop templates; a count of 0 makes no template a
            // theme prop.
            for( uint32_t index = 0u; index < services.themePropTemplateCount; ++index )
            {
                if( services.pThemePropTemplates[ index ] == templateCrc )
                {
                    return true;
                }
            }
            return false;
        }

        // The blocking configuration of a stage template: its first shape and the flags it is placed with.
        const WorldBlockingCommonInitData* findStageBlocking( const ComponentUpdateContext& context, uint32_t templateCrc )
        {
            // Template 0 means no stage.
            if( templateCrc == 0u || context.pEntitySystem == nullptr )
            {
                return nullptr;
            }
            const EntityTemplate* pTemplate = context.pEntitySystem->getTemplateData( templateCrc );
            const ComponentDeclaration* pDeclaration =
                EntityTemplate::findComponent( pTemplate, WorldBlockingComponent::TypeCrc );
            if( pDeclaration == nullptr || pDeclaration->pInitData == nullptr )
            {
                return nullptr;
            }
            const WorldBlockingCommonInitData& data =
                static_cast< const WorldBlockingInitData* >( pDeclaration->pInitData )->commonInitData;
            // Only data with at least one blocking config is returned, so callers may read
            // blockingConfigs.pData[0].
            return data.blockingConfigs.count > 0u && data.blockingConfigs.pData != nullptr ? &data : nullptr;
        }

        // The plant's active shape, or none.
        const BlockingConfig* getActiveConfig( const WorldBlockingComponentState* pBlocking )
        {
            if( pBlocking == nullptr || pBlocking->pInitData == nullptr )
            {
                return nullptr;
            }
            const ds::DynamicArray< BlockingConfig >& configs = pBlocking->pInitData->commonInitData.blockingConfigs;
            const uint32_t index = pBlocking->activeBlockingConfigIndex;
            // The index is checked against the config count; NoBlockingConfig or an index out of
            // range gives none.
            return index != NoBlockingConfig && index < configs.count && configs.pData != nullptr ? &configs.pData[ index ]
                                                                                               : nullptr;
        }

        // The stage's first shape would stand on voxels that are neither empty nor the plant's own.
        bool isStageBlocked( const BlockingConfig& stage, const BlockingConfig& current, const Vector3& position,
                             const Quaternion& orientation, const ChunkHandler* pChunks )
        {
            // Without chunk data the stage counts as blocked, so no stage is placed.
            return pChunks == nullptr || testFootprintAgainstGrid( stage, current, position, orientation, pChunks );
        }

        bool isLit( const GrowServices& services, const Vector3& point, const Vector3& light )
        {
            // One hit is enough, because the ray stops at the first solid or colliding voxel.
            constexpr uint64_t HitCapacity = 1u;
            VoxelHit hits[ HitCapacity ];
            VoxelHitList list{ hits, 0u, HitCapacity };
            Segment segment{};
            // The ray runs between the point moved GrowLightRayStart and the point moved
            // GrowLightRayEnd along the light direction. Any hit between them shades the point.
            segment.start = add( point, scaleVector( light, GrowLightRayStart ) );
            segment.end = add( point, scaleVector( light, GrowLightRayEnd ) );
            VoxelSegmentClasses classes{};
            classes.solid = true;
            classes.collision = true;
            classes.stopAtFirstHit = true;
            return !VoxelWorld::intersectSegment( services.pChunks, &list, &segment, classes );
        }

        // The best mean growth speed of the soil under the plant's attach lists (1.0 when the plant ignores its
        // soil or the island has no block types).
        float computeSoilFactor( const WorldBlockingCommonInitData& plant, const ServerGrowComponent* pGrow,
                                 const BlockingConfig& active, const Vector3& position, const Matrix33& rotation,
                                 const GrowServices& services )
        {
            if( pGrow->pInitData == nullptr || !pGrow->pInitData->applyAttachmentBlockGrowSpeedModifier ||
                services.pBlockTypes == nullptr )
            {
                return 1.0f;
            }
            // List 0 is sampled upwards, list 1 along the plant's turned forward axis and list 2
            // downwards, each half a voxel from its turned offset.
            const Vector3 directions[ 3 ] = { Vector3{ 0.0f, 1.0f, 0.0f, 0.0f },
                                              turnOffset( rotation, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f } ),
                                              Vector3{ 0.0f, -1.0f, 0.0f, 0.0f } };
            // A list counts only when the plant's flag bit for its index is set and the list has
            // offsets. If none counts, the factor stays 0, which stops growth. Example: two lists
            // with means 0.5 and 0.8 give 0.8.
            float best = 0.0f;
            for( uint32_t list = 0u; list < 3u; ++list )
            {
                const ds::DynamicArray< Vector3 >& offsets = active.attachBlocks[ list ].blocks;
                if( ( plant.flags & ( 1u << list ) ) == 0u || offsets.count == 0u || offsets.pData == nullptr )
                {
                    continue;
                }
                float sum = 0.0f;
                for( uint64_t index = 0u; index < offsets.count; ++index )
                {
                    const Vector3 point =
                        add( add( position, turnOffset( rotation, offsets.pData[ index ] ) ), scaleVector( directions[ list ], 0.5f ) );
                    // Without chunks every sample reads voxel type 0.
                    const uint8_t voxel = services.pChunks != nullptr ? services.pChunks->getVoxel(
                                                                            encodeVoxelMortonIndex( point ) )
                                                                      : 0u;
                    sum += services.pBlockTypes->types[ voxel ].growSpeedModifier;
                }
                const float mean = sum / float( offsets.count );
                best = mean > best ? mean : best;
            }
            return best;
        }

        float readFluidCover( VoxelFluid* pFluid, const Vector3& point )
        {
            // A point that is not finite, or lies outside 0 to 65536 on any axis, or outside the
            // fluid grid, has no cover.
            if( pFluid == nullptr || !std::isfinite( point.x ) || !std::isfinite( point.y ) ||
                !std::isfinite( point.z ) || point.x < 0.0f || point.y < 0.0f || point.z < 0.0f ||
                point.x >= 65536.0f || point.y >= 65536.0f || point.z >= 65536.0f )
            {
                return 0.0f;
            }
            const uint32_t x = uint32_t( std::floor( point.x ) );
            const uint32_t y = uint32_t( std::floor( point.y ) );
            const uint32_t z = uint32_t( std::floor( point.z ) );
            if( !pFluid->contains( x, y, z ) )
            {
                return 0.0f;
            }
            const uint8_t cell = *pFluid->getCell( x, y, z );
            // A level of 64 gives about 0.5; 127 gives 1.0.
            return ( cell & BlockedFluidCell ) != 0u ? 0.0f : float( cell ) / FullFluidLevel;
        }

        void postDirty( const ComponentUpdateContext& context, EntityId entity )
        {
            if( context.pEventSystem != nullptr )
            {
                MarkAsDirtyForSaveEventData dirty{};
                dirty.entityId = entity;
                context.pEventSystem->postEventData( dirty, GrowSourceName );
            }
        }

        // The factors' view of a live plant: its blocking component from the island's list.
        GrowPlantView viewPlant( ServerGrowComponent* pGrow, const ComponentUpdateContext& context )
        {
            // The blocking component may be missing. The factors then return 0 and
            // replaceWithNextStage refuses, so nothing changes.
            return GrowPlantView{ pGrow, findWorldBlockingComponent( context.blocking, pGrow->header.entityId ) };
        }

        bool isSomeoneNear( const GrowServices& services, const Vector3& position )
        {
            if( services.pPositions == nullptr )
            {
                return false;
            }
            // The player range is passed squared and the enemy range as is. Either kind of
            // presence keeps a ripe plant from being replaced.
            return services.pPositions->isPlayerInRange( position, services.playerRange * services.playerRange ) ||
                   services.pPositions->isEnemyInRange( position, GrowEnemyRange );
        }

        void markEligible( uint32_t index, uint32_t cursor, uint32_t* pFirst, uint32_t* pNext )
        {
            // pFirst ends as the lowest eligible index, and pNext as the lowest eligible index
            // above the cursor (any index when there is no cursor). Example: eligible 2 and 5 with
            // cursor 2 give next 5. With cursor 5, next stays none and the caller falls back to 2.
            if( *pFirst == GrowCursorNone )
            {
                *pFirst = index;
            }
            if( *pNext == GrowCursorNone && ( cursor == GrowCursorNone || index > cursor ) )
            {
                *pNext = index;
            }
        }
    }  // namespace

    int32_t createGrowComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        // Timers start at 0; the stage templates and the random offset are set at initialize.
        ServerGrowComponent* pGrow = asGrow( pInstance );
        pGrow->pInitData = static_cast< const ServerGrowComponent::InitData* >( pInitData );
        pGrow->slotAge = 0.0f;
        pGrow->rotTime = 0.0f;
        pGrow->nextStateTemplate = 0u;
        pGrow->rottenStateTemplate = 0u;
        pGrow->randomOffset = 0.0f;
        pGrow->stepAccumulator = 0.0f;
        return 0;
    }

    int32_t initializeGrowComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerGrowComponent* pGrow = asGrow( pInstance );
        const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        MersenneTwister* pRandom = pIsland != nullptr ? pIsland->pRandom : nullptr;
        // The offset, within plus or minus GrowRandomOffsetRange, shifts this plant's ripe point:
        // it ripens when slotAge plus the offset reaches the grow time.
        pGrow->randomOffset =
            pRandom != nullptr ? pRandom->nextFloatInRange( -GrowRandomOffsetRange, GrowRandomOffsetRange ) : 0.0f;
        if( pGrow->pInitData != nullptr )
        {
            // The next and rotten stages are drawn once here; saveGrowComponent does not save
            // them.
            pGrow->nextStateTemplate = drawTemplate( pGrow->pInitData->nextGrowStateTemplates, pRandom );
            pGrow->rottenStateTemplate = drawTemplate( pGrow->pInitData->rottenStateTemplates, pRandom );
        }
        // Content or a spawn may hand over any float; the timers stay finite and not negative.
        if( !std::isfinite( pGrow->slotAge ) || pGrow->slotAge < 0.0f )
        {
            pGrow->slotAge = 0.0f;
        }
        return 0;
    }

    void saveGrowComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        const ServerGrowComponent* pGrow = asGrow( pInstance );
        // Only the two timers are saved; the random offset, the step accumulator and the stage
        // templates are not.
        pStream->writeFloat( GrowTimeName, pGrow->slotAge );
        pStream->writeFloat( RotTimeName, pGrow->rotTime );
    }

    void loadGrowComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*, uint32_t )
    {
        ServerGrowComponent* pGrow = asGrow( pInstance );
        float value = 0.0f;
        // A missing, non-finite or negative value leaves the current timer unchanged.
        if( pStream->readFloat( &value, GrowTimeName ) && std::isfinite( value ) && value >= 0.0f )
        {
            pGrow->slotAge = value;
        }
        if( pStream->readFloat( &value, RotTimeName ) && std::isfinite( value ) && value >= 0.0f )
        {
            pGrow->rotTime = value;
        }
    }

    float computeGrowthFactor( const GrowPlantView& plant, const ComponentUpdateContext& context,
                               const GrowServices& services )
    {
        const ServerGrowComponent* pGrow = plant.pGrow;
        const ServerGrowComponent::InitData* pInit = pGrow->pInitData;
        // No growth without configuration or a next stage, or while any rot is gathered. Unless
        // the plant may grow everywhere, there is also none when the next stage is not a theme
        // prop.
        if( pInit == nullptr || pGrow->nextStateTemplate == 0u || pGrow->rotTime != 0.0f ||
            ( !pInit->canGrowEverywhere && !isThemeProp( services, pGrow->nextStateTemplate ) ) )
        {
            return 0.0f;
        }
        const WorldBlockingCommonInitData* pStage = findStageBlocking( context, pGrow->nextStateTemplate );
        const BlockingConfig* pActive = getActiveConfig( plant.pBlocking );
        if( pStage == nullptr || pActive == nullptr )
        {
            return 0.0f;
        }
        const Vector3& position = plant.pBlocking->position;
        const Quaternion& orientation = plant.pBlocking->orientation;
        // findStageBlocking returned only data with a first config.
        const BlockingConfig& stage = pStage->blockingConfigs.pData[ 0 ];
        // A stage flagged PlaceableOnDirtOnly stands only on the dirt types.
        const bool dirtOnly = hasWorldBlockingFlag( pStage->flags, WorldBlockingFlags_PlaceableOnDirtOnly );
        // The next stage must fit its attach shape at the plant's place, and its footprint must
        // not hit voxels that are neither empty nor the plant's own.
        if( services.pChunks == nullptr ||
            !testPropShapeLists( stage.attachBlocks, dirtOnly, services.pChunks, position, orientation ) ||
            isStageBlocked( stage, *pActive, position, orientation, services.pChunks ) )
        {
            return 0.0f;
        }
        const bool night = context.pDayTime != nullptr && context.pDayTime->isNight;
        // At night the plant must accept moon light, by day sun light.
        const uint8_t light = night ? ServerGrowComponent::Moon : ServerGrowComponent::Sun;
        const uint64_t sampleCount = pActive->photosyntheticBlocks.count;
        if( ( pInit->growLightTypes & light ) == 0u || sampleCount == 0u || pActive->photosyntheticBlocks.pData == nullptr )
        {
            return 0.0f;
        }
        const float phase = context.pDayTime != nullptr ? context.pDayTime->phase : 0.0f;
        const Vector3 lightDirection = computeSunDirection( phase, services.sunAngle );
        const Matrix33 rotation = makePlantRotation( orientation );
        uint64_t lit = 0u;
        for( uint64_t index = 0u; index < sampleCount; ++index )
        {
            // Each photosynthetic offset is turned with the plant and lifted half a voxel before
            // the ray test.
            const Vector3 point = add( add( position, turnOffset( rotation, pActive->photosyntheticBlocks.pData[ index ] ) ),
                                       Vector3{ 0.0f, 0.5f, 0.0f, 0.0f } );
            lit += isLit( services, point, lightDirection ) ? 1u : 0u;
        }
        const float soil =
            computeSoilFactor( plant.pBlocking->pInitData->commonInitData, pGrow, *pActive, position, rotation, services );
        const float fraction = float( lit ) / float( sampleCount );
        // Example: 3 of 4 samples lit gives 0.75. Below GrowLowLight there is no growth, above
        // GrowFullLight the soil factor alone applies, and between them the result is 0.75 times
        // the soil factor.
        if( fraction < GrowLowLight )
        {
            return 0.0f;
        }
        return fraction > GrowFullLight ? soil : fraction * soil;
    }

    float computeRotFactor( const GrowPlantView& plant, const ComponentUpdateContext& context,
                            const GrowServices& services )
    {
        const ServerGrowComponent* pGrow = plant.pGrow;
        // Rot needs a rotten stage whose first shape fits where the plant stands.
        const WorldBlockingCommonInitData* pStage = findStageBlocking( context, pGrow->rottenStateTemplate );
        const BlockingConfig* pActive = getActiveConfig( plant.pBlocking );
        if( pStage == nullptr || pActive == nullptr )
        {
            return 0.0f;
        }
        const Vector3& position = plant.pBlocking->position;
        const Quaternion& orientation = plant.pBlocking->orientation;
        if( isStageBlocked( pStage->blockingConfigs.pData[ 0 ], *pActive, position, orientation, services.pChunks ) )
        {
            return 0.0f;
        }
        // A plant whose next stage the island's theme does not grow rots away, wherever it may grow.
        if( !isThemeProp( services, pGrow->nextStateTemplate ) )
        {
            return 1.0f;
        }
        // A theme plant rots only from fluid, so without fluid check offsets it does not rot.
        const ds::DynamicArray< Vector3 >& checks = pActive->fluidCheckBlocks;
        if( checks.count == 0u || checks.pData == nullptr )
        {
            return 0.0f;
        }
        const Matrix33 rotation = makePlantRotation( orientation );
        float sum = 0.0f;
        for( uint64_t index = 0u; index < checks.count; ++index )
        {
            const Vector3 point =
                add( add( position, turnOffset( rotation, checks.pData[ index ] ) ), Vector3{ 0.0f, 0.5f, 0.0f, 0.0f } );
            sum += readFluidCover( services.pFluid, point );
        }
        const float mean = sum / float( checks.count );
        // The mean cover is rescaled so that the threshold maps to 0 and full cover to 1; a mean
        // below the threshold gives no rot.
        return mean < GrowFluidThreshold ? 0.0f : ( mean - GrowFluidThreshold ) / ( 1.0f - GrowFluidThreshold );
    }

    bool replaceWithNextStage( const GrowPlantView& plant, const ComponentUpdateContext& context, uint32_t templateCrc )
    {
        const ServerGrowComponent* pGrow = plant.pGrow;
        // An unknown template, a missing plant shape or a missing system leaves the plant as it
        // is.
        if( templateCrc == 0u || context.pEventSystem == nullptr || context.pEntitySystem == nullptr ||
            context.pEntitySystem->getTemplateData( templateCrc ) == nullptr || plant.pBlocking == nullptr )
        {
            return false;
        }
        DestroyEventData destroy{};
        destroy.entityId = pGrow->header.entityId;
        destroy.dropLoot = false;
        // The destroy is posted first; if it is refused, no spawn follows.
        if( !context.pEventSystem->postEventData( destroy, GrowSourceName ) )
        {
            return false;
        }
        SpawnEventData spawn{};
        spawn.entityTemplate = templateCrc;
        spawn.position = plant.pBlocking->position;
        spawn.orientation = plant.pBlocking->orientation;
        spawn.spawner = InvalidEntityId;
        spawn.target = InvalidEntityId;
        spawn.affiliation = 0xffffffffu;  // Affiliation_Invalid
        spawn.clusterId = 0xffu;
        spawn.islandId = 0xffu;
        // The new stage starts with the time the plant ran past its ripe point. For example, grow
        // time 120, slotAge 118 and offset 5 give age 3.
        spawn.age = pGrow->slotAge + pGrow->randomOffset - getGrowTime( pGrow );
        spawn.projectileSpeed = 0.0f;
        // The plant is gone either way; a full spawn box loses the stage, as any dropped spawn.
        return context.pEventSystem->postEventData( spawn, GrowSourceName );
    }

    void updateGrowComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        const GrowServices* pServices = context.pGrow;
        // When the update is skipped, the cursor keeps its value.
        if( pServices == nullptr || pServices->pCursor == nullptr ||
            ( context.gameplaySettings & SessionGameplaySettingsMask_DisableGrowing ) != 0u || range.pFirstChunk == nullptr )
        {
            return;
        }
        const GrowServices& services = *pServices;
        const uint32_t cursor = *services.pCursor;
        uint32_t firstEligible = GrowCursorNone;
        uint32_t nextEligible = GrowCursorNone;
        // The cursor is an index in this range's iteration order, not an entity id.
        uint32_t index = 0u;
        for( ServerGrowComponent* pGrow : range.as< ServerGrowComponent >() )
        {
            const uint32_t current = index++;
            const bool atCursor = current == cursor;
            const EntityId entity = pGrow->header.entityId;
            // A rotten plant at the cursor is replaced by its rotten stage when the rot factor
            // there is above 0, and does nothing else this tick. A rotten plant elsewhere is
            // marked eligible and goes on through the checks below.
            if( pGrow->rotTime >= GrowRotLimit )
            {
                if( atCursor )
                {
                    const GrowPlantView plant = viewPlant( pGrow, context );
                    if( computeRotFactor( plant, context, services ) > 0.0f )
                    {
                        replaceWithNextStage( plant, context, pGrow->rottenStateTemplate );
                    }
                    continue;
                }
                markEligible( current, cursor, &firstEligible, &nextEligible );
            }
            const float growTime = getGrowTime( pGrow );
            // Ripe plants take turns like rotten ones, but only when nobody is near. A ripe plant
            // at the cursor with someone near is marked eligible instead.
            if( pGrow->slotAge + pGrow->randomOffset >= growTime )
            {
                // A live component's entity exists; its place is its blocking shape's.
                const GrowPlantView plant = viewPlant( pGrow, context );
                const Vector3* pPosition = plant.pBlocking != nullptr ? &plant.pBlocking->position : nullptr;
                if( atCursor && pPosition != nullptr && !isSomeoneNear( services, *pPosition ) )
                {
                    if( computeGrowthFactor( plant, context, services ) > 0.0f )
                    {
                        replaceWithNextStage( plant, context, pGrow->nextStateTemplate );
                    }
                    continue;
                }
                markEligible( current, cursor, &firstEligible, &nextEligible );
            }
            pGrow->stepAccumulator += context.dt;
            // dt is collected until a full step is reached; the negated test also keeps waiting
            // when the sum is NaN.
            if( !( pGrow->stepAccumulator >= GrowUpdateStep ) )
            {
                continue;
            }
            const float collected = pGrow->stepAccumulator;
            const GrowPlantView plant = viewPlant( pGrow, context );
            // Rot stops gathering at GrowRotLimit. Without a rot factor it decays by the collected
            // time, floored at 0: rotTime 3 with 1 collected becomes 2, and rotTime 0.5 becomes 0.
            if( pGrow->rotTime < GrowRotLimit )
            {
                const float rot = computeRotFactor( plant, context, services );
                if( rot > 0.0f )
                {
                    pGrow->rotTime += collected * rot;
                    postDirty( context, entity );
                }
                else
                {
                    pGrow->rotTime = pGrow->rotTime > collected ? pGrow->rotTime - collected : 0.0f;
                }
            }
            // Growth stops at the ripe point. Any rot above 0 makes computeGrowthFactor return 0,
            // so rot must first decay to 0.
            if( pGrow->slotAge + pGrow->randomOffset < growTime )
            {
                const float growth = computeGrowthFactor( plant, context, services );
                if( growth > 0.0f )
                {
                    pGrow->slotAge += growth * collected;
                    postDirty( context, entity );
                }
            }
            // The whole collected time is used up, even when neither factor applied.
            pGrow->stepAccumulator = 0.0f;
        }
        *services.pCursor = nextEligible != GrowCursorNone ? nextEligible : firstEligible;
    }
}  // namespace quor
