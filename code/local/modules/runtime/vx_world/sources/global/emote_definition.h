#pragma once

// An emote the islands offer their players: what the client shows for it and how long it plays. The server bundle
// lists them; a player's emote request names one by its position in that list.

#include "vx_world/sources/global/game_data_handles.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct EmoteDefinition
    {
        StringId locaName;  // the emote's name text
        StringId uiImage;   // its picture
        const char* animationStateName;
        float animationTime;  // seconds; 0: it plays until another action interrupts it
    };
    static_assert( sizeof( EmoteDefinition ) == 24u && offsetof( EmoteDefinition, uiImage ) == 4u &&
                   offsetof( EmoteDefinition, animationStateName ) == 8u &&
                   offsetof( EmoteDefinition, animationTime ) == 16u );
    QUOR_REFLECT_STRUCT( EmoteDefinition, QUOR_MEMBER_AS( locaName, &ReflectionType_StringId ),
                         QUOR_MEMBER_AS( uiImage, &ReflectionType_StringId ), QUOR_MEMBER( animationStateName ),
                         QUOR_MEMBER( animationTime ) );
}  // namespace quor
