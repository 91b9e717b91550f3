/*
 * Holds the server's per-player client slots and builds the player table sent to clients.
 * construct and init both leave every slot free, and init also runs resetClientSlot, which
 * releases quest buffers through the allocator. findPlayer accepts a handle only while the slot's
 * holder has that exact handle. The counters and recordSyncData only read the slots;
 * recordSyncData rewrites the whole table and its CRC-32 on every call.
 */
#include "vx_server/sources/global/server_clients.h"

#include "entity/sources/global/player_count.h"
#include "vx_island/sources/global/server_settings.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"

#include <cstring>

namespace quor
{
    void ServerClients::construct()
    {
        memset( static_cast< void* >( slots ), 0, sizeof( slots ) );
        for( ClientSlot& slot : slots )
        {
            slot.rightsGroup = UserGroup_None;
            slot.currentIsland = slot.targetIsland = slot.lastAbroadIsland = InvalidIslandReference;
        }
        memset( static_cast< void* >( syncData ), 0, sizeof( syncData ) );
        syncDataHash = 0u;
    }

    void ServerClients::init( MemoryAllocator* pAllocator )
    {
        for( ClientSlot& slot : slots )
        {
            // Zeroed first, so resetClientSlot's freeIfSet finds null quest pointers and frees
            // nothing.
            memset( static_cast< void* >( &slot ), 0, sizeof( slot ) );
            resetClientSlot( &slot, pAllocator );
        }
    }

    ClientSlot* ServerClients::findPlayer( uint32_t playerHandle )
    {
        ClientSlot& slot = getSlot( playerHandle );
        // The slot index uses only the handle's low bits, so a slot can hold a different player
        // (for example, index 2 holding a newer handle); the full compare then answers null.
        return slot.handle == playerHandle ? &slot : nullptr;
    }

    void ServerClients::resetClientSlot( ClientSlot* pSlot, MemoryAllocator* pAllocator )
    {
        pSlot->handle = 0u;
        pSlot->machineHandle = 0u;
        pSlot->flags = 0u;
        pSlot->logoutTimer = 1.0f;
        pSlot->currentIsland = pSlot->targetIsland = pSlot->lastAbroadIsland = InvalidIslandReference;
        pSlot->clientSaveGameCrc = 0u;
        pSlot->lastSaveGameSendTime = 0u;
        CharacterDataTransfer::clear( &pSlot->characterSaveGame );
        // Set after clear so the character transfer starts again from its first part.
        pSlot->characterSaveGame.nextPart = 0u;
        pSlot->playerLevel = 0u;
        pSlot->classCRC = 0u;
        pSlot->actionVersions = PlayerActionVersions{};
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            MemoryAllocator::freeIfSet( pAllocator, pSlot->questBuffers[ index ].pData );
            pSlot->questBuffers[ index ] = QuestBuffer{ nullptr, 0u };
            pSlot->questSentHash[ index ] = 0u;
            pSlot->questAckedHash[ index ] = 0u;
            pSlot->questChunkIndex[ index ] = 0u;
        }
        pSlot->rightsGroup = UserGroup_None;
        pSlot->clientSyncDataAck = 0u;
        pSlot->clientSyncDataCursor = 0u;
        pSlot->reserved = 0u;
        memset( pSlot->playerName, 0, sizeof( pSlot->playerName ) );
    }

    uint32_t ServerClients::countClientsOnIsland( IslandReference island ) const
    {
        uint32_t count = 0u;
        for( const ClientSlot& slot : slots )
        {
            // A slot counts as soon as it has a handle, logged in or not, unlike countLoggedIn.
            count += slot.handle != 0u && slot.currentIsland == island ? 1u : 0u;
        }
        return count;
    }

    uint32_t ServerClients::countLoggedIn() const
    {
        uint32_t count = 0u;
        for( const ClientSlot& slot : slots )
        {
            count += slot.has( ClientSlotFlags_LoggedIn ) ? 1u : 0u;
        }
        return count;
    }

    void ServerClients::recordSyncData()
    {
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            const ClientSlot& slot = slots[ index ];
            ClientSyncData& record = syncData[ index ];
            // Each record is reset first, so a player who left keeps no island, level or class in
            // the table.
            record = ClientSyncData{};
            record.clientIndex = index;
            record.island = InvalidIslandReference;
            if( slot.has( ClientSlotFlags_LoggedIn ) )
            {
                record.island = slot.currentIsland;
                record.playerLevel = slot.playerLevel;
                record.classCRC = slot.classCRC;
            }
        }
        // Any change to a logged-in player's island, level or class changes this hash, which is
        // what clients acknowledge.
        syncDataHash = computeCrc32( syncData, sizeof( syncData ) );
    }
}  // namespace quor
