/*
 * Keeps, per player slot, one message socket for each protocol channel, a login state and
 * per-channel traffic statistics with a history ring. construct runs first, then init;
 * syncClientSockets, given the current time, matches the slots to the session's player list,
 * opening sockets for new handles, rolling one-second traffic windows and closing slots whose
 * player left. Receiving goes through receiveNextMessage, which visits the slots in turn, each
 * message returning through releaseMessage. Sending takes allocateClientMessage, then
 * sendMessageToClient or freeClientMessage; sendProtocolMessage does this for a described record.
 * destruct closes every slot and the wake event.
 */
#include "vx_world_sync/sources/global/server_messaging.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/player_count.h"
#include "os/sources/global/event_notifier.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <cstring>

namespace quor
{
    // Writes the player's slot index and its full handle into the caller's buffer of capacity
    // bytes.
    void nameClientWarningSource( char* pBuffer, size_t capacity, uint64_t playerHandle )
    {
        formatStringToBuffer( pBuffer, capacity, "client %u (player 0x%08x)",
                              getPlayerSlotIndex( uint32_t( playerHandle ) ), uint32_t( playerHandle ) );
    }

    namespace
    {
        // One second in nanoseconds: the length of each traffic window.
        constexpr uint64_t TrafficWindowNs = 1000000000u;

        // Frees the history before zeroing, since the memset also wipes the pointer; afterwards
        // every counter, the capacity and the channel are 0.
        void clearStats( ChannelTrafficStats* pStats, MemoryAllocator* pAllocator )
        {
            MemoryAllocator::freeIfSet( pAllocator, pStats->pHistory );
            memset( static_cast< void* >( pStats ), 0, sizeof( *pStats ) );
        }

        // A ring of historyCapacity values starting at historyStart. With capacity 4, four pushes
        // fill slots 0 to 3; a fifth overwrites slot 0 and moves historyStart to 1, so the oldest
        // value is then in slot 1.
        void pushHistory( ChannelTrafficStats* pStats, float value )
        {
            // A stats record whose history could not be allocated keeps no history.
            if( pStats->pHistory == nullptr || pStats->historyCapacity == 0u )
            {
                return;
            }
            if( pStats->historyCount < pStats->historyCapacity )
            {
                pStats->pHistory[ ( pStats->historyStart + pStats->historyCount ) % pStats->historyCapacity ] = value;
                ++pStats->historyCount;
                return;
            }
            // Full: the oldest entry gives way.
            pStats->pHistory[ pStats->historyStart ] = value;
            pStats->historyStart = ( pStats->historyStart + 1u ) % pStats->historyCapacity;
        }
    }  // namespace

    // Fills every channel's entry of the caller's table and returns a view of it with its count
    // and stride; the table keeps the two dictionary pointers, so they must stay valid while it is
    // used.
    ProtocolChannelDefinitions makeProtocolChannelDefinitions( ProtocolChannelDefinition ( &table )[ ProtocolChannel_Count ],
                                                               const uint8_t* pGameDataDictionary,
                                                               const uint8_t* pEntityReplicationDictionary )
    {
        // Reliable (resent by the session) only where the server sends a message once; every other channel's
        // content is sent again by the server until the client acknowledges it or newer state replaces it.
        table[ ProtocolChannel_Login ] = { "Login", CompressionKind_None, nullptr, 0u, 0u };
        table[ ProtocolChannel_Logout ] = { "Logout", CompressionKind_None, nullptr, 0u, 0u };
        table[ ProtocolChannel_GameData ] = { "GameData", CompressionKind_ZstdDictionary, pGameDataDictionary,
                                              ChannelDictionarySize, 0u };
        table[ ProtocolChannel_EntityReplication ] = { "EntityReplication", CompressionKind_ZstdDictionary,
                                                       pEntityReplicationDictionary, ChannelDictionarySize, 0u };
        table[ ProtocolChannel_IslandReplication ] = { "IslandReplication", CompressionKind_Snappy, nullptr, 0u, 0u };
        table[ ProtocolChannel_FluidReplication ] = { "FluidReplication", CompressionKind_Snappy, nullptr, 0u, 0u };
        table[ ProtocolChannel_CharacterSaveGame ] = { "CharacterSaveGame", CompressionKind_None, nullptr, 0u, 0u };
        // MetricsEvents, TextChat and SessionInfo are the only reliable channels.
        table[ ProtocolChannel_MetricsEvents ] = { "MetricsEvents", CompressionKind_None, nullptr, 0u,
                                                   SessionChannelFlag_Reliable };
        table[ ProtocolChannel_TextChat ] = { "TextChat", CompressionKind_None, nullptr, 0u, SessionChannelFlag_Reliable };
        table[ ProtocolChannel_PlayerInfo ] = { "PlayerInfo", CompressionKind_None, nullptr, 0u, 0u };
        table[ ProtocolChannel_SessionInfo ] = { "SessionInfo", CompressionKind_None, nullptr, 0u,
                                                 SessionChannelFlag_Reliable };
        table[ ProtocolChannel_QuestData ] = { "QuestData", CompressionKind_None, nullptr, 0u, 0u };
        return ProtocolChannelDefinitions{ table, ProtocolChannel_Count, uint32_t( sizeof( ProtocolChannelDefinition ) ) };
    }

