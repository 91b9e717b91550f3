/*
 * Turns mining results into world changes. takeMiningResults copies the mining system's finished
 * results into a fixed-capacity DestroyRequestQueue. processDestroyRequests then works the queue
 * front to back: a mined entity gets a destroy event, and a mined voxel is removed and gets a loot
 * event for its drop table. findMinedBlockDropTable picks that table from the block type, or, for
 * ore blocks, from the theme's ore definitions and the ore types. Records that cannot be handled
 * stay at the front of the queue, so the queue carries state from one pass to the next.
 */
#include "vx_island/sources/global/destroy_requests.h"

#include "eventsystem/sources/global/event_system.h"
#include "math/sources/global/quaternion_ops.h"
#include "player_control/sources/global/item_controller.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/mining_system.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_placement.h"

#include <cstring>

namespace quor
{
    namespace
    {
        constexpr const char* SourceName = "IslandServer::processDestroyRequests";
        // This value is given as the user in the removeVoxel calls this pass makes.
        constexpr uint16_t ServerUser = 0xFFFFu;

        bool isMinedBlock( const MiningEventData& record )
        {
            // A record names a block by carrying no entity id. Its zOrder then says which voxel,
            // or none.
            return record.minedEntityId == InvalidEntityId;
        }

        LootDropTableEventData makeBlockLoot( VoxelIndex index, uint32_t dropTable )
        {
            LootDropTableEventData loot{};
            loot.dropStyle = LootDropStyle_Mining;
            loot.sourceEntityTemplateCRC = 0u;
            Vector3 corner{};
            decodeVoxelMortonIndex( &corner, index );
            // The centre of the block's bottom face.
            loot.position = Vector3{ corner.x + 0.5f, corner.y, corner.z + 0.5f, 0.0f };
            loot.lootSourceOrientation = IdentityQuaternion;
            loot.dropTableCrc = dropTable;
            loot.dropTimeDelay = 0.0f;
            loot.dropAngleYRelativeRotation = 0.0f;
            loot.dropAngleYDiversion = 180.0f;
            loot.isDropTableReplaceableAndExtendable = true;
            return loot;
        }

        // False when the record's event cannot be posted now: nothing of the record has happened then.
        bool handleRecord( const MiningEventData& record, const DestroyRequestServices& services )
        {
            EventSystem* pEvents = services.pEventSystem;
            if( !isMinedBlock( record ) )
            {
                DestroyEventData destroy{};
                destroy.entityId = record.minedEntityId;
                destroy.dropLoot = true;
                // A missing event system or a failed post returns false, so the entity record
                // stays queued and is tried again on the next pass.
                return pEvents != nullptr && pEvents->postEventData( destroy, SourceName );
            }
            if( record.zOrder == InvalidVoxelIndex )
            {
                return true;  // neither a block nor an entity: nothing to do
            }
            // The loot event's room is checked before the voxel goes, so a full event system leaves the block in
            // place for the next tick instead of removing it without its loot.
            if( pEvents == nullptr || !pEvents->hasRoomFor< LootDropTableEventData >() )
            {
                return false;
            }
            // Without a voxel editor the type stays 0, so the drop table is that of block type 0.
            uint8_t voxelType = 0u;
            if( services.pVoxels != nullptr )
            {
                voxelType = services.pVoxels->getVoxelType( record.zOrder );
                services.pVoxels->removeVoxel( record.zOrder, ServerUser );
            }
            const uint32_t dropTable =
                findMinedBlockDropTable( services.pBlockTypes, services.pOreTypes, services.pTheme, voxelType );
            // The room was checked above; the block is gone either way, so the record counts as handled.
            ( void )pEvents->postEventData( makeBlockLoot( record.zOrder, dropTable ), SourceName );
            return true;
        }
    }  // namespace

    bool DestroyRequestQueue::append( const MiningEventData& record )
    {
        if( count >= DestroyRequestCapacity )
        {
            return false;
        }
        records[ count++ ] = record;
        return true;
    }

    uint32_t findMinedBlockDropTable( const ServerBlockTypes* pBlockTypes, const ServerOreTypes* pOreTypes,
                                      const ServerIslandTheme* pTheme, uint8_t voxelType )
    {
        if( pBlockTypes == nullptr )
        {
            return 0u;
        }
        // The block type table is indexed directly by the voxel type.
        const ServerBlockType& block = pBlockTypes->types[ voxelType ];
        if( ( block.flags & BlockTypeDataFlags_IsOreBlock ) == 0u )
        {
            return block.dropTableCrc;
        }
        if( pTheme == nullptr || pOreTypes == nullptr )
        {
            return 0u;
        }
        const auto& definitions = pTheme->oreTypeDefinitions;
        // The first definition that names this voxel type decides, and later ones for the same
        // voxel are ignored.
        for( uint32_t index = 0u; index < definitions.count; ++index )
        {
            if( definitions.pData[ index ].voxelType != voxelType )
            {
                continue;
            }
            const uint8_t oreType = definitions.pData[ index ].oreType;
            // Game data may name an ore type the table does not have.
            return oreType != NoOreType && oreType < OreTypeCount ? pOreTypes->types[ oreType ].dropTableCrc : 0u;
        }
        return 0u;
    }

    uint32_t takeMiningResults( ServerMiningSystem* pMining, DestroyRequestQueue* pQueue )
    {
        if( pMining == nullptr || pQueue == nullptr )
        {
            return 0u;
        }
        const MiningResultRecord* pResults = pMining->getResults();
        const uint32_t count = pMining->getResultCount();
        uint32_t moved = 0u;
        // Results are moved in order. A full queue stops the loop with moved still short of count.
        for( ; moved < count; ++moved )
        {
            const MiningResultRecord& result = pResults[ moved ];
            MiningEventData record{};
            record.entityId = result.entityId;
            record.tempMiningEntityId = result.tempMiningEntityId;
            record.minedEntityId = result.minedEntityId;
            record.minedEntityTemplateCRC = result.minedEntityTemplateCRC;
            record.zOrder = result.zOrder;
            record.result = result.result;
            record.minedVoxelType = result.minedVoxelType;
            if( !pQueue->append( record ) )
            {
                break;
            }
        }
        // dropResults receives exactly the number appended, so no result is lost or queued twice.
        pMining->dropResults( moved );
        return moved;
    }

    uint32_t processDestroyRequests( DestroyRequestQueue* pQueue, const DestroyRequestServices& services )
    {
        if( pQueue == nullptr )
        {
            return 0u;
        }
        // count is clamped to the capacity so the loop never reads past records.
        const uint32_t count = pQueue->count < DestroyRequestCapacity ? pQueue->count : DestroyRequestCapacity;
        uint32_t handled = 0u;
        // The loop stops at the first record that handleRecord refuses. Records after it are not
        // tried, so their order is kept.
        while( handled < count && handleRecord( pQueue->records[ handled ], services ) )
        {
            ++handled;
        }
        // Only the unhandled tail stays: handled records must not replay (a second destroy, a second drop).
        const uint32_t left = count - handled;
        // For example, count 10 with 4 handled moves records 4 to 9 down to 0 to 5 and leaves
        // count at 6. memmove is used because the two ranges overlap.
        if( left > 0u && handled > 0u )
        {
            std::memmove( pQueue->records, pQueue->records + handled, left * sizeof( MiningEventData ) );
        }
        pQueue->count = left;
        return handled;
    }
}  // namespace quor
