/*
 * Decides, tick by tick, whether an entity has been seen by a player, and keeps that for good once
 * it has. updateDiscoverComponents gathers the players' positions once per tick and hands them to
 * updateDiscover for each component in the range. updateDiscover tests lines of sight from each
 * nearby player's eye to the points from computeDiscoverSamplePoints, with isViewFree ignoring the
 * entity's own marker voxels. The one flag, socketIsDiscovered[0], is set by create for
 * autodiscovered entities, restored by load, written by save and set by the update, which then
 * posts a save-dirty event and a gameplay event.
 */
#include "gameplay_components/sources/global/discover_component.h"

#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/player_count.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/voxel_queries.h"

namespace quor
{
    namespace
    {
        constexpr const char* DiscoverSourceName = "DiscoverComponent";
        constexpr const char* DiscoverSaveName = "DISC";
        constexpr uint64_t ViewHitCapacity = 15u;
        // The view starts this far above the player's position.
        constexpr float EyeHeight = 1.5f;

        bool isAutodiscovered( const DiscoverComponent* pComponent )
        {
            // Without init data the entity is not autodiscovered.
            return pComponent->pInitData != nullptr && pComponent->pInitData->autodiscover;
        }

        bool isMarker( const VoxelIndex* pMarkers, uint64_t markerCount, VoxelIndex index )
        {
            for( uint64_t m = 0u; m < markerCount; ++m )
            {
                if( pMarkers[ m ] == index )
                {
                    return true;
                }
            }
            return false;
        }

        // Free when the segment meets no solid or collision voxel, or only the entity's own marker voxels.
        bool isViewFree( const ChunkHandler* pChunks, const Vector3& eye, const Vector3& point, const VoxelIndex* pMarkers,
                         uint64_t markerCount )
        {
            VoxelHit hits[ ViewHitCapacity ];
            VoxelHitList list{ hits, 0u, ViewHitCapacity };
            Segment segment{ eye, point };
            // A false answer means the segment met nothing of the tested classes, so the view is
            // free.
            if( !VoxelWorld::intersectSegment( pChunks, &list, &segment,
                                               VoxelSegmentClasses{ true, true, false, false, false, false } ) )
            {
                return true;
            }
            // Every hit has to be one of the entity's own markers; a single other voxel blocks
            // this view.
            for( uint64_t h = 0u; h < list.count; ++h )
            {
                if( !isMarker( pMarkers, markerCount, hits[ h ].index ) )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace

    int32_t createDiscoverComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        DiscoverComponent* pComponent = reinterpret_cast< DiscoverComponent* >( pInstance );
        pComponent->pInitData = static_cast< const DiscoverComponent::InitData* >( pInitData );
        // Autodiscovered entities start discovered; the others start at 0, which load may
        // overwrite.
        pComponent->socketIsDiscovered[ 0 ] = isAutodiscovered( pComponent ) ? 1u : 0u;
        return 0;
    }

    void saveDiscoverComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* )
    {
        const DiscoverComponent* pComponent = reinterpret_cast< const DiscoverComponent* >( pInstance );
        // The flag is written even for autodiscovered entities; load never reads it back for them.
        pStream->writeUInt8( DiscoverSaveName, pComponent->socketIsDiscovered[ 0 ] );
    }

    void loadDiscoverComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext*, uint32_t phase )
    {
        DiscoverComponent* pComponent = reinterpret_cast< DiscoverComponent* >( pInstance );
        // Only phase 0 reads, and autodiscovered entities keep the 1 from create, so a stored 0
        // can never clear it.
        if( phase != 0u || isAutodiscovered( pComponent ) )
        {
            return;
        }
        uint8_t discovered = 0u;
        // On a failed read the flag keeps its value from create; any nonzero stored byte becomes
        // 1.
        if( pStream->readUInt8( &discovered, DiscoverSaveName ) )
        {
            pComponent->socketIsDiscovered[ 0 ] = discovered != 0u ? 1u : 0u;
        }
    }

    uint32_t computeDiscoverSamplePoints( const Vector3& boxMin, const Vector3& boxMax, Vector3 points[ 27 ] )
    {
        // Example: a box from 0 to 5 on x shrinks to 0.5..4.5, extent 4, so x takes 2.5, 0.5 and
        // 4.5; from 0 to 2 on y it shrinks to 0.5..1.5, extent 1, so y takes only 1.0.
        const float low[ 3 ] = { boxMin.x + 0.5f, boxMin.y + 0.5f, boxMin.z + 0.5f };
        const float high[ 3 ] = { boxMax.x - 0.5f, boxMax.y - 0.5f, boxMax.z - 0.5f };
        float values[ 3 ][ 3 ];
        uint32_t counts[ 3 ];
        for( uint32_t axis = 0u; axis < 3u; ++axis )
        {
            values[ axis ][ 0 ] = 0.5f * ( low[ axis ] + high[ axis ] );
            counts[ axis ] = 1u;
            if( high[ axis ] - low[ axis ] >= 3.0f )
            {
                values[ axis ][ 1 ] = low[ axis ];
                values[ axis ][ 2 ] = high[ axis ];
                counts[ axis ] = 3u;
            }
        }
        // The point count is the product of the axis counts (1, 3, 9 or 27), and the first point
        // is always the centre, since index 0 on every axis holds it.
        uint32_t count = 0u;
        for( uint32_t x = 0u; x < counts[ 0 ]; ++x )
        {
            for( uint32_t y = 0u; y < counts[ 1 ]; ++y )
            {
                for( uint32_t z = 0u; z < counts[ 2 ]; ++z )
                {
                    points[ count++ ] = Vector3{ values[ 0 ][ x ], values[ 1 ][ y ], values[ 2 ][ z ], 0.0f };
                }
            }
        }
        return count;
    }