    // Must precede init: zeroing clients leaves every slot's handle 0, marking it empty, and every
    // socket pointer null.
    void ServerMessaging::construct()
    {
        pAllocator = nullptr;
        pSession = nullptr;
        pWakeEvent = nullptr;
        roundRobin = 0u;
        memset( static_cast< void* >( clients ), 0, sizeof( clients ) );
    }

    // Always returns true: without the wake event, sockets are created with a null notifier and
    // the warning is all that changes here.
    bool ServerMessaging::init( MemoryAllocator* pMessagingAllocator, SessionSystem* pSessionSystem )
    {
        pAllocator = pMessagingAllocator;
        pSession = pSessionSystem;
        const Result< EventNotifier* > event = EventNotifier::create( pAllocator, "ServerMessaging" );
        pWakeEvent = event.isOk() ? event.value : nullptr;
        if( pWakeEvent == nullptr )
        {
            traceWarning( "[server] The wake-up event could not be created: the server loop wakes every 100 ms.\n" );
        }
        return true;
    }

    void ServerMessaging::destruct()
    {
        releaseClientSockets();
    }

    // Sockets are destroyed only while a session is set; the pointers are cleared either way.
    // Handle 0 and ClientSocketState_None mark the slot free again.
    void ServerMessaging::closeRecord( ClientSocketSet* pRecord )
    {
        for( uint32_t channel = 0u; channel < ProtocolChannel_Count; ++channel )
        {
            if( pRecord->pSockets[ channel ] != nullptr && pSession != nullptr )
            {
                Session::destroyMessageSocket( pSession, pRecord->pSockets[ channel ] );
            }
            pRecord->pSockets[ channel ] = nullptr;
            clearStats( &pRecord->stats[ channel ], pAllocator );
        }
        pRecord->handle = 0u;
        pRecord->state = ClientSocketState_None;
    }

