// Character save games and reflected structs as documents from outside: the bytes are opened as a custom load state
// and read as a character (setup, customization CRCs, legacy colours) and as a reflected struct of every stored
// member kind, whose arrays must never be filled past the room prepared for them.

#include "savedata_fuzz_support.h"

#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "character/sources/global/character_document.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"

#include <cstdlib>
#include <cstring>

namespace quor
{
    enum FuzzColour : int32_t
    {
        FuzzColour_Red = 1,
        FuzzColour_Green = 2,
    };
    QUOR_REFLECT_ENUM( FuzzColour, QUOR_ENUM_VALUE( FuzzColour_Red ), QUOR_ENUM_VALUE( FuzzColour_Green ) );

    struct FuzzInner
    {
        int16_t a;
        float b;
    };
    QUOR_REFLECT_STRUCT( FuzzInner, QUOR_MEMBER( a ), QUOR_MEMBER( b ) );

    struct FuzzRecord
    {
        uint32_t id;
        Vector3 position;
        FuzzColour colour;
        FuzzInner inner;
        uint8_t bytes[ 4 ];
        FuzzInner pair[ 2 ];
        ds::DynamicArray< uint16_t > values;
        ds::DynamicArray< FuzzInner > inners;
        char letter;
        int64_t big;
        bool flag;
        float ratio;
    };
    QUOR_REFLECT_STRUCT( FuzzRecord, QUOR_MEMBER( id ), QUOR_MEMBER( position ), QUOR_MEMBER( colour ),
                         QUOR_MEMBER( inner ), QUOR_MEMBER( bytes ), QUOR_MEMBER( pair ), QUOR_MEMBER( values ),
                         QUOR_MEMBER( inners ), QUOR_MEMBER( letter ), QUOR_MEMBER( big ), QUOR_MEMBER( flag ),
                         QUOR_MEMBER( ratio ) );
}  // namespace quor

namespace
{
    class FuzzRegistry : public quor::CharacterCustomizationRegistry
    {
      public:
        uint32_t findEntryIndex( uint32_t crc, uint32_t ) override { return crc & 3u; }
        uint32_t getEntryCrc( uint32_t index, uint32_t kind ) override { return index * 16u + kind; }
        uint32_t findNearestColor( float red, float, float ) override { return red > 0.5f ? 1u : 2u; }
    };

    // Guard elements around the prepared array room: a read past the room changes them.
    struct GuardedRoom
    {
        uint16_t values[ 3 ];
        uint16_t valuesGuard;
        quor::FuzzInner inners[ 2 ];
        quor::FuzzInner innersGuard;
    };
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    SaveDataHandler* pHandler = fuzz::getFuzzSaveDataHandler();
    if( pHandler == nullptr )
    {
        return 0;
    }

    FuzzRegistry registry;
    CharacterSetup setup{};
    loadPlayerCharacterFromBuffer( pHandler, &setup, pData, size, &registry );
    if( setup.name[ sizeof( setup.name ) - 1u ] != '\0' )
    {
        abort();
    }
    validateCharacterBuffer( pHandler, pData, size );

    SaveDataLoadState* pState = pHandler->openCustomLoadState( pData, size );
    if( pState == nullptr )
    {
        return 0;
    }
    GuardedRoom room{};
    room.valuesGuard = 0x5a5au;
    room.innersGuard = { 0x5a5a, 0.0f };
    FuzzRecord record{};
    record.values = { room.values, 3u };
    record.inners = { room.inners, 2u };
    uint32_t signature = 0u;
    SaveData::readReflectedStruct( &signature, &record, pState, "r", "FuzzRecord" );
    if( room.valuesGuard != 0x5a5au || room.innersGuard.a != 0x5a5a || record.values.count > 3u ||
        record.inners.count > 2u || record.values.pData != room.values || record.inners.pData != room.inners )
    {
        abort();
    }
    int64_t value = 0;
    pState->readEnum( &value, "e" );
    if( pState->depth != 0u )
    {
        abort();  // every object entered is left again
    }
    pHandler->closeCustomLoadState( pState );
    return 0;
}
