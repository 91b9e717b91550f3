#pragma once

#include <cstddef>
#include <cstdint>

// One list per enum: a macro that calls VALUE( Enum, Name, number ) for each enumerator Enum_Name, in the order that
// the tables of its names list them. The enum is made from the list, and so is every table of its names (a protocol
// description's, a reflection record's, a table of short names), so that no name can drift from its value:
//
//     #define QUOR_GAMEPLAY_MODE_VALUES( VALUE )  (one entry a line)
//         VALUE( GameplayMode, Adventure, 0 )
//         VALUE( GameplayMode, Creative, 1 )
//
//     enum GameplayMode : int32_t
//     {
//         QUOR_GAMEPLAY_MODE_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
//     };
//
//     // names "GameplayMode_Adventure", ...
//     constexpr ProtocolMessageEnumValueDescription s_gameplayModeValues[] = {
//         QUOR_GAMEPLAY_MODE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
//     // names "Adventure", ...
//     QUOR_REFLECT_ENUM_LIST( GameplayMode, QUOR_GAMEPLAY_MODE_VALUES );
//     // "Adventure", "Creative" (QUOR_ENUM_LIST_FULL_NAME: "GameplayMode_Adventure", ...), indexed by value, which
//     // QUOR_ENUM_LIST_IS_SEQUENCE checks
//     const char* const s_names[] = { QUOR_GAMEPLAY_MODE_VALUES( QUOR_ENUM_LIST_NAME ) };

#define QUOR_ENUM_LIST_ENUMERATOR( Enum, Name, number ) Enum##_##Name = number,
#define QUOR_ENUM_LIST_NAME( Enum, Name, number ) #Name,
#define QUOR_ENUM_LIST_FULL_NAME( Enum, Name, number ) #Enum "_" #Name,
#define QUOR_ENUM_LIST_COUNT( Enum, Name, number ) +1u
#define QUOR_ENUM_LIST_NUMBER( Enum, Name, number ) int64_t( Enum##_##Name ),

// True when the list's values are 0, 1, 2, ... in its order, so that a table made from it can be indexed by value.
#define QUOR_ENUM_LIST_IS_SEQUENCE( LIST ) ::quor::enumlist::isSequence( { LIST( QUOR_ENUM_LIST_NUMBER ) } )

namespace quor::enumlist
{
    template< size_t Count >
    constexpr bool isSequence( const int64_t ( &values )[ Count ] )
    {
        for( size_t index = 0u; index < Count; ++index )
        {
            if( values[ index ] != int64_t( index ) )
            {
                return false;
            }
        }
        return true;
    }
}
