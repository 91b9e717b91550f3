/*
 * Lookups and checks over records loaded from the game data bundles, which are held as
 * pointer-and-count arrays. Each lookup returns a pointer into the loaded data or null. The static
 * lookups also accept a null owner. Searches by id scan in order and take the first match, except
 * gameplay event types, which are searched by halving because the bundle stores them ascending.
 * getDefinition reads variable-sized distribution records through an offset table and checks
 * bounds and alignment before handing one out. findRecipeFault returns a message for the first
 * problem it meets in a recipe, or null when there is none.
 */
#include "vx_world/sources/global/server_bundle.h"

#include <cmath>

namespace quor
{
    const EntityDistributionDefinition* EntityDistributionDefinitionList::getDefinition( uint32_t index ) const
    {
        // offsets holds one byte offset per definition. definitions is a byte block whose count is
        // in bytes, which is why offsets are compared against it.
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
        // The base record is now known to lie inside the block, so its distributionType can be
        // read to size the rest.
        const auto* pDefinition = reinterpret_cast< const EntityDistributionDefinition* >( definitions.pData + offset );
        // The derived part its type names must lie inside too; an unknown type is read as its base (it places nothing).
        const uint64_t size = pDefinition->distributionType == EntityQuantityDistributionDefinitionSignatureCrc
                                  ? sizeof( EntityQuantityDistributionDefinition )
                              : pDefinition->distributionType == EntityDensityDistributionDefinitionSignatureCrc
                                  ? sizeof( EntityDensityDistributionDefinition )
                                  : sizeof( EntityDistributionDefinition );
        // Example: in a 200-byte block, a record at offset 160 whose type needs 48 bytes has 40
        // left, so it gives null.
        return definitions.count - offset >= size ? pDefinition : nullptr;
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
        // The null test sits in the loop condition, so a null array with any count finds nothing.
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
        // Only the first entry for the element type is consulted. The break below ends the search
        // even when its modifiers lack the school.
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
        // 1 is the neutral multiplier, used when the element type or the school is not listed.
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
            // Null slots are skipped rather than ending the search.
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
        // Lower-bound search over the ascending array. It ends with low at the first type not less
        // than the one sought.
        uint32_t low = 0u;
        uint32_t high = pBundle->gameplayEventTypes.count;
        while( low < high )
        {
            // Written as low plus half the gap, so the sum cannot overflow.
            const uint32_t middle = low + ( high - low ) / 2u;
            if( pBundle->gameplayEventTypes.pData[ middle ] < type )
            {
                low = middle + 1u;
            }
            else
            {
                // Keeping middle in range lets an equal element stay a candidate.
                high = middle;
            }
        }
        // Example: types {3,7,9}, seeking 7: middle 1 gives high 1, middle 0 gives low 1, and
        // pData[1] is 7, so true. Seeking 8 ends at low 2, where 9 is not 8, so false.
        return low < pBundle->gameplayEventTypes.count && pBundle->gameplayEventTypes.pData[ low ] == type;
    }

    namespace
    {
        // Within each stack the item id is checked before the quantity. pData is read whenever
        // count is nonzero, so findRecipeFault checks the pointers first.
        const char* findStackFault( const ds::DynamicArray< const RecipeItemStack >& stacks, const char* pZeroItem,
                                    const char* pZeroCount )
        {
            for( uint64_t index = 0u; index < stacks.count; ++index )
            {
                if( stacks.pData[ index ].itemId == 0u )
                {
                    return pZeroItem;
                }
                if( stacks.pData[ index ].quantity == 0u )
                {
                    return pZeroCount;
                }
            }
            return nullptr;
        }
    }  // namespace

    // The order of the checks decides which message comes back when a recipe has several problems.
    const char* findRecipeFault( const ServerRecipe* pRecipe )
    {
        if( pRecipe == nullptr )
        {
            return "the recipe is missing";
        }
        if( pRecipe->recipeId == 0u )
        {
            return "the recipe has no id";
        }
        if( pRecipe->output.itemId == 0u || pRecipe->output.quantity == 0u )
        {
            return "the recipe makes nothing (its output has no item or a count of 0)";
        }
        if( pRecipe->ingredients.count > MaxRecipeIngredientCount )
        {
            return "the recipe has more than 4 ingredients";
        }
        // Must come before the stack checks, which index pData.
        if( ( pRecipe->ingredients.count != 0u && pRecipe->ingredients.pData == nullptr ) ||
            ( pRecipe->tools.count != 0u && pRecipe->tools.pData == nullptr ) )
        {
            return "the recipe's lists are damaged";
        }
        // NaN and infinities are rejected along with negatives. A time of 0 is accepted.
        if( !std::isfinite( pRecipe->craftingTime ) || pRecipe->craftingTime < 0.0f )
        {
            return "the recipe's crafting time is no positive number";
        }
        if( const char* pFault = findStackFault( pRecipe->ingredients, "an ingredient has no item",
                                                 "an ingredient has a count of 0" ) )
        {
            return pFault;
        }
        // Tools are checked only after every ingredient passes. Null here means the recipe has no
        // fault.
        return findStackFault( pRecipe->tools, "a tool has no item", "a tool has a count of 0" );
    }
}  // namespace quor
