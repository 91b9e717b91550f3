#pragma once

// The settings of a universe that its saved records and the server's settings file share: the gameplay mode, the
// universe size and the session's gameplay settings bits.

#include "base/sources/global/enum_list.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <cstdint>

namespace quor
{
#define QUOR_GAMEPLAY_MODE_VALUES( VALUE )                                                                             \
    VALUE( GameplayMode, Adventure, 0 )                                                                                \
    VALUE( GameplayMode, Creative, 1 )                                                                                 \
    VALUE( GameplayMode, Workshop, 2 )
    enum GameplayMode : int32_t
    {
        QUOR_GAMEPLAY_MODE_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };
    static_assert( sizeof( GameplayMode ) == 4u );

    // Several names share a value: written as text, a value takes the first name ("Small", never "Default").
    enum UniverseSize : int32_t
    {
        UniverseSize_Small = 0,
        UniverseSize_Normal = 1,
        UniverseSize_Large = 2,
        UniverseSize_XLarge = 3,
        UniverseSize_XXLarge = 4,
        UniverseSize_Count = 5,
        UniverseSize_Default = 0,
        UniverseSize_Min = 0,
        UniverseSize_Max = 4,
    };
    static_assert( sizeof( UniverseSize ) == 4u );

    // True when the settings word (none counts as 0) forbids saving the world.
    inline bool isWorldSavingDisabled( const uint32_t* pSettings )
    {
        return pSettings != nullptr && ( *pSettings & SessionGameplaySettingsMask_DisableSavingWorld ) != 0u;
    }

    QUOR_REFLECT_ENUM_LIST_WITH( GameplayMode, QUOR_ENUM_OPTIONS(.signatureCrc = 0x1A84D7E7u ),
                                 QUOR_GAMEPLAY_MODE_VALUES );
    // clang-format off
    QUOR_REFLECT_ENUM_WITH(
        UniverseSize, QUOR_ENUM_OPTIONS(.signatureCrc = 0x30BF3826u ),
        QUOR_ENUM_NAMED_VALUE( "Small", UniverseSize_Small ), QUOR_ENUM_NAMED_VALUE( "Normal", UniverseSize_Normal ),
        QUOR_ENUM_NAMED_VALUE( "Large", UniverseSize_Large ), QUOR_ENUM_NAMED_VALUE( "XLarge", UniverseSize_XLarge ),
        QUOR_ENUM_NAMED_VALUE( "XXLarge", UniverseSize_XXLarge ), QUOR_ENUM_NAMED_VALUE( "Count", UniverseSize_Count ),
        QUOR_ENUM_NAMED_VALUE( "Default", UniverseSize_Default ), QUOR_ENUM_NAMED_VALUE( "Min", UniverseSize_Min ),
        QUOR_ENUM_NAMED_VALUE( "Max", UniverseSize_Max ) );
    // clang-format on
}  // namespace quor
