#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    const EntityDistributionDefinition* EntityDistributionDefinitionList::getDefinition( uint32_t index ) const
    {
        if( index >= offsets.count || offsets.pData == nullptr || definitions.pData == nullptr )
        {
            return nullptr;
        }
        const uint64_t offset = offsets.pData[ index ];
        // A record that would reach past the block, or sit misaligned, is not read.
        if( offset > definitions.count || definitions.count - offset < sizeof( EntityDistributionDefinition ) ||
            ( reinterpret_cast< uintptr_t >( definitions.pData ) + offset ) % alignof( EntityDistributionDefinition ) !=
                0u )
        {
            return nullptr;
        }
        return reinterpret_cast< const EntityDistributionDefinition* >( definitions.pData + offset );
    }

    const IslandPlanetInfo* ServerIslandUniverse::getPlanetInfo( const ServerIslandUniverse* pUniverse, uint32_t index )
    {
        if( pUniverse == nullptr || index >= pUniverse->islandPlanetInfoPointers.count ||
            pUniverse->islandPlanetInfoPointers.pData == nullptr )
        {
            return nullptr;
        }
        return pUniverse->islandPlanetInfoPointers.pData[ index ].get();
    }

    const ItemSpawnInfo* ServerItemInfo::findSpawnInfo( uint32_t typeId ) const
    {
        for( uint64_t index = 0u; spawnInfos.pData != nullptr && index < spawnInfos.count; ++index )
        {
            if( spawnInfos.pData[ index ].typeId == typeId )
            {
                return &spawnInfos.pData[ index ];
            }
        }
        return nullptr;
    }

    float DamageSchoolMap::findDamageSchoolModifier( uint32_t targetElementType, uint32_t appliedDamageSchool ) const
    {
        for( uint32_t entry = 0u; entry < entries.count; ++entry )
        {
            const DamageSchoolMappingEntry& mapping = entries.pData[ entry ];
            if( mapping.targetEntityElementType != targetElementType )
            {
                continue;
            }
            for( uint32_t index = 0u; index < mapping.modifiers.count; ++index )
            {
                if( mapping.modifiers.pData[ index ].appliedDamageSchool == appliedDamageSchool )
                {
                    return mapping.modifiers.pData[ index ].modifierValue;
                }
            }
            break;
        }
        return 1.0f;
    }

    const ServerItemInfo* ServerItemRegistry::findItem( const ServerItemRegistry* pRegistry, ItemId itemId )
    {
        if( pRegistry == nullptr || pRegistry->items.pData == nullptr )
        {
            return nullptr;
        }
        for( uint32_t index = 0u; index < pRegistry->items.count; ++index )
        {
            const ServerItemInfo* pItem = pRegistry->items.pData[ index ];
            if( pItem != nullptr && pItem->itemId == itemId )
            {
                return pItem;
            }
        }
        return nullptr;
    }

    const ServerIslandThemeData* ServerBundle::findIslandThemeData( const ServerBundle* pBundle, IslandThemeCRC themeCrc )
    {
        if( pBundle == nullptr || pBundle->islandThemeData.pData == nullptr )
        {
            return nullptr;
        }
        for( uint32_t index = 0u; index < pBundle->islandThemeData.count; ++index )
        {
            if( pBundle->islandThemeData.pData[ index ].islandTheme.themeCRC == themeCrc )
            {
                return &pBundle->islandThemeData.pData[ index ];
            }
        }
        return nullptr;
    }

    bool ServerBundle::isKnownGameplayEventType( const ServerBundle* pBundle, StringId type )
    {
        if( pBundle == nullptr || pBundle->gameplayEventTypes.pData == nullptr )
        {
            return false;
        }
        uint32_t low = 0u;
        uint32_t high = pBundle->gameplayEventTypes.count;
        while( low < high )
        {
            const uint32_t middle = low + ( high - low ) / 2u;
            if( pBundle->gameplayEventTypes.pData[ middle ] < type )
            {
                low = middle + 1u;
            }
            else
            {
                high = middle;
            }
        }
        return low < pBundle->gameplayEventTypes.count && pBundle->gameplayEventTypes.pData[ low ] == type;
    }
}  // namespace quor
