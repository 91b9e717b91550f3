/*
 * Test double for ClientMessageSender that serves a configurable list of player handles, hands out
 * one fixed 64-byte payload buffer per allocation and captures the bytes of each sent message.
 * Tests set handles and refuseAllocation before driving the code under test, then inspect
 * allocated, freed and sent, often comparing the captured bytes with bigEndianWords output.
 */
#pragma once

#include "vx_world_sync/sources/global/client_message_sender.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quor::test
{
    struct SentMessage
    {
        uint32_t playerHandle;
        uint32_t channel;
        std::vector< uint8_t > bytes;
    };

    // The server's messaging as the handler sees it: the session's player handles and one message buffer.
    class RecordingMessaging : public ClientMessageSender
    {
      public:
        uint32_t getPlayerHandles( uint32_t* pHandles, uint32_t capacity ) override
        {
            uint32_t count = 0u;
            for( ; count < handles.size() && count < capacity; ++count )
            {
                pHandles[ count ] = handles[ count ];
            }
            return count;
        }
        // Every successful allocation returns the same payload buffer, so a later message
        // overwrites an earlier one; the capacity is clamped to 64, so a request for 100 gets 64.
        Result< MessageHandle > allocateClientMessage( uint32_t, uint32_t, uint32_t size ) override
        {
            if( refuseAllocation )
            {
                return Result< MessageHandle >::failure( ErrorId_TemporaryOutOfMemory );
            }
            MessageHandle message{};
            message.pPayload = payload;
            message.payloadCapacity = size < sizeof( payload ) ? size : sizeof( payload );
            ++allocated;
            return Result< MessageHandle >::success( message );
        }
        void freeClientMessage( const MessageHandle& ) override { ++freed; }
        void sendMessageToClient( uint32_t playerHandle, uint32_t gameChannel, MessageHandle* pMessage,
                                  uint64_t bitCount ) override
        {
            // Copies the bit count rounded up to whole bytes, so 13 bits copy 2 bytes and a partly
            // filled last byte is kept.
            sent.push_back( SentMessage{
                playerHandle, gameChannel,
                std::vector< uint8_t >( pMessage->pPayload, pMessage->pPayload + ( bitCount + 7u ) / 8u ) } );
        }

        std::vector< uint32_t > handles;
        bool refuseAllocation = false;
        uint8_t payload[ 64 ] = {};
        int allocated = 0;
        int freed = 0;
        std::vector< SentMessage > sent;
    };

    // The player of client slot 2 (a handle with generation bits above the slot).
    inline constexpr uint32_t PlayerOfClient2 = 0x1au;
    inline constexpr uint32_t PlayerOfClient0 = 0x4u;

    // Emits each word most significant byte first, four bytes per word, so 0x01020304 becomes 01
    // 02 03 04.
    inline std::vector< uint8_t > bigEndianWords( std::initializer_list< uint32_t > words )
    {
        std::vector< uint8_t > bytes;
        for( const uint32_t word : words )
        {
            for( int shift = 24; shift >= 0; shift -= 8 )
            {
                bytes.push_back( uint8_t( word >> shift ) );
            }
        }
        return bytes;
    }
}  // namespace quor::test