    // Three passes over the session's current handles: open sockets for handles new to their slot,
    // roll each open slot's traffic windows, then close every slot whose handle is no longer
    // listed. Nothing happens without a session.
    void ServerMessaging::syncClientSockets( uint64_t now )
    {
        if( pSession == nullptr )
        {
            return;
        }
        uint32_t handles[ MaxPlayerCount ] = {};
        const uint32_t count = Session::getPlayerHandles( handles, MaxPlayerCount, pSession );
        for( uint32_t index = 0u; index < count; ++index )
        {
            const uint32_t handle = handles[ index ];
            ClientSocketSet* pRecord = &clients[ getPlayerSlotIndex( handle ) ];
            // Same player as before: its sockets stay as they are.
            if( pRecord->handle == handle )
            {
                continue;
            }
            // Another player took the slot (or it was empty): the old sockets go, twelve new ones come.
            if( pRecord->handle != 0u )
            {
                closeRecord( pRecord );
            }
            bool complete = true;
            // Stops at the first socket the session fails to create.
            for( uint32_t channel = 0u; channel < ProtocolChannel_Count && complete; ++channel )
            {
                MessageSocketParameters parameters{};
                parameters.kind = SessionSocketKind_Player;
                parameters.gameChannel = channel;
                // What these channels bring is used at the islands' ticks, whose passes take it before the islands
                // update (the server wakes for the ticks while a player is on an island): a wake for each client
                // state or acknowledgement only ran a pass without a tick to move the message from one queue to
                // the next, 120 and more a second for four idle players, and one per fluid acknowledgement more
                // while their water flows.
                parameters.pNotifier = ( TickTakenChannelMask & ( 1u << channel ) ) != 0u ? nullptr : pWakeEvent;
                parameters.playerHandle = handle;
                pRecord->pSockets[ channel ] = Session::createMessageSocket( pSession, parameters );
                complete = pRecord->pSockets[ channel ] != nullptr;
            }
            if( !complete )
            {
                // The next pass tries again.
                closeRecord( pRecord );
                continue;
            }
            pRecord->handle = handle;
            pRecord->state = ClientSocketState_Open;
            for( uint32_t channel = 0u; channel < ProtocolChannel_Count; ++channel )
            {
                ChannelTrafficStats* pStats = &pRecord->stats[ channel ];
                // A failed allocation leaves capacity 0, which makes pushHistory do nothing for
                // this channel.
                pStats->pHistory = static_cast< float* >( pAllocator->allocate(
                    sizeof( float ) * ChannelTrafficStats::HistoryCapacity, 16u, 0u, "ChannelTrafficHistory" ) );
                pStats->historyCapacity = pStats->pHistory != nullptr ? ChannelTrafficStats::HistoryCapacity : 0u;
                // The first window starts when the sockets open.
                pStats->windowStart = now;
                pStats->channel = channel;
            }
        }
        for( uint32_t index = 0u; index < count; ++index )
        {
            ClientSocketSet* pRecord = &clients[ getPlayerSlotIndex( handles[ index ] ) ];
            if( pRecord->handle != handles[ index ] )
            {
                continue;
            }
            for( ChannelTrafficStats& stats : pRecord->stats )
            {
                // Requiring now >= windowStart keeps a time before the window's start from
                // wrapping the unsigned difference into a huge value. After a full second the
                // window's bits go into the history in units of 1024 bits: 204800 bits push 200.0.
                if( now >= stats.windowStart && now - stats.windowStart >= TrafficWindowNs )
                {
                    stats.windowStart = now;
                    pushHistory( &stats, float( double( stats.sentBits ) / 1024.0 ) );
                    // lastSecondMessages keeps the closed window's message count; the running
                    // counters start again from zero.
                    stats.lastSecondMessages = stats.sentMessages;
                    stats.sentBits = 0u;
                    stats.sentMessages = 0u;
                }
            }
        }
        // A slot whose player is gone from the session's list is closed, so a later player taking
        // the slot starts fresh.
        for( ClientSocketSet& record : clients )
        {
            if( record.handle == 0u )
            {
                continue;
            }
            bool listed = false;
            for( uint32_t index = 0u; index < count; ++index )
            {
                listed = listed || handles[ index ] == record.handle;
            }
            if( !listed )
            {
                closeRecord( &record );
            }
        }
    }

    // Scans the channels in channelMask (channel n is bit n) from the lowest and returns the first
    // message that counts; the caller gives it back through releaseMessage. False when the handle
    // is 0 or does not own its slot, or there is no session.
    bool ServerMessaging::receiveClientMessage( ServerReceivedMessage* pMessage, uint32_t handle, uint32_t channelMask )
    {
        ClientSocketSet* pRecord = &clients[ getPlayerSlotIndex( handle ) ];
        if( pRecord->handle != handle || handle == 0u || pSession == nullptr )
        {
            return false;
        }
        for( uint32_t channel = 0u; channel < ProtocolChannel_Count; ++channel )
        {
            if( ( channelMask & ( 1u << channel ) ) == 0u || pRecord->pSockets[ channel ] == nullptr )
            {
                continue;
            }
            // Keeps receiving on this channel until the session reports an error, taken as nothing
            // more to read now.
            for( ;; )
            {
                const ReceivedMessage received = Session::receiveMessage( pSession, pRecord->pSockets[ channel ] );
                if( received.error != ErrorId_Ok )
                {
                    break;
                }
                // A Login message moves the slot to LoggingIn, which only closeRecord resets; from
                // then on messages of every masked channel are returned.
                if( channel == ProtocolChannel_Login )
                {
                    pRecord->state = ClientSocketState_LoggingIn;
                }
                if( pRecord->state == ClientSocketState_LoggingIn )
                {
                    *pMessage = ServerReceivedMessage{ received.pMessage, pRecord->pSockets[ channel ], received.pPayload,
                                                       received.payloadSize, channel, pRecord->handle };
                    return true;
                }
                // Nothing counts before the player's first Login message.
                Session::releaseReceivedMessage( pSession, received.pMessage );
            }
        }
        return false;
    }

    // Visits the slots starting at roundRobin. On success the next search starts two slots past
    // the one that answered, so if slot 1 answered it starts at slot 3, wrapping modulo
    // MaxPlayerCount. When no slot has a message the start moves on by one.
    bool ServerMessaging::receiveNextMessage( ServerReceivedMessage* pMessage, uint32_t channelMask )
    {
        for( uint32_t step = 0u; step < MaxPlayerCount; ++step )
        {
            const uint64_t index = ( roundRobin + step ) % MaxPlayerCount;
            if( clients[ index ].handle != 0u &&
                receiveClientMessage( pMessage, clients[ index ].handle, channelMask ) )
            {
                roundRobin = ( index + 2u ) % MaxPlayerCount;
                return true;
            }
        }
        roundRobin = ( roundRobin + 1u ) % MaxPlayerCount;
        return false;
    }