    void updateDiscover( DiscoverComponent* pComponent, const ComponentUpdateContext& context, const Vector3* pPlayers,
                         uint32_t playerCount )
    {
        const ChunkHandler* pChunks = context.pBlockingIsland != nullptr ? context.pBlockingIsland->getChunks() : nullptr;
        const Vector3* pPosition = static_cast< const Vector3* >( pComponent->connectorPosition.get() );
        // An entity already discovered is skipped, so discovery is never undone and its events are
        // posted only once.
        if( pComponent->socketIsDiscovered[ 0 ] != 0u || pPosition == nullptr || pChunks == nullptr )
        {
            return;
        }
        const EntityId entity = pComponent->header.entityId;
        Vector3 points[ 27 ];
        uint32_t pointCount = 1u;
        EntityBoundingBox box{};
        // When the box cannot be had, the single point is the position itself.
        if( context.pPositions != nullptr && context.pPositions->getEntityBoundingBox( &box, entity ) )
        {
            pointCount = computeDiscoverSamplePoints( box.min, box.max, points );
        }
        else
        {
            // No box: the entity's position (the island knows no height of entities without one).
            points[ 0 ] = *pPosition;
        }
        VoxelIndex markers[ EntityMarkerBlockCapacity ];
        // The entity's marker voxels are collected so that its own collision voxels do not hide
        // it.
        const uint64_t markerCount =
            collectEntityMarkerBlockIndices( context.blocking, entity, markers, EntityMarkerBlockCapacity );
        bool discovered = false;
        for( uint32_t p = 0u; p < playerCount && !discovered; ++p )
        {
            const float dx = pPlayers[ p ].x - pPosition->x;
            const float dy = pPlayers[ p ].y - pPosition->y;
            const float dz = pPlayers[ p ].z - pPosition->z;
            // Distance is taken from the entity's position, squared to spare the root: a player 10
            // away on x and 12 on z gives 244, above 225, and is skipped.
            if( dx * dx + dy * dy + dz * dz > DiscoverSquaredDistance )
            {
                continue;
            }
            const Vector3 eye{ pPlayers[ p ].x, pPlayers[ p ].y + EyeHeight, pPlayers[ p ].z, 0.0f };
            // Checking stops at the first free view, for this player and for all the players
            // after.
            for( uint32_t s = 0u; s < pointCount && !discovered; ++s )
            {
                discovered = isViewFree( pChunks, eye, points[ s ], markers, markerCount );
            }
        }
        if( !discovered )
        {
            return;
        }
        // The flag is set before the event system is checked, so without one the entity still
        // counts as discovered but is neither marked for saving nor announced.
        pComponent->socketIsDiscovered[ 0 ] = 1u;
        if( context.pEventSystem == nullptr )
        {
            return;
        }
        // Marks the entity for saving so the new flag reaches the save data.
        MarkAsDirtyForSaveEventData dirty{};
        dirty.entityId = entity;
        (void)context.pEventSystem->postEventData( dirty, DiscoverSourceName );
        GameplayEventData event{};
        event.type = DiscoveredGameplayEvent;
        event.zOrder = 0xffffffffu;
        event.sourceEntityTemplateCRC =
            context.pEntitySystem != nullptr ? context.pEntitySystem->getEntityTemplateCrc( entity ) : 0u;
        event.targetEntityTemplateCRC = 0u;
        event.sourceEntityId = entity;
        event.targetEntityId = InvalidEntityId;
        event.voxelType = 0u;
        (void)context.pEventSystem->postEventData( event, DiscoverSourceName );
    }

    void updateDiscoverComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        const ChunkHandler* pChunks = context.pBlockingIsland != nullptr ? context.pBlockingIsland->getChunks() : nullptr;
        // Without an entity system or chunks no component is updated this tick.
        if( context.pEntitySystem == nullptr || pChunks == nullptr )
        {
            return;
        }
        Vector3 players[ MaxPlayerCount ];
        uint32_t playerCount = 0u;
        for( const ServerPlayerControlComponent* pPlayer :
             context.pEntitySystem->getConstComponentRange< ServerPlayerControlComponent >() )
        {
            const Vector3* pPosition = static_cast< const Vector3* >( pPlayer->connectorPosition.get() );
            // Players without a position are left out, and at most MaxPlayerCount are gathered.
            if( pPosition != nullptr && playerCount < MaxPlayerCount )
            {
                players[ playerCount++ ] = *pPosition;
            }
        }
        // With no players nothing can be discovered, so the components are not visited.
        if( playerCount == 0u )
        {
            return;
        }
        for( DiscoverComponent* pComponent : range.as< DiscoverComponent >() )
        {
            updateDiscover( pComponent, context, players, playerCount );
        }
    }
}  // namespace quor
