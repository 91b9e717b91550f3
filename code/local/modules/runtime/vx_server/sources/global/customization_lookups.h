#pragma once

// The character readers' lookups over the server bundle's customisation lists ("CCRR"): an entry's index is its
// position in the list of its kind. The full registry of the player-control layer also loads the entries'
// resources; until it plugs in, this keeps save games readable.

#include "character/sources/global/character_document.h"

#include <cstdint>

namespace quor
{
    struct CharacterCustomizationRegistryData;

    class BundleCustomizationLookups final : public CharacterCustomizationRegistry
    {
      public:
        void setData( const CharacterCustomizationRegistryData* pData ) { m_pData = pData; }

        // An unknown CRC (or no data) answers 0, the kind's first entry, as the registry does.
        uint32_t findEntryIndex( uint32_t crc, uint32_t kind ) override;
        uint32_t getEntryCrc( uint32_t index, uint32_t kind ) override;
        // Colours need their loaded resources: without them the first colour stands in.
        uint32_t findNearestColor( float red, float green, float blue ) override;

      private:
        const CharacterCustomizationRegistryData* m_pData = nullptr;
    };
}  // namespace quor
