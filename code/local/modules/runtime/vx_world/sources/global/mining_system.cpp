/*
 * Keeps a fixed table of mining entries for the island, each tied to a temporary mining entity
 * spawned at the worked voxel or entity, and a queue of finished results. updateMiningEntry reuses
 * the entry matching the mined entity and zOrder, else takes a free slot, else has allocateEntry
 * evict the least valuable unlinked one. It also moves a player's link and its count. Mining
 * events that end an entry post the mining entity's destroy and queue Mined or Destroyed results,
 * which the island consumes with clearResults or dropResults. Efficiency and impact lookups read
 * the tables handed over in bind, which should come first: with no services bound, spawning is
 * refused and every efficiency is 1.0.
 */
#include "vx_world/sources/global/mining_system.h"

#include "entity/sources/global/player_count.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_theme.h"

#include "server_components/sources/global/gameplay_accessors.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The entry of the key in a list sorted by it, or null.
        template< typename Entry, typename Key, typename GetKey >
        const Entry* findSorted( const ds::DynamicArray< Entry >& list, Key key, GetKey getKey )
        {
            // The list must be sorted ascending by key; a null array is searched as empty. The
            // midpoint form keeps low + high from overflowing.
            uint64_t low = 0u;
            uint64_t high = list.pData != nullptr ? list.count : 0u;
            while( low < high )
            {
                const uint64_t middle = low + ( high - low ) / 2u;
                const Key middleKey = getKey( list.pData[ middle ] );
                if( middleKey == key )
                {
                    return &list.pData[ middle ];
                }
                if( middleKey < key )
                {
                    low = middle + 1u;
                }
                else
                {
                    high = middle;
                }
            }
            return nullptr;
        }

        // The tool's efficiency in the entry, else the entry's default.
        float getToolEfficiency( const BaseEfficiencyEntry& entry, uint32_t toolItemId )
        {
            // A tool missing from the entry's sorted tool list falls back to the entry's default
            // efficiency, not to 1.0.
            const ToolEfficiencyEntry* pTool =
                findSorted( entry.tools, toolItemId, []( const ToolEfficiencyEntry& tool ) { return tool.itemId; } );
            return pTool != nullptr ? pTool->efficiency : entry.defaultEfficiency;
        }

        const OreTypeDefinition* findOreDefinition( const ServerIslandTheme* pTheme, uint8_t voxelType )
        {
            if( pTheme == nullptr )
            {
                return nullptr;
            }
            const auto& definitions = pTheme->oreTypeDefinitions;
            // Linear scan with the first match winning, so a duplicated voxel type in the theme
            // resolves to its earliest definition.
            for( uint64_t index = 0u; definitions.pData != nullptr && index < definitions.count; ++index )
            {
                if( definitions.pData[ index ].voxelType == voxelType )
                {
                    return &definitions.pData[ index ];
                }
            }
            return nullptr;
        }

        bool isOreVoxel( const ServerBlockTypes* pBlockTypes, uint8_t voxelType )
        {
            // voxelType indexes the block type table directly, so every one of the 256 values
            // needs a row.
            return pBlockTypes != nullptr &&
                   ( pBlockTypes->types[ voxelType ].flags & BlockTypeDataFlags_IsOreBlock ) != 0u;
        }
    }  // namespace

    void ServerMiningSystem::bind( const MiningSystemServices& newServices )
    {
        // A new binding is a new island run: nothing of an earlier one (its entities are gone) is kept.
        services = newServices;
        for( MiningEntry& entry : entries )
        {
            clearEntry( &entry );
        }
        resultCount = 0u;
    }

    MiningEntry* ServerMiningSystem::updateMiningEntry( EntityId minedEntity, uint32_t zOrder, uint32_t impactValue,
                                                        EntityId owner )
    {
        MiningEntry* pAnswer = nullptr;
        MiningEntry* pFree = nullptr;
        // The first free slot is remembered, but the scan continues because a matching active
        // entry later in the table takes precedence.
        for( MiningEntry& entry : entries )
        {
            if( entry.active == 0u )
            {
                if( pFree == nullptr )
                {
                    pFree = &entry;
                }
                continue;
            }
            if( entry.minedEntity == minedEntity && entry.zOrder == zOrder )
            {
                entry.impactValue = impactValue;
                pAnswer = &entry;
                break;
            }
        }
        if( pAnswer == nullptr )
        {
            // allocateEntry is only reached when no slot is free. If the spawn then fails, the
            // evicted entry stays cleared and is free for the next call.
            MiningEntry* pEntry = pFree != nullptr ? pFree : allocateEntry();
            if( pEntry == nullptr || !spawnMiningEntity( pEntry, minedEntity, zOrder, impactValue ) )
            {
                return nullptr;
            }
            pAnswer = pEntry;
        }
        // Example: player 2 is linked to entry A, which has players 1, and now works entry B. A
        // drops to 0 and becomes evictable, and B rises to 1. Re-mining the same entry decrements
        // then increments, leaving its count unchanged.
        if( owner < MaxPlayerCount )
        {
            MiningEntry*& pLink = playerEntries[ owner ];
            if( pLink != nullptr && pLink->players > 0u )
            {
                --pLink->players;
            }
            pLink = pAnswer;
            ++pAnswer->players;
        }
        return pAnswer;
    }

    MiningEntry* ServerMiningSystem::allocateEntry()
    {
        MiningEntry* pVictim = nullptr;
        for( MiningEntry& entry : entries )
        {
            // Entries linked by a player or marked with the keep value are never evicted.
            if( entry.players != 0u || entry.impactValue == MiningImpactValueKeep )
            {
                continue;
            }
            // The strict comparison keeps the earliest of equal values. With impact values 5, 3,
            // 3, the first 3 is chosen.
            if( pVictim == nullptr || entry.impactValue < pVictim->impactValue )
            {
                pVictim = &entry;
            }
        }
        if( pVictim == nullptr )
        {
            return nullptr;
        }
        // The destroy is only posted as an event, so the old mining entity may still exist briefly
        // while its slot is already reused.
        destroyMiningEntity( pVictim->miningEntity );
        clearEntry( pVictim );
        return pVictim;
    }

    bool ServerMiningSystem::spawnMiningEntity( MiningEntry* pEntry, EntityId minedEntity, uint32_t zOrder,
                                                uint32_t impactValue )
    {
        if( services.pVoxelWorld == nullptr || services.pSpawner == nullptr || zOrder == InvalidVoxelIndex )
        {
            return false;
        }
        // Voxel type 0 counts as empty, so nothing is spawned for it.
        const uint8_t voxelType = services.pVoxelWorld->getVoxel( zOrder );
        if( voxelType == 0u )
        {
            return false;
        }
        const VoxelCoordinates corner = decodeVoxelMortonIndexInteger( zOrder );
        EntitySpawnDescription description = {};
        // The template depends on whether a voxel (InvalidEntityId) or an entity is being mined.
        description.templateCrc = minedEntity == InvalidEntityId ? MiningVoxelEntityTemplate : MiningEntityEntityTemplate;
        // The mining entity sits at the voxel's centre. A voxel whose corner decodes to (4, 7, 2)
        // gives (4.5, 7.5, 2.5).
        description.position = Vector3{ float( corner.x ) + 0.5f, float( corner.y ) + 0.5f, float( corner.z ) + 0.5f,
                                         0.0f };
        description.orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        const float none = __builtin_nanf( "" );
        // NaN in every component of the target position marks that there is no target.
        description.targetPosition = Vector3{ none, none, none, 0.0f };
        description.spawnerId = minedEntity;
        description.targetId = InvalidEntityId;
        description.itemIndex = 0xffffu;
        description.blockType = voxelType;
        description.clusterId = 255u;
        description.islandId = 255u;
        description.spawnerImpactId = 0xffffffffu;
        description.affiliation = -1;
        description.sceneGroupMask = 1u;
        description.islandLevel = -1.0f;
        description.islandArea = 5u;
        description.projectileSpeed = -1.0f;
        const EntityId miningEntity = services.pSpawner->createEntityFromSpawnDescription( description );
        if( miningEntity == InvalidEntityId )
        {
            return false;
        }
        pEntry->active = 1u;
        // Without a lookup callback, the entry holds no component, and setMiner does nothing for
        // it.
        pEntry->pMiningComponent = services.findMiningComponent != nullptr
                                       ? services.findMiningComponent( services.pFindUser, miningEntity )
                                       : nullptr;
        pEntry->miningEntity = miningEntity;
        pEntry->minedEntity = minedEntity;
        pEntry->zOrder = zOrder;
        pEntry->impactValue = impactValue;
        return true;
    }

    void ServerMiningSystem::setMiner( MiningEntry* pEntry, EntityId miner )
    {
        // Both the component and the callback may be missing; the miner is then simply not
        // recorded.
        if( pEntry->pMiningComponent != nullptr && services.setComponentMiner != nullptr )
        {
            services.setComponentMiner( pEntry->pMiningComponent, miner );
        }
    }

    void ServerMiningSystem::handle( const EventHeader* pEvent )
    {
        if( pEvent->type == MiningEventData::SignatureCrc )
        {
            handleMiningEvent( *static_cast< const MiningEventData* >( pEvent->pData ) );
        }
    }

    void ServerMiningSystem::appendHandledEventTypes( EventTypeList* pList ) const
    {
        pList->append( MiningEventData::SignatureCrc );
    }

    void ServerMiningSystem::handleMiningEvent( const MiningEventData& event )
    {
        // Only Useless, Mined and Destroyed end an entry. Updated, Unknown and any value past
        // Destroyed leave everything unchanged.
        if( event.result == MiningResult_Updated || event.result == MiningResult_Unknown ||
            event.result > MiningResult_Destroyed )
        {
            return;
        }
        for( MiningEntry& entry : entries )
        {
            // Events are matched by their temporary mining entity, not by the mined entity or
            // zOrder.
            if( entry.active != 0u && entry.miningEntity == event.tempMiningEntityId )
            {
                destroyMiningEntity( entry.miningEntity );
                clearEntry( &entry );
                break;
            }
        }
        // A Useless result frees the entry but queues nothing. When the queue already holds 1024
        // records, further results are dropped.
        if( ( event.result == MiningResult_Mined || event.result == MiningResult_Destroyed ) &&
            resultCount < MiningResultQueueCapacity )
        {
            MiningResultRecord& record = results[ resultCount++ ];
            record = MiningResultRecord{ event.entityId,
                                         event.tempMiningEntityId,
                                         event.minedEntityId,
                                         event.minedEntityTemplateCRC,
                                         event.zOrder,
                                         event.result,
                                         event.minedVoxelType };
        }
    }

    float ServerMiningSystem::getVoxelEfficiency( uint8_t voxelType, uint32_t toolItemId ) const
    {
        const MiningEfficiencyTable* pTable = services.pEfficiencyTable;
        if( pTable == nullptr )
        {
            return 1.0f;
        }
        // Ore voxels are looked up by the ore type their theme assigns, and every other voxel by
        // its own type. Both tables must be sorted for findSorted.
        if( isOreVoxel( services.pBlockTypes, voxelType ) )
        {
            const uint8_t oreType = getOreType( voxelType );
            if( oreType == NoOreType )
            {
                return 1.0f;
            }
            const OreEfficiencyEntry* pEntry =
                findSorted( pTable->oreEntries, oreType, []( const OreEfficiencyEntry& entry ) { return entry.oreType; } );
            return pEntry != nullptr ? getToolEfficiency( *pEntry, toolItemId ) : 1.0f;
        }
        const BlockEfficiencyEntry* pEntry = findSorted( pTable->blockEntries, voxelType,
                                                         []( const BlockEfficiencyEntry& entry ) { return entry.voxelType; } );
        return pEntry != nullptr ? getToolEfficiency( *pEntry, toolItemId ) : 1.0f;
    }

    bool ServerMiningSystem::getEntityEfficiency( float* pEfficiency, const uint32_t* pTemplates,
                                                  uint32_t templateCount, uint32_t toolItemId ) const
    {
        *pEfficiency = 1.0f;
        const MiningEfficiencyTable* pTable = services.pEfficiencyTable;
        // Templates are tried in the order given, and the first one the prop table lists decides
        // the result.
        for( uint32_t index = 0u; pTable != nullptr && pTemplates != nullptr && index < templateCount; ++index )
        {
            const PropEfficiencyEntry* pEntry =
                findSorted( pTable->propEntries, pTemplates[ index ],
                            []( const PropEfficiencyEntry& entry ) { return uint32_t( entry.templateCrc ); } );
            if( pEntry != nullptr )
            {
                *pEfficiency = getToolEfficiency( *pEntry, toolItemId );
                return true;
            }
        }
        return false;
    }

    uint8_t ServerMiningSystem::getOreType( uint8_t voxelType ) const
    {
        const OreTypeDefinition* pDefinition = findOreDefinition( services.pTheme, voxelType );
        // Out-of-range ore types are treated like a missing definition.
        if( pDefinition == nullptr || pDefinition->oreType >= OreTypeCount )
        {
            return NoOreType;
        }
        return pDefinition->oreType;
    }

    const ImpactDescriptionGenericResourceHandle* ServerMiningSystem::getVoxelImpactDescription( uint8_t voxelType ) const
    {
        return findBlockImpactDescription( services.pBlockTypes, services.pOreTypes, services.pTheme, voxelType );
    }

    void ServerMiningSystem::dropResults( uint32_t count )
    {
        // Asking for more results than are queued empties the queue instead of failing.
        if( count >= resultCount )
        {
            resultCount = 0u;
            return;
        }
        // memmove is used because source and destination overlap. With five results and count 2,
        // records 2 to 4 move to slots 0 to 2, leaving three.
        memmove( results, results + count, sizeof( MiningResultRecord ) * ( resultCount - count ) );
        resultCount -= count;
    }

    const MiningEntry* ServerMiningSystem::findEntryOfMiningEntity( EntityId miningEntity ) const
    {
        for( const MiningEntry& entry : entries )
        {
            // InvalidEntityId is rejected explicitly so that a query for it finds no entry.
            if( entry.active != 0u && miningEntity != InvalidEntityId && entry.miningEntity == miningEntity )
            {
                return &entry;
            }
        }
        return nullptr;
    }

    void ServerMiningSystem::clearEntry( MiningEntry* pEntry )
    {
        *pEntry = MiningEntry{ 0u, nullptr, InvalidEntityId, InvalidEntityId, 0u, 0u, 0u };
        // Every player link to the entry is cut, so getPlayerEntry never returns a freed entry.
        for( MiningEntry*& pLink : playerEntries )
        {
            if( pLink == pEntry )
            {
                pLink = nullptr;
            }
        }
    }

    void ServerMiningSystem::destroyMiningEntity( EntityId entity )
    {
        // Without an event system, the mining entity is left alone, but callers still clear its
        // entry.
        if( services.pEventSystem == nullptr || entity == InvalidEntityId )
        {
            return;
        }
        DestroyEventData event = {};
        event.entityId = entity;
        // Removing the temporary mining entity must not spawn loot.
        event.dropLoot = false;
        services.pEventSystem->postEventData( event, "ServerMiningSystem" );
    }

    const ImpactDescriptionGenericResourceHandle* findBlockImpactDescription( const ServerBlockTypes* pBlockTypes,
                                                                              const ServerOreTypes* pOreTypes,
                                                                              const ServerIslandTheme* pTheme,
                                                                              uint8_t voxelType )
    {
        if( pBlockTypes == nullptr )
        {
            return nullptr;
        }
        const ServerBlockType& blockType = pBlockTypes->types[ voxelType ];
        // Non-ore blocks use their own impact description; only ore blocks consult the theme and
        // the ore type table.
        if( ( blockType.flags & BlockTypeDataFlags_IsOreBlock ) == 0u )
        {
            return &blockType.impactDescription;
        }
        if( pOreTypes == nullptr )
        {
            return nullptr;
        }
        const OreTypeDefinition* pDefinition = findOreDefinition( pTheme, voxelType );
        // Ore types past the table come from damaged game data and map to nothing, like 255.
        if( pDefinition == nullptr || pDefinition->oreType == NoOreType || pDefinition->oreType >= OreTypeCount )
        {
            return nullptr;
        }
        return &pOreTypes->types[ pDefinition->oreType ].impactDescription;
    }
}  // namespace quor
