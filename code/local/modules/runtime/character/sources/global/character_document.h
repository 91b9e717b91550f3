#pragma once

// The document inside a character save game: the player entity with its components, of which the server reads the
// character's setup and its customization selections, and the readers and writers of those selections.

#include "dataschema/sources/global/guid_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct SaveDataHandler;
    struct SaveDataLoadState;
    struct SaveDataSaveState;
    struct SaveDataContainerLock;
    struct CharacterDataTransfer;
    class SaveDataStream;

    // A character's looks and class as indices into the customization registry.
    struct PlayerCustomizationSelector
    {
        uint8_t modelIds[ 7 ];
        uint8_t textureIds[ 3 ];
        uint8_t effectPackageIndex;
        uint8_t colorIds[ 2 ];  // 0 skin, 1 hair
        uint32_t classCRC;
        uint32_t price;
    };
    QUOR_REFLECT_STRUCT( PlayerCustomizationSelector, QUOR_MEMBER( modelIds ), QUOR_MEMBER( textureIds ),
                         QUOR_MEMBER( effectPackageIndex ), QUOR_MEMBER( colorIds ), QUOR_MEMBER( classCRC ),
                         QUOR_MEMBER( price ) );

    // The same selections as the CRCs of the registry entries, so that a save game survives a reordered registry.
    struct PlayerCustomizationSelectorCRCs
    {
        uint32_t modelCRCs[ 7 ];
        uint32_t textureCRCs[ 3 ];
        uint32_t effectPackageCRC;
        uint32_t colorCRCs[ 2 ];  // 0 skin, 1 hair
    };
    QUOR_REFLECT_STRUCT( PlayerCustomizationSelectorCRCs, QUOR_MEMBER( modelCRCs ), QUOR_MEMBER( textureCRCs ),
                         QUOR_MEMBER( effectPackageCRC ), QUOR_MEMBER( colorCRCs ) );

    struct CharacterSetup
    {
        uint32_t slotId;
        char name[ 128 ];
        uint32_t templateCRC;
        PlayerCustomizationSelector customization;
        uint32_t playtime;        // seconds
        uint32_t lastPlayedTime;  // seconds of the calendar clock
        uint16_t lastActionBarInventorySlotIndex;
        uint8_t level;
        uint8_t gender;
        Guid guid;
    };
    // The guid kept the offset it had as a 16-byte record of bytes.
    static_assert( offsetof( CharacterSetup, guid ) == 172u && sizeof( CharacterSetup ) == 188u );
    QUOR_REFLECT_STRUCT( CharacterSetup, QUOR_MEMBER( slotId ), QUOR_MEMBER( name ), QUOR_MEMBER( templateCRC ),
                         QUOR_MEMBER( customization ), QUOR_MEMBER( playtime ), QUOR_MEMBER( lastPlayedTime ),
                         QUOR_MEMBER( lastActionBarInventorySlotIndex ), QUOR_MEMBER( level ), QUOR_MEMBER( gender ),
                         QUOR_MEMBER( guid ) );

    // The kinds of customization registry entries.
    enum CharacterCustomizationKind : uint32_t
    {
        CharacterCustomizationKind_Color = 0,
        CharacterCustomizationKind_Texture = 1,
        CharacterCustomizationKind_Model = 2,
        CharacterCustomizationKind_EffectPackage = 3,
        CharacterCustomizationKind_Class = 4,
    };

    // What the character readers need of the customization registry; the player-control layer's registry
    // implements it.
    class CharacterCustomizationRegistry
    {
      public:
        // The index of the entry with that CRC; an unknown CRC is reported by the registry, which answers 0.
        virtual uint32_t findEntryIndex( uint32_t crc, uint32_t kind ) = 0;
        // The CRC of the entry; 0 for an index out of range.
        virtual uint32_t getEntryCrc( uint32_t index, uint32_t kind ) = 0;
        // The CRC of the registry colour nearest to the given one; 0 when the registry cannot tell yet.
        virtual uint32_t findNearestColor( float red, float green, float blue ) = 0;

      protected:
        ~CharacterCustomizationRegistry() = default;
    };

    // The player's inventory as the character reader reaches it: the player-control layer loads its slot ranges
    // from the current object of the stream.
    class SaveDataInventory
    {
      public:
        virtual bool load( SaveDataStream* pStream, uint32_t option, uint32_t reserved ) = 0;
        virtual bool save( SaveDataStream* pStream, uint32_t option ) = 0;

      protected:
        ~SaveDataInventory() = default;
    };

    // Registers the reflected types of the character document (the application's type registration).
    bool registerCharacterDocumentReflectionTypes();

    // The names of the character document.
    constexpr const char* CharacterDocumentEntityName = "Entity";
    constexpr const char* CharacterDocumentComponentDataName = "ComponentData";
    constexpr const char* CharacterDocumentPlayerControlName = "ServerPlayerControlComponent";
    constexpr const char* CharacterDocumentInventoryName = "Server Inventory Component";
    constexpr const char* CharacterDocumentSetupName = "CharacterSetup";
    constexpr const char* CharacterDocumentSelectorCrcsName = "PlayerCustomizationSelectorCRCs";

    // Reads the setup from a character save game in memory (its "SNPY" form too); false when the bytes are no
    // document or hold no character with its customization.
    bool loadPlayerCharacterFromBuffer( SaveDataHandler* pHandler, CharacterSetup* pSetup, const void* pData,
                                        uint64_t size, CharacterCustomizationRegistry* pRegistry );
    // Reads the character below the state's current element (the document's root); the inventory only when one
    // is given. True when the setup and the customization CRCs were read (and the inventory loaded).
    bool loadPlayerCharacter( SaveDataLoadState* pState, CharacterSetup* pSetup, SaveDataInventory* pInventory,
                              uint32_t inventoryOption, CharacterCustomizationRegistry* pRegistry );

    // Whether the bytes are a character save game that fits the transfer: a document (or its "SNPY" form) with
    // "Entity" and "ComponentData".
    bool validateCharacterBuffer( SaveDataHandler* pHandler, const void* pData, uint64_t size );

    // The container store of characters: the raw save game as the "CHAR" blob of the index (the character's
    // slot). The server keeps characters in the transfer only; these serve tools and tests.
    bool writePlayerCharacterToContainer( SaveDataContainerLock* pLock, uint32_t index, const void* pData,
                                          uint64_t size );
    bool loadPlayerCharacterFromContainer( SaveDataContainerLock* pLock, uint32_t index, CharacterSetup* pSetup,
                                           SaveDataInventory* pInventory, uint32_t inventoryOption,
                                           CharacterCustomizationRegistry* pRegistry );
    void deleteCharacterBlob( SaveDataContainerLock* pLock, uint32_t index );

    // The customization indices of the setup from the CRCs: every CRC that is not 0, and the effect package
    // always.
    void applySelectorCrcs( CharacterSetup* pSetup, const PlayerCustomizationSelectorCRCs* pCrcs,
                            CharacterCustomizationRegistry* pRegistry );
    // The CRCs of the entries that the setup's indices select.
    void collectSelectorCrcs( PlayerCustomizationSelectorCRCs* pCrcs, const CharacterSetup* pSetup,
                              CharacterCustomizationRegistry* pRegistry );
    // Older save games keep the hair and skin colours as red, green and blue below "CharacterSetup" →
    // "customization"; each one found replaces its colour CRC by that of the nearest registry colour.
    void readLegacyCustomizationColors( SaveDataLoadState* pState, PlayerCustomizationSelectorCRCs* pCrcs,
                                        CharacterCustomizationRegistry* pRegistry );

    namespace PlayerCustomization
    {
        // Reads "PlayerCustomizationSelectorCRCs" and, when read, maps it (and any legacy colours) onto the
        // setup's indices; answers whether it was read.
        bool readSelectorCrcs( SaveDataStream* pStream, CharacterSetup* pSetup,
                               CharacterCustomizationRegistry* pRegistry );
        // Writes "PlayerCustomizationSelectorCRCs" from the setup's indices.
        bool writeSelectorCrcs( SaveDataStream* pStream, const CharacterSetup* pSetup,
                                CharacterCustomizationRegistry* pRegistry );
        bool readSelectorCrcsFromState( SaveDataLoadState* pState, CharacterSetup* pSetup,
                                        CharacterCustomizationRegistry* pRegistry );
        bool writeSelectorCrcsToState( SaveDataSaveState* pState, const CharacterSetup* pSetup,
                                       CharacterCustomizationRegistry* pRegistry );
    }  // namespace PlayerCustomization
}  // namespace quor
