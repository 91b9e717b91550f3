#pragma once

// A localised text as game data and saves carry it: the id of its tag; the clients hold the texts.

#include "dataschema/sources/global/reflection_declaration.h"

#include <cstdint>

namespace quor
{
    struct LocaString
    {
        uint32_t tagId;
    };
    static_assert( sizeof( LocaString ) == 4u );
    QUOR_REFLECT_STRUCT( LocaString, QUOR_MEMBER( tagId ) );
}  // namespace quor
