/*
 * Loads and writes a character's save document: under the entity and component-data objects sit a
 * player-control object, holding the setup and its customization selectors stored as CRCs, and an
 * inventory object. Loading reads the setup first, then the selector CRCs, which are corrected by
 * legacy colour objects and mapped onto registry indices, and then, if asked for, the inventory.
 * Every enterObject or openLoadState is paired with a leaveObject or close, so the load state's
 * nesting stays balanced on each early return. The container functions all address the character
 * blob of an index. CharacterDataTransfer keeps that blob's bytes exactly as stored.
 */
#include "character/sources/global/character_document.h"

#include "base/sources/global/trace.h"
#include "character/sources/global/character_data_transfer.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "savedata/sources/global/savedata_stream.h"

namespace quor
{
    namespace
    {
        // Partial counts as read, so a setup with some fields absent still loads; any other result
        // does not.
        bool isRead( SaveDataReadResult result )
        {
            return result == SaveDataReadResult_Partial || result == SaveDataReadResult_Complete;
        }

        // The CRCs as stored; when read, legacy colours and the mapping onto the setup's indices follow.
        bool readAndApplySelectorCrcs( SaveDataLoadState* pState, CharacterSetup* pSetup,
                                       CharacterCustomizationRegistry* pRegistry )
        {
            // Starts at all zeros, so fields that are not read stay 0; applySelectorCrcs then
            // keeps the existing model, texture and colour indices for them.
            PlayerCustomizationSelectorCRCs crcs{};
            if( !isRead( SaveData::readReflectedStruct( nullptr, &crcs, pState, CharacterDocumentSelectorCrcsName,
                                                        CharacterDocumentSelectorCrcsName ) ) )
            {
                return false;
            }
            // Runs after the stored struct is read, so a legacy colour found in the document
            // replaces the colour CRC that the struct gave.
            readLegacyCustomizationColors( pState, &crcs, pRegistry );
            applySelectorCrcs( pSetup, &crcs, pRegistry );
            return true;
        }

        // One legacy colour object: its CRC replaced when "blue" is there (a missing red or green counts as 0).
        void readLegacyColor( SaveDataLoadState* pState, const char* pName, uint32_t* pColorCrc,
                              CharacterCustomizationRegistry* pRegistry )
        {
            // With no such object, the colour CRC is left unchanged and nothing is entered that
            // would need leaving.
            if( !pState->enterObject( pName ) )
            {
                return;
            }
            float red = 0.0f;
            float green = 0.0f;
            float blue = 0.0f;
            pState->readFloat( &red, "red" );
            pState->readFloat( &green, "green" );
            // Only blue decides whether a colour is there. For example, an object with only
            // "blue": 1.0 is matched as red 0, green 0, blue 1.
            if( pState->readFloat( &blue, "blue" ) )
            {
                // 0: the registry cannot tell yet (its colours are still loading); the stored colour stays.
                const uint32_t nearest = pRegistry->findNearestColor( red, green, blue );
                if( nearest != 0u )
                {
                    *pColorCrc = nearest;
                }
            }
            // Reached only after a successful enterObject, so the nesting stays paired.
            pState->leaveObject();
        }
    }  // namespace

