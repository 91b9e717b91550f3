/*
 * Drives one island's sends after an update: replicateIsland does nothing without ticks, else runs
 * replicateEntities over the client slots, then the chunk and fluid streams. For each client
 * taking part, replicateEntities sends the world state and, when the client is ready, lets the
 * entity system write packets through an EntityPacketSource. The source holds at most one
 * allocated message at a time, tracked by hasMessage: allocatePacket gets one from ServerMessaging
 * and opens the writer on its payload, sendPacket hands it to the session, discardPacket frees it.
 */
#include "vx_world_sync/sources/global/replication_driver.h"

#include "entity/sources/global/player_count.h"
#include "replication/sources/global/server_entity_system.h"
#include "server_components/sources/global/target_search.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_world_sync/sources/global/world_state.h"
#include "vx_world/sources/global/voxel_index.h"

namespace quor
{
    EntityPacketSource::EntityPacketSource( ServerMessaging* pServerMessaging, uint32_t playerHandle )
        : pMessaging( pServerMessaging ), handle( playerHandle ),
          channel( ProtocolChannel_EntityReplication ), message{}, writer{}, hasMessage( false ), sentPackets( 0u )
    {
    }

    EntityPacketSource::~EntityPacketSource()
    {
        // A packet the writer neither sent nor discarded goes back unsent.
        discardPacket();
    }

    BitWriteStream* EntityPacketSource::allocatePacket()
    {
        // Drops a still-held message first, so allocating twice never leaves one unfreed.
        discardPacket();
        if( !pMessaging->allocateClientMessage( &message, handle, channel ) )
        {
            return nullptr;
        }
        // Set only after the allocation succeeded; on failure nothing is held and the destructor
        // frees nothing.
        hasMessage = true;
        writer.open( message.pPayload, message.payloadCapacity );
        return &writer;
    }

    void EntityPacketSource::discardPacket()
    {
        if( hasMessage )
        {
            pMessaging->freeClientMessage( message );
            hasMessage = false;
        }
    }

    void EntityPacketSource::sendPacket()
    {
        if( !hasMessage )
        {
            return;
        }
        // The written bits are rounded up to whole bytes by sendMessageToClient: 1001 bits go out
        // as 126 bytes.
        pMessaging->sendMessageToClient( &message, handle, channel, writer.bitPosition );
        // The sent message now belongs to the session; clearing the flag keeps a later discard or
        // the destructor from freeing it.
        hasMessage = false;
        ++sentPackets;
    }

    bool takesPartInIslandReplication( const ClientSlot& client, IslandReference island )
    {
        return client.currentIsland == island && client.has( ClientSlotFlags_OnIsland );
    }

    Vector3 getReplicationReferencePosition( PositionProvider* pPositions, uint16_t controlledEntity )
    {
        Vector3 position{};
        Quaternion rotation{};
        if( pPositions == nullptr || !pPositions->getEntityTransform( &position, &rotation, controlledEntity, -1 ) )
        {
            return Vector3{};
        }
        const VoxelIndex index = encodeVoxelMortonIndex( position );
        // Encoding to a Morton index and decoding it back is what snaps the position;
        // InvalidVoxelIndex means it lies outside the voxel space and is kept as it was.
        if( index != InvalidVoxelIndex )
        {
            decodeVoxelMortonIndex( &position, index );
        }
        return position;
    }

    void replicateEntities( IslandReplication* pReplication, ClientSlot* pClients )
    {
        for( uint32_t slot = 0u; slot < MaxPlayerCount; ++slot )
        {
            ClientSlot& client = pClients[ slot ];
            if( !takesPartInIslandReplication( client, pReplication->island ) )
            {
                continue;
            }
            // The low two bits of the handle pick the client record: handle 0x106 uses record 2.
            const uint32_t clientIndex = client.handle & 3u;
            IslandClientRecord* pRecord = &pReplication->pRecords[ clientIndex ];
            if( pReplication->pWorldState != nullptr )
            {
                // The world state goes to every client on the island, ready for replication or
                // not.
                sendWorldState( pReplication->pMessaging, pReplication->pWorldState, client.handle, pRecord );
            }
            ServerEntitySystem* pEntities = pReplication->pEntities;
            if( !client.has( ClientSlotFlags_ReadyForReplication ) || pEntities == nullptr || !pEntities->isCreated() )
            {
                continue;
            }
            const EntityId player = EntityId( clientIndex );
            // The player's own entity has the client index as its id; when the handle is 0 or that
            // entity does not exist, InvalidEntityId is passed instead.
            const EntityId controlled =
                client.handle != 0u && pEntities->getEntitySystem().entityExists( player ) ? player : InvalidEntityId;
            const Vector3 reference = getReplicationReferencePosition( pReplication->pPositions, controlled );
            // One source per client per call, so its sent-packet count covers only this update.
            EntityPacketSource source( pReplication->pMessaging, client.handle );
            pEntities->createNetworkStream( &source, pReplication->tick, clientIndex, EntityMinimumResendAge,
                                            pRecord->lastClientStateTick, reference, pReplication->instanceNr );
        }
    }

    void replicateIsland( IslandReplication* pReplication, ClientSlot* pClients, uint32_t ticks )
    {
        if( ticks == 0u )
        {
            return;
        }
        replicateEntities( pReplication, pClients );
        if( pReplication->pStreams != nullptr )
        {
            pReplication->pStreams->replicateChunkUpdates( pClients );
            pReplication->pStreams->replicateFluids( pClients );
        }
    }
}  // namespace quor
