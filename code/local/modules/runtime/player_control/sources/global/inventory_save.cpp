// The inventory document: one array per range, one element per slot whose item the registry knows, {"SI" slot in
// the range, "II" item id, "SC" count or "PI" the item's entity}. Documents come from disk and, inside character
// save games, from clients: every member is checked for its type and every slot against its range before it is
// used.

#include "player_control/sources/global/inventory.h"

#include "base/sources/global/trace.h"
#include "bson/sources/global/bson_document.h"
#include "entity/sources/global/creation_parameter.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    namespace
    {
        constexpr const char* LegacyArrayName = "Inventory";
        constexpr const char* SlotIndexName = "SI";
        constexpr const char* ItemIdName = "II";
        constexpr const char* StackCountName = "SC";
        constexpr const char* PideName = "PI";

        struct RangeArray
        {
            const char* pName;
            InventorySlotRange ( Inventory::*getRange )() const;
        };
        // In saved order: the crafting output before its ingredient storage, as they are laid out.
        constexpr RangeArray RangeArrays[] = {
            { "IBP", &Inventory::getBackpackRange },       { "IAB", &Inventory::getActionBarRange },
            { "ITP", &Inventory::getTemporaryRange },      { "IEQ", &Inventory::getEquipmentRange },
            { "VEQ", &Inventory::getVanityRange },         { "PET", &Inventory::getPetsRange },
            { "ICO", &Inventory::getCraftingOutputRange }, { "ICS", &Inventory::getCraftingIngredientStorageRange },
        };

        bool saveRange( const Inventory* pInventory, SaveDataStream* pWriter, const ItemRegistryAccessor* pItems,
                        const char* pName, InventorySlotRange range )
        {
            if( !pWriter->enterArray( pName ) )
            {
                return false;
            }
            bool written = true;
            const uint32_t first = getSlotRangeFirst( range );
            const uint32_t end = pInventory->isValidRange( range ) ? getSlotRangeEnd( range ) : first;
            for( uint32_t slot = first; slot < end; ++slot )
            {
                const ItemStack stack = pInventory->pSlots[ slot ];
                if( isItemStackEmpty( stack ) )
                {
                    continue;
                }
                const ServerItemInfo* pItem = nullptr;
                const uint32_t itemId = pItems->getItemByIndex( &pItem, stack.itemIndex.value );
                if( itemId == 0u )
                {
                    continue;
                }
                written &= pWriter->enterObject( "" );
                written &= pWriter->writeUInt16( SlotIndexName, uint16_t( slot - first ) );
                written &= pWriter->writeUInt32( ItemIdName, itemId );
                if( !isEntityItemIndex( stack.itemIndex.value ) )
                {
                    written &= pWriter->writeUInt16( StackCountName, stack.stackSizeOrPideId );
                }
                else if( stack.stackSizeOrPideId != NoPideId )
                {
                    written &= pWriter->enterObject( PideName );
                    written &= pWriter->saveEntity( stack.stackSizeOrPideId );
                    pWriter->leaveObject();
                }
                pWriter->leaveObject();
            }
            pWriter->leaveArray();
            return written && !pWriter->hasError();
        }

        struct LoadContext
        {
            Inventory* pInventory;
            SaveDataStream* pReader;
            const ItemRegistryAccessor* pItems;
            bool createEntities;
            const EntityCreationParameterConfig* pCreationConfig;
            uint32_t entityPool;
            // The slots this load has filled, one bit each (every slot index fits 16 bits): a second element for one
            // of them would orphan the first one's entity.
            uint64_t filled[ 0x10000u / 64u ];

            bool isFilled( uint32_t slot ) const { return ( filled[ slot / 64u ] >> ( slot % 64u ) & 1u ) != 0u; }
            void markFilled( uint32_t slot ) { filled[ slot / 64u ] |= uint64_t( 1u ) << ( slot % 64u ); }
        };

        // The entity of an entity item: loaded from "PI", else made from the item's template; none when not asked.
        uint16_t loadItemEntity( LoadContext* pContext, uint16_t itemIndex, const ServerItemInfo* pItem )
        {
            if( !pContext->createEntities )
            {
                return NoPideId;
            }
            CreationParameter parameter{};
            CreationParameter::setItemIndex( &parameter, CreationParameterField_ItemIndex, itemIndex,
                                             pContext->pCreationConfig );
            SaveDataStream* pReader = pContext->pReader;
            if( pReader->hasElement( PideName, BsonElementType_Document ) )
            {
                uint16_t id = NoPideId;
                if( pReader->enterObject( PideName ) )
                {
                    id = pReader->createEntityFromSaveGame( pContext->entityPool, &parameter );
                    pReader->leaveObject();
                }
                return id;
            }
            const ItemSpawnInfo* pPide = pItem->findSpawnInfo( ItemSpawnInfoType_Pide );
            return pReader->createEntity( pPide != nullptr ? pPide->entityTemplate : 0u, &parameter,
                                          pContext->entityPool );
        }

        enum ElementResult
        {
            ElementResult_Loaded,
            ElementResult_End,        // no "SI": the array ends here
            ElementResult_Malformed,  // a member of the wrong type, or a count the item cannot hold
        };

        ElementResult loadElement( LoadContext* pContext, InventorySlotRange range )
        {
            SaveDataStream* pReader = pContext->pReader;
            if( !pReader->hasElement( SlotIndexName, SaveDataAnyElementType ) )
            {
                return ElementResult_End;
            }
            uint16_t relativeSlot = 0u;
            if( !pReader->hasElement( SlotIndexName, BsonElementType_UInt16 ) ||
                !pReader->readUInt16( &relativeSlot, SlotIndexName ) )
            {
                return ElementResult_Malformed;
            }
            const uint32_t slot = getSlotRangeFirst( range ) + relativeSlot;
            if( !isSlotInRange( slot, range ) )
            {
                return ElementResult_Loaded;  // a slot the range no longer has is passed over
            }
            if( pContext->isFilled( slot ) )
            {
                return ElementResult_Malformed;
            }
            Inventory* pInventory = pContext->pInventory;
            pInventory->pSlots[ slot ] = makeEmptyItemStack();

            uint32_t itemId = 0u;
            if( pReader->hasElement( ItemIdName, SaveDataAnyElementType ) &&
                ( !pReader->hasElement( ItemIdName, BsonElementType_UInt32 ) ||
                  !pReader->readUInt32( &itemId, ItemIdName ) ) )
            {
                return ElementResult_Malformed;
            }
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            pContext->pItems->findItemById( &itemIndex, &pItem, itemId );
            if( itemIndex == InvalidItemIndex || pItem == nullptr )
            {
                return ElementResult_Loaded;  // an item the game no longer has leaves its slot empty
            }

            ItemStack stack = makeItemStack( itemIndex, 0u );
            if( isEntityItemIndex( itemIndex ) )
            {
                if( pReader->hasElement( PideName, SaveDataAnyElementType ) &&
                    !pReader->hasElement( PideName, BsonElementType_Document ) )
                {
                    return ElementResult_Malformed;
                }
                stack.stackSizeOrPideId = loadItemEntity( pContext, itemIndex, pItem );
            }
            else
            {
                uint16_t count = 0u;
                if( pReader->hasElement( StackCountName, SaveDataAnyElementType ) &&
                    ( !pReader->hasElement( StackCountName, BsonElementType_UInt16 ) ||
                      !pReader->readUInt16( &count, StackCountName ) ) )
                {
                    return ElementResult_Malformed;
                }
                // More than a stack of the item holds is no stack the server made.
                if( count > pItem->maxStackSize )
                {
                    return ElementResult_Malformed;
                }
                stack.stackSizeOrPideId = count;
                if( count == 0u )
                {
                    stack = makeEmptyItemStack();
                }
            }
            pInventory->pSlots[ slot ] = stack;
            if( !isItemStackEmpty( stack ) )
            {
                pContext->markFilled( slot );
            }
            return ElementResult_Loaded;
        }

        // True when the array was read whole or is missing.
        bool loadRange( LoadContext* pContext, const char* pName, InventorySlotRange range )
        {
            SaveDataStream* pReader = pContext->pReader;
            if( !pReader->hasElement( pName, SaveDataAnyElementType ) )
            {
                return true;
            }
            if( !pReader->hasElement( pName, BsonElementType_Array ) )
            {
                return false;
            }
            // An array without elements cannot be entered: it is read all the same.
            if( !pReader->enterArray( pName ) )
            {
                return !pReader->hasError();
            }
            bool read = true;
            do
            {
                const ElementResult result = loadElement( pContext, range );
                if( result == ElementResult_End )
                {
                    break;
                }
                read &= result == ElementResult_Loaded;
            } while( pReader->nextElement() );
            pReader->leaveArray();
            return read && !pReader->hasError();
        }
    }  // namespace

    bool Inventory::save( SaveDataStream* pWriter, const ItemRegistryAccessor* pItems ) const
    {
        bool written = true;
        for( const RangeArray& array : RangeArrays )
        {
            written &= saveRange( this, pWriter, pItems, array.pName, ( this->*array.getRange )() );
        }
        return written;
    }

    bool Inventory::load( SaveDataStream* pReader, const ItemRegistryAccessor* pItems, bool createEntities,
                          const EntityCreationParameterConfig* pCreationConfig, uint32_t entityPool )
    {
        LoadContext context{ this, pReader, pItems, createEntities, pCreationConfig, entityPool, {} };
        bool read = true;
        // Ranges past the allocated slots load nothing: their elements would land outside the array.
        if( !pReader->hasElement( RangeArrays[ 0 ].pName, SaveDataAnyElementType ) )
        {
            return loadRange( &context, LegacyArrayName, getAllSlotsRange() );
        }
        for( const RangeArray& array : RangeArrays )
        {
            const InventorySlotRange range = ( this->*array.getRange )();
            read &= isValidRange( range ) && loadRange( &context, array.pName, range );
        }
        return read;
    }
}  // namespace quor