    bool registerCharacterDocumentReflectionTypes()
    {
        // Function-local statics are built once, on the first call, and outlive the call, so the
        // table's address handed to registerReflectionTypeTable stays valid.
        static const ReflectionType* const s_types[] = {
            getReflectionType< Guid >(),
            getReflectionType< PlayerCustomizationSelector >(),
            getReflectionType< PlayerCustomizationSelectorCRCs >(),
            getReflectionType< CharacterSetup >(),
        };
        static const ReflectionTypeTable s_table = { "savedata", s_types, sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }

    void applySelectorCrcs( CharacterSetup* pSetup, const PlayerCustomizationSelectorCRCs* pCrcs,
                            CharacterCustomizationRegistry* pRegistry )
    {
        PlayerCustomizationSelector& selector = pSetup->customization;
        // A CRC of 0 keeps the current index. Any other CRC is looked up by kind, and the result
        // is cut to uint8_t, so an index above 255 would wrap.
        for( uint32_t i = 0u; i < 7u; ++i )
        {
            if( pCrcs->modelCRCs[ i ] != 0u )
            {
                selector.modelIds[ i ] =
                    uint8_t( pRegistry->findEntryIndex( pCrcs->modelCRCs[ i ], CharacterCustomizationKind_Model ) );
            }
        }
        for( uint32_t i = 0u; i < 3u; ++i )
        {
            if( pCrcs->textureCRCs[ i ] != 0u )
            {
                selector.textureIds[ i ] =
                    uint8_t( pRegistry->findEntryIndex( pCrcs->textureCRCs[ i ], CharacterCustomizationKind_Texture ) );
            }
        }
        for( uint32_t i = 0u; i < 2u; ++i )
        {
            if( pCrcs->colorCRCs[ i ] != 0u )
            {
                selector.colorIds[ i ] =
                    uint8_t( pRegistry->findEntryIndex( pCrcs->colorCRCs[ i ], CharacterCustomizationKind_Color ) );
            }
        }
        // Unlike the slots above, the effect package is looked up even when its CRC is 0.
        selector.effectPackageIndex =
            uint8_t( pRegistry->findEntryIndex( pCrcs->effectPackageCRC, CharacterCustomizationKind_EffectPackage ) );
    }

    void collectSelectorCrcs( PlayerCustomizationSelectorCRCs* pCrcs, const CharacterSetup* pSetup,
                              CharacterCustomizationRegistry* pRegistry )
    {
        const PlayerCustomizationSelector& selector = pSetup->customization;
        // Writes every slot from the current indices with no skipping, so each slot holds whatever
        // the registry returns for that index.
        for( uint32_t i = 0u; i < 7u; ++i )
        {
            pCrcs->modelCRCs[ i ] = pRegistry->getEntryCrc( selector.modelIds[ i ], CharacterCustomizationKind_Model );
        }
        for( uint32_t i = 0u; i < 3u; ++i )
        {
            pCrcs->textureCRCs[ i ] =
                pRegistry->getEntryCrc( selector.textureIds[ i ], CharacterCustomizationKind_Texture );
        }
        for( uint32_t i = 0u; i < 2u; ++i )
        {
            pCrcs->colorCRCs[ i ] = pRegistry->getEntryCrc( selector.colorIds[ i ], CharacterCustomizationKind_Color );
        }
        pCrcs->effectPackageCRC =
            pRegistry->getEntryCrc( selector.effectPackageIndex, CharacterCustomizationKind_EffectPackage );
    }

    void readLegacyCustomizationColors( SaveDataLoadState* pState, PlayerCustomizationSelectorCRCs* pCrcs,
                                        CharacterCustomizationRegistry* pRegistry )
    {
        // Opened relative to the current object, which for readAndApplySelectorCrcs is the
        // player-control object, giving the path setup, then customization.
        if( !pState->enterObject( CharacterDocumentSetupName ) )
        {
            return;
        }
        if( pState->enterObject( "customization" ) )
        {
            // Hair colour goes to slot 1 and skin colour to slot 0; applySelectorCrcs maps these
            // slots onto colorIds in the same order.
            readLegacyColor( pState, "hairColor", &pCrcs->colorCRCs[ 1 ], pRegistry );
            readLegacyColor( pState, "skinColor", &pCrcs->colorCRCs[ 0 ], pRegistry );
            // Leaves customization; the next leaveObject closes setup, so each object entered is
            // left exactly once.
            pState->leaveObject();
        }
        pState->leaveObject();
    }

    // True only when the setup was read at least in part, the selector CRCs were applied, and the
    // inventory loaded (or none was asked for). A broken player-control object is only traced, and
    // the inventory is still tried.
    bool loadPlayerCharacter( SaveDataLoadState* pState, CharacterSetup* pSetup, SaveDataInventory* pInventory,
                              uint32_t inventoryOption, CharacterCustomizationRegistry* pRegistry )
    {
        if( !pState->enterObject( CharacterDocumentEntityName ) )
        {
            return false;
        }
        if( !pState->enterObject( CharacterDocumentComponentDataName ) )
        {
            // The entity object was already entered; leaving it keeps the state balanced for the
            // caller's close.
            pState->leaveObject();
            return false;
        }

        // Stays Missing when player control cannot be opened, which makes the result false.
        SaveDataReadResult setupResult = SaveDataReadResult_Missing;
        bool selectorsApplied = false;
        if( pState->enterObject( CharacterDocumentPlayerControlName ) )
        {
            setupResult = SaveData::readReflectedStruct( nullptr, pSetup, pState, CharacterDocumentSetupName,
                                                         CharacterDocumentSetupName );
            // The name comes from the client: whoever prints it later must find its end inside the array.
            pSetup->name[ sizeof( pSetup->name ) - 1u ] = '\0';
            // Read after the setup so the indices mapped from the CRCs replace those the setup
            // struct held.
            selectorsApplied = readAndApplySelectorCrcs( pState, pSetup, pRegistry );
            if( !pState->leaveObject() )
            {
                traceLevel( TraceLevel_Error, "Failed to parse 'ServerPlayerControlComponent'  with '%s'\n",
                            pState->getErrorText() );
            }
        }
        else
        {
            traceLevel( TraceLevel_Error, "Failed to open 'ServerPlayerControlComponent'\n" );
        }

        // True by default: a call without an inventory does not fail on it.
        bool inventoryLoaded = true;
        if( pInventory != nullptr )
        {
            if( pState->enterObject( CharacterDocumentInventoryName ) )
            {
                // The stream reads through the load state, positioned at the inventory object that
                // was just entered.
                SaveDataStream stream( pState, nullptr );
                inventoryLoaded = pInventory->load( &stream, inventoryOption, 0u );
                if( !pState->leaveObject() )
                {
                    traceLevel( TraceLevel_Error, "Failed to parse 'Server Inventory Component'  with '%s'\n",
                                pState->getErrorText() );
                    inventoryLoaded = false;
                }
            }
            else
            {
                traceLevel( TraceLevel_Error, "Failed to open 'Server Inventory Component'\n" );
                inventoryLoaded = false;
            }
        }

        // Leaves component data and then entity, in the reverse order of entering them.
        pState->leaveObject();
        pState->leaveObject();
        return isRead( setupResult ) && selectorsApplied && inventoryLoaded;
    }

    bool loadPlayerCharacterFromBuffer( SaveDataHandler* pHandler, CharacterSetup* pSetup, const void* pData,
                                        uint64_t size, CharacterCustomizationRegistry* pRegistry )
    {
        // Opens a state over the caller's bytes; a buffer load never reads an inventory.
        SaveDataLoadState* pState = pHandler->openCustomLoadState( pData, size );
        if( pState == nullptr )
        {
            return false;
        }
        const bool result = loadPlayerCharacter( pState, pSetup, nullptr, 0u, pRegistry );
        pHandler->closeCustomLoadState( pState );
        return result;
    }

    bool writePlayerCharacterToContainer( SaveDataContainerLock* pLock, uint32_t index, const void* pData,
                                          uint64_t size )
    {
        SaveDataSaveState* pState = pLock->openSaveState( makeSaveBlobId( SaveBlobTag_Character, index ) );
        if( pState == nullptr )
        {
            return false;
        }
        // The bytes go in as they are, without parsing; storeToContainer passes the bytes of a
        // held save game.
        pState->writeRawBytes( pData, size );
        return pLock->closeSaveState( pState );
    }

    bool loadPlayerCharacterFromContainer( SaveDataContainerLock* pLock, uint32_t index, CharacterSetup* pSetup,
                                           SaveDataInventory* pInventory, uint32_t inventoryOption,
                                           CharacterCustomizationRegistry* pRegistry )
    {
        SaveDataLoadState* pState = pLock->openLoadState( makeSaveBlobId( SaveBlobTag_Character, index ) );
        if( pState == nullptr )
        {
            return false;
        }
        const bool result = loadPlayerCharacter( pState, pSetup, pInventory, inventoryOption, pRegistry );
        pLock->closeLoadState( pState );
        return result;
    }

    void deleteCharacterBlob( SaveDataContainerLock* pLock, uint32_t index )
    {
        pLock->deleteBlob( makeSaveBlobId( SaveBlobTag_Character, index ) );
    }

    bool CharacterDataTransfer::storeToContainer( CharacterDataTransfer* pTransfer, SaveDataContainerLock* pLock,
                                                  uint32_t index, uint32_t storeTime )
    {
        // Nothing is written unless a complete save game is held. storedCrc and storeTime change
        // only after the write has succeeded.
        if( !pTransfer->hasSaveGame ||
            !writePlayerCharacterToContainer( pLock, index, pTransfer->data, pTransfer->size ) )
        {
            return false;
        }
        pTransfer->storedCrc = pTransfer->crc;
        pTransfer->storeTime = storeTime;
        return true;
    }

    bool CharacterDataTransfer::loadFromContainer( CharacterDataTransfer* pTransfer, SaveDataContainerLock* pLock,
                                                   uint32_t index )
    {
        // Opening a load state checks that the blob is a document; the transfer keeps the stored form.
        SaveDataLoadState* pState = pLock->openLoadState( makeSaveBlobId( SaveBlobTag_Character, index ) );
        if( pState == nullptr )
        {
            return false;
        }
        // The bytes are read while the state is still open, and setSaveGame copies them into the
        // transfer before closeLoadState runs below.
        const SaveDataBytes stored = pState->getBlobData();
        // A blob larger than the capacity gives false and leaves the transfer untouched; an empty
        // blob becomes a held empty save game.
        const bool result = setSaveGame( pTransfer, stored.pData, stored.size );
        if( result )
        {
            // The held copy now equals the stored one, so storedCrc matches crc; storeTime is left
            // as it was.
            pTransfer->storedCrc = pTransfer->crc;
        }
        pLock->closeLoadState( pState );
        return result;
    }

    bool validateCharacterBuffer( SaveDataHandler* pHandler, const void* pData, uint64_t size )
    {
        // Unlike setSaveGame, an empty buffer is refused here, as is one that cannot fit a
        // transfer.
        if( pData == nullptr || size == 0u || size > CharacterSaveGameCapacity )
        {
            return false;
        }
        SaveDataLoadState* pState = pHandler->openCustomLoadState( pData, size );
        if( pState == nullptr )
        {
            return false;
        }
        bool result = false;
        if( pState->enterObject( CharacterDocumentEntityName ) )
        {
            // Only the shape is checked: entity must hold component data as a document, and its
            // contents are not parsed.
            result = pState->hasElement( CharacterDocumentComponentDataName, BsonElementType_Document );
            pState->leaveObject();
        }
        // An error recorded by the state while opening or entering fails the check even when the
        // element was found.
        result = result && !pState->hasError();
        pHandler->closeCustomLoadState( pState );
        return result;
    }

    bool PlayerCustomization::readSelectorCrcs( SaveDataStream* pStream, CharacterSetup* pSetup,
                                                CharacterCustomizationRegistry* pRegistry )
    {
        PlayerCustomizationSelectorCRCs crcs{};
        if( !pStream->readReflectedStruct( &crcs, CharacterDocumentSelectorCrcsName,
                                           CharacterDocumentSelectorCrcsName ) )
        {
            return false;
        }
        // Legacy colours can be read only when the stream is backed by a load state; otherwise
        // only the stored CRCs are applied.
        if( pStream->pLoadState != nullptr )
        {
            readLegacyCustomizationColors( pStream->pLoadState, &crcs, pRegistry );
        }
        applySelectorCrcs( pSetup, &crcs, pRegistry );
        return true;
    }

    bool PlayerCustomization::writeSelectorCrcs( SaveDataStream* pStream, const CharacterSetup* pSetup,
                                                 CharacterCustomizationRegistry* pRegistry )
    {
        // Zero-initialised and then filled in full by collectSelectorCrcs, so no field goes out
        // unset.
        PlayerCustomizationSelectorCRCs crcs{};
        collectSelectorCrcs( &crcs, pSetup, pRegistry );
        return pStream->writeReflectedStruct( CharacterDocumentSelectorCrcsName, &crcs,
                                              CharacterDocumentSelectorCrcsName );
    }

    bool PlayerCustomization::readSelectorCrcsFromState( SaveDataLoadState* pState, CharacterSetup* pSetup,
                                                         CharacterCustomizationRegistry* pRegistry )
    {
        return readAndApplySelectorCrcs( pState, pSetup, pRegistry );
    }

    bool PlayerCustomization::writeSelectorCrcsToState( SaveDataSaveState* pState, const CharacterSetup* pSetup,
                                                        CharacterCustomizationRegistry* pRegistry )
    {
        PlayerCustomizationSelectorCRCs crcs{};
        collectSelectorCrcs( &crcs, pSetup, pRegistry );
        return SaveData::writeReflectedStruct( pState, CharacterDocumentSelectorCrcsName, &crcs,
                                               CharacterDocumentSelectorCrcsName );
    }
}  // namespace quor