    // Does nothing for a null pMessage or once the session is gone.
    void ServerMessaging::releaseMessage( const ServerReceivedMessage& message )
    {
        if( message.pMessage != nullptr && pSession != nullptr )
        {
            Session::releaseReceivedMessage( pSession, message.pMessage );
        }
    }

    // Fails for a channel out of range, no session, a handle that is 0 or does not own its slot, a
    // missing socket, or a failed session allocation; on failure *pHandle is untouched.
    bool ServerMessaging::allocateClientMessage( MessageHandle* pHandle, uint32_t handle, uint32_t channel )
    {
        if( channel >= ProtocolChannel_Count || pSession == nullptr )
        {
            return false;
        }
        ClientSocketSet* pRecord = &clients[ getPlayerSlotIndex( handle ) ];
        if( pRecord->handle != handle || handle == 0u || pRecord->pSockets[ channel ] == nullptr )
        {
            return false;
        }
        const Result< MessageHandle > allocated = Session::allocateMessage( pSession, pRecord->pSockets[ channel ], 0u );
        if( !allocated.isOk() )
        {
            return false;
        }
        *pHandle = allocated.value;
        return true;
    }

    // Checks nothing: the handle must come from allocateClientMessage for the same handle and
    // channel. usedSize is the bit count rounded up to bytes, 37 bits giving 5; the statistics
    // count bits, not bytes.
    void ServerMessaging::sendMessageToClient( MessageHandle* pHandle, uint32_t handle, uint32_t channel,
                                               uint64_t bitCount )
    {
        ClientSocketSet* pRecord = &clients[ getPlayerSlotIndex( handle ) ];
        pHandle->usedSize = uint32_t( ( bitCount + 7u ) / 8u );
        Session::sendMessage( pSession, pRecord->pSockets[ channel ], *pHandle );
        pRecord->stats[ channel ].sentBits += bitCount;
        pRecord->stats[ channel ].sentMessages += 1u;
    }

    void ServerMessaging::beginSendBatch() { Session::holdSendWakeups(); }

    void ServerMessaging::endSendBatch() { Session::releaseSendWakeups(); }

    void ServerMessaging::freeClientMessage( const MessageHandle& handle )
    {
        Session::freeSendMessage( pSession, handle );
    }

    // Closes every slot while the session is still set, then destroys the wake event; clearing
    // pSession afterwards makes later allocate and receive calls fail.
    void ServerMessaging::releaseClientSockets()
    {
        for( ClientSocketSet& record : clients )
        {
            closeRecord( &record );
        }
        if( pWakeEvent != nullptr )
        {
            EventNotifier::destroy( pAllocator, pWakeEvent );
            pWakeEvent = nullptr;
        }
        pSession = nullptr;
    }

    // Writes the record with its description, appends extraZeroBits zero bits, and sends only when
    // nothing overflowed the payload; an overflowing message is freed and false returned, as is a
    // failed allocation.
    bool sendProtocolMessage( ServerMessaging* pMessaging, uint32_t handle, uint32_t channel, const void* pRecord,
                              const ProtocolMessageTypeDescription* pDescription, uint32_t extraZeroBits )
    {
        MessageHandle message{};
        if( !pMessaging->allocateClientMessage( &message, handle, channel ) )
        {
            return false;
        }
        BitWriteStream writer;
        writer.open( message.pPayload, message.payloadCapacity );
        protocol::writeMessageToBitStream( &writer, pRecord, pDescription );
        for( uint32_t bit = 0u; bit < extraZeroBits; ++bit )
        {
            writer.writeBits( 0u, 1u );
        }
        if( writer.hasOverflow() )
        {
            pMessaging->freeClientMessage( message );
            return false;
        }
        pMessaging->sendMessageToClient( &message, handle, channel, writer.bitPosition );
        return true;
    }

    // The byte count handed to the reader is bitCount rounded up: 37 bits give 5 bytes, so up to 7
    // padding bits are readable. Returns the codec's result.
    bool decodeProtocolMessage( void* pRecord, const ProtocolMessageTypeDescription* pDescription, const uint8_t* pData,
                                uint64_t bitCount )
    {
        BitReadStream reader;
        reader.open( pData, ( bitCount + 7u ) / 8u );
        return protocol::readMessageFromBitStream( pRecord, &reader, pDescription );
    }
}  // namespace quor
