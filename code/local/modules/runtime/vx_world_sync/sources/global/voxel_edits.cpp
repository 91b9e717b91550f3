/*
 * Voxel edits on an island's server state: rights checks go to the shared rights functions, and
 * each block write is also logged into the clients' chunk tables so that replication resends only
 * what changed. setVoxel is the one write path. It updates the chunk record, then for each client
 * either records the changed blob or, past PartialBlobLimit blobs, switches the entry back to a
 * full send. removeVoxel and setBlockAtIndex go through setVoxel, which keeps fluid solidity and
 * the height map in step with the chunk data.
 */
#include "base/sources/global/xx_hash.h"
#include "entity/sources/global/player_count.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_world/sources/global/voxel_height_map.h"

namespace quor
{
    bool ServerWorldSynchronizationState::canAddVoxelAt( VoxelIndex index, uint16_t user )
    {
        return quor::canAddVoxelAt( rightsContext, &world.chunks, index, user );
    }

    bool ServerWorldSynchronizationState::canChangeVoxelAt( VoxelIndex index, uint16_t user )
    {
        return quor::canChangeVoxelAt( rightsContext, &world.chunks, index, user );
    }

    bool ServerWorldSynchronizationState::canUserModifyIsland( uint32_t user )
    {
        return IslandModificationRights::canUserModify( rights, user );
    }

    uint8_t ServerWorldSynchronizationState::getVoxelType( VoxelIndex index )
    {
        return world.chunks.getVoxel( index );
    }

    VoxelEditContext ServerWorldSynchronizationState::getEditContext()
    {
        return VoxelEditContext{ pFluid, pBlockTypeFlags, &world.chunks, pHeightMap };
    }

    // Writes the voxel, creating the chunk record if needed. It then re-keys the chunk's blob
    // kind. Only when the record's checksum differs from the value held before the write is each
    // client's entry for that chunk marked for resending.
    void ServerWorldSynchronizationState::setVoxel( uint8_t value, VoxelIndex index )
    {
        if( index == InvalidVoxelIndex )
        {
            return;
        }
        uint64_t slot = 0u;
        ChunkRecord* pRecord = getOrCreateRecord( getChunkIndex( index ), &slot );
        if( pRecord == nullptr )
        {
            return;
        }
        const uint32_t offset = getVoxelOffsetInChunk( index );
        // Placing never overwrites a block; 0 always clears.
        if( value == 0u || pRecord->voxels[ offset ] == 0u )
        {
            pRecord->voxels[ offset ] = value;
            world.chunks.noteVoxelsChanged();
        }
        // Six index bits above the lowest nine pick the blob, so each run of 512 consecutive
        // indices shares one; e.g. index 6,656 (0x1A00) gives 6,656 >> 9 = 13 and 13 & 63 = 13.
        const uint32_t blob = ( index >> 9u ) & 63u;
        updateChunkBlobKind( slot, blob );
        const uint32_t before = pRecord->checksum;
        // A write the checksum does not register, such as placing onto an occupied voxel, wakes no
        // client.
        if( pRecord->getChecksum() == before )
        {
            return;
        }
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            growClientChunkTable( client );
            ClientChunkTable& table = clientTables[ client ];
            // A client's table is read only at the server record's slot, and only while that entry
            // still holds the same chunk; other clients have nothing of this chunk to correct.
            if( slot >= table.count || table.pEntries[ slot ].chunkIndex != pRecord->index )
            {
                continue;
            }
            ClientChunkEntry& entry = table.pEntries[ slot ];
            table.noteEntriesChanged();
            // An entry already in a full send is rewound to its start, so the whole chunk goes out
            // again with the new voxel.
            if( entry.fullSend != 0u )
            {
                entry.cursor = 0u;
                continue;
            }
            bool listed = false;
            for( uint64_t i = 0u; i < entry.changedBlobCount; ++i )
            {
                listed = listed || entry.changedBlobs[ i ] == blob;
            }
            if( listed )
            {
                continue;
            }
            if( entry.changedBlobCount >= PartialBlobLimit )
            {
                // Too much changed for a partial pass: the whole chunk goes out again, at once.
                entry.changedBlobCount = 0u;
                entry.cursor = 0u;
                entry.fullSend = 1u;
                entry.passCompletedTick = NoTick;
                continue;
            }
            entry.changedBlobs[ entry.changedBlobCount++ ] = uint8_t( blob );
        }
    }

    // Decodes the coordinates, clears the voxel through setVoxel, then releases fluid solidity
    // there. The height map is updated last so that it reads the chunks with the voxel already
    // cleared.
    void ServerWorldSynchronizationState::removeVoxel( VoxelIndex index, uint16_t user )
    {
        if( !canChangeVoxelAt( index, user ) )
        {
            return;
        }
        const VoxelCoordinates p = decodeVoxelMortonIndexInteger( index );
        setVoxel( 0u, index );
        if( pFluid != nullptr )
        {
            pFluid->setSolidAt( p.x, p.y, p.z, false, false, false );
        }
        pHeightMap->onVoxelChanged( &world.chunks, index );
    }

    void ServerWorldSynchronizationState::setBlockAtIndex( uint8_t blockType, VoxelIndex index, uint16_t user )
    {
        quor::setBlockAtIndex( this, getEditContext(), blockType, index, user );
    }
}  // namespace quor
