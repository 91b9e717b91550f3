#pragma once

// Text chat through the server: the two chat messages of the TextChat channel and the administrators' text
// commands ("##" and a command word), which are collected while a pass receives and carried out after it.

#include "protocol/sources/global/protocol_message_description.h"

#include <cstdint>

namespace quor
{
    constexpr uint32_t TextChatCapacity = 256u;

    struct ClientToServerTextChatMessage
    {
        uint32_t textLength;
        uint8_t text[ TextChatCapacity ];
    };

    struct ServerToClientTextChatMessage
    {
        uint8_t sender;  // client index 0..3
        uint32_t textLength;
        uint8_t text[ TextChatCapacity ];
    };

    extern const ProtocolMessageTypeDescription ClientToServerTextChatMessageDescription;
    extern const ProtocolMessageTypeDescription ServerToClientTextChatMessageDescription;

    enum TextCommandId : uint32_t
    {
        TextCommandId_RegenerateIsland = 0u,
        TextCommandId_Count = 1u,
    };

    // The word after "##" that regenerates the sender's island.
    constexpr const char* RegenerateIslandCommandWord = "regenerate";

    // The command whose word has this CRC-32 (case folded); TextCommandId_Count when none.
    uint32_t findTextCommand( const uint8_t* pWord, uint64_t length );

    struct TextCommand
    {
        uint32_t id;      // TextCommandId
        uint32_t handle;  // the sender's player handle
    };

    struct TextCommandList
    {
        static constexpr uint32_t Capacity = 16u;
        TextCommand entries[ Capacity ];
        uint32_t count;

        // False, and nothing kept, when the list is full.
        bool append( uint32_t id, uint32_t handle );
    };
}  // namespace quor
