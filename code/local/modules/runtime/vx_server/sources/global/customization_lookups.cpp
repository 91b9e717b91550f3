/*
 * Answers the character readers' customisation questions from the server bundle's registry data. A
 * kind selects one of five lists, and an entry's index is its position in that list. Every lookup
 * falls back to 0 for anything it cannot resolve, so until setData supplies data each answer is a
 * fallback.
 */
#include "vx_server/sources/global/customization_lookups.h"

#include "base/sources/global/trace.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    namespace
    {
        // Maps a kind to its list. Null data or a kind outside the five gives null, which both
        // callers treat as an empty list.
        const ds::DynamicArray< CustomizationElementResourceLink >* getList(
            const CharacterCustomizationRegistryData* pData, uint32_t kind )
        {
            if( pData == nullptr )
            {
                return nullptr;
            }
            switch( kind )
            {
                case CharacterCustomizationKind_Color:
                    return &pData->customizationColors;
                case CharacterCustomizationKind_Texture:
                    return &pData->customizationTextures;
                case CharacterCustomizationKind_Model:
                    return &pData->customizationModels;
                case CharacterCustomizationKind_EffectPackage:
                    return &pData->effectPackages;
                case CharacterCustomizationKind_Class:
                    return &pData->characterClasses;
                default:
                    return nullptr;
            }
        }
    }  // namespace

    uint32_t BundleCustomizationLookups::findEntryIndex( uint32_t crc, uint32_t kind )
    {
        const ds::DynamicArray< CustomizationElementResourceLink >* pList = getList( m_pData, kind );
        // The first match wins, checked against both the current CRC and the old save-game one.
        // For example, with entries A and B where B's old CRC is X, a crc of X returns 1.
        for( uint32_t index = 0u; pList != nullptr && pList->pData != nullptr && index < pList->count; ++index )
        {
            // Older save games name an entry by the CRC it had then.
            if( pList->pData[ index ].customizationElementCRC == crc || pList->pData[ index ].oldSaveGameCRC == crc )
            {
                return index;
            }
        }
        traceWarning( "[server] Unknown customization %hc of kind %u.\n", crc, kind );
        return 0u;
    }

    uint32_t BundleCustomizationLookups::getEntryCrc( uint32_t index, uint32_t kind )
    {
        const ds::DynamicArray< CustomizationElementResourceLink >* pList = getList( m_pData, kind );
        // No data, an unknown kind or an index past the end all give CRC 0.
        if( pList == nullptr || pList->pData == nullptr || index >= pList->count )
        {
            return 0u;
        }
        return pList->pData[ index ].customizationElementCRC;
    }

    // The colour arguments are ignored. The answer is the first colour's CRC, or 0 when there are
    // no colours.
    uint32_t BundleCustomizationLookups::findNearestColor( float, float, float )
    {
        return getEntryCrc( 0u, CharacterCustomizationKind_Color );
    }
}  // namespace quor
