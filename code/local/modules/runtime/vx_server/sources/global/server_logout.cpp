/*
 * Runs the logout exchange with a client and streams the character save game to it. handleLogout
 * decodes a client's logout, moves the slot to LoggingOut and takes the player off the island,
 * which writes the entity into the save game. It reports the player gone once the client's CRC
 * matches the complete save game. sendLogoutMessage sends save game parts while the copy holds the
 * entity and Finished otherwise; sendCharacterSaveGame sends parts on its own channel. Both put
 * nextPart back when a send fails, so the part is retried.
 */
#include "vx_server/sources/global/server_logout.h"

#include "vx_world_sync/sources/global/login_messages.h"
#include "vx_server/sources/global/server.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_server/sources/global/server_pass_handlers.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "character/sources/global/character_document.h"
#include "savedata/sources/global/savedata_handler.h"

#include <cstring>

namespace quor
{
    namespace
    {
        constexpr ProtocolMessageEnumValueDescription s_logoutStateValues[] = {
            QUOR_LOGOUT_STATE_TYPE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constinit const ProtocolMessageTypeDescription s_logoutStateDescription =
            protocol::makeEnumTypeDescription< LogoutStateType >( "LogoutStateType", s_logoutStateValues, 2u );

        // Not const: the enum bit count is copied in before main runs.
        constinit ProtocolMessageFieldDescription s_logoutFields[] = {
            QUOR_PROTOCOL_FIELD( LogoutMessage, clientCharacterSaveGameCRC, UInt32 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( LogoutMessage, serverSaveGame, hasServerSaveGame, Message,
                                          &CharacterSaveGameMessageDescription ),
            QUOR_PROTOCOL_FIELD( LogoutMessage, state, Enum, &s_logoutStateDescription ) };
        // Runs at static initialization and writes into s_logoutFields, which is why that table is
        // not const.
        const ProtocolEnumFieldSetup s_logoutFieldSetup( s_logoutFields );

        // Whether the copy holds the player's entity: the island stores it there when the player leaves it.
        bool holdsPlayerEntity( SaveDataHandler* pHandler, const CharacterDataTransfer& saveGame )
        {
            // An incomplete or empty transfer counts as holding no entity, so sendLogoutMessage
            // sends Finished for it.
            if( pHandler == nullptr || !saveGame.isComplete() || saveGame.size == 0u )
            {
                return false;
            }
            SaveDataLoadState* pState = pHandler->openCustomLoadState( saveGame.data, saveGame.size );
            if( pState == nullptr )
            {
                return false;
            }
            // Both the entity object and its component data object must be present. The load state
            // is closed before returning either way.
            const bool holds =
                pState->enterObject( CharacterDocumentEntityName ) && pState->enterObject( CharacterDocumentComponentDataName );
            pHandler->closeCustomLoadState( pState );
            return holds;
        }
    }  // namespace

    constinit const ProtocolMessageTypeDescription LogoutMessageDescription =
        protocol::makeMessageTypeDescription< LogoutMessage >( "LogoutMessage", s_logoutFields );

    // Ignores senders that own no slot. An empty message reports the player gone at once. A full
    // message starts the logout on first receipt, restarts the logout timer each time, and reports
    // the player gone when the CRCs match.
    void Server::handleLogout( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount )
    {
        // A message of a player who no longer owns the slot must not release its new owner.
        ClientSlot* pSlot = clients.findPlayer( senderHandle );
        if( pSlot == nullptr || pSlot->flags == 0u )
        {
            return;
        }
        ClientSlot& slot = *pSlot;
        if( bitCount == 0u )
        {
            reportPlayerLeft( &slot );
            return;
        }
        // The message is freed right after decoding; only the CRC is kept. A message that does not
        // decode changes nothing.
        LogoutMessage* pMessage = static_cast< LogoutMessage* >(
            settings.pAllocator->allocate( sizeof( LogoutMessage ), 16u, 0u, "LogoutMessage" ) );
        if( pMessage == nullptr )
        {
            return;
        }
        memset( static_cast< void* >( pMessage ), 0, sizeof( *pMessage ) );
        const bool decoded = decodeProtocolMessage( pMessage, &LogoutMessageDescription, pData, bitCount );
        const uint32_t reportedCrc = pMessage->clientCharacterSaveGameCRC;
        settings.pAllocator->free( pMessage, 0u );
        if( !decoded )
        {
            return;
        }
        // Only the first logout message moves the player off the island. Repeated messages skip
        // this and only refresh the timer and compare the CRC.
        if( slot.has( ClientSlotFlags_LoggedIn ) && !slot.has( ClientSlotFlags_LoggingOut ) )
        {
            slot.flags = ( slot.flags & ~uint32_t( ClientSlotFlags_LoggedIn ) ) | ClientSlotFlags_LoggingOut;
            // Takes the player off the island at once; the island stores the player into the save game on the way.
            pPassHandlers->preparePlayerIslandSwitch( this, getPlayerSlotIndex( senderHandle ), InvalidIslandReference );
        }
        slot.logoutTimer = LogoutTimerSeconds;
        // A CRC that differs, or a save game still incomplete, leaves the player in LoggingOut
        // until a later message matches.
        if( slot.characterSaveGame.isComplete() && reportedCrc == slot.characterSaveGame.crc )
        {
            reportPlayerLeft( &slot );
        }
    }

    // While the copy holds the player's entity, each call sends the next part as Pending with a
    // CRC of 0. Otherwise it sends Finished with no save game.
    void Server::sendLogoutMessage( ClientSlot* pSlot )
    {
        LogoutMessage* pMessage = static_cast< LogoutMessage* >(
            settings.pAllocator->allocate( sizeof( LogoutMessage ), 16u, 0u, "LogoutMessage" ) );
        if( pMessage == nullptr || pMessaging == nullptr )
        {
            MemoryAllocator::freeIfSet( settings.pAllocator, pMessage );
            return;
        }
        memset( static_cast< void* >( pMessage ), 0, sizeof( *pMessage ) );
        const uint8_t part = pSlot->characterSaveGame.nextPart;
        if( holdsPlayerEntity( settings.pSaveDataHandler, pSlot->characterSaveGame ) )
        {
            CharacterDataTransfer::readNextPart( &pSlot->characterSaveGame, &pMessage->serverSaveGame );
            pMessage->hasServerSaveGame = true;
            pMessage->state = LogoutStateType_Pending;
            pMessage->clientCharacterSaveGameCRC = 0u;
        }
        else
        {
            pMessage->state = LogoutStateType_Finished;
        }
        // A part that did not go out is sent again next pass.
        if( !sendProtocolMessage( pMessaging, pSlot->handle, ProtocolChannel_Logout, pMessage, &LogoutMessageDescription,
                                  0u ) )
        {
            pSlot->characterSaveGame.nextPart = part;
        }
        settings.pAllocator->free( pMessage, 0u );
    }

    // Sends the next part of characterSaveGame. A failed send puts nextPart back so the same part
    // goes out next time.
    void Server::sendCharacterSaveGame( ClientSlot* pSlot )
    {
        CharacterSaveGameMessage* pMessage = static_cast< CharacterSaveGameMessage* >( settings.pAllocator->allocate(
            sizeof( CharacterSaveGameMessage ), 16u, 0u, "CharacterSaveGameMessage" ) );
        if( pMessage == nullptr || pMessaging == nullptr )
        {
            MemoryAllocator::freeIfSet( settings.pAllocator, pMessage );
            return;
        }
        memset( static_cast< void* >( pMessage ), 0, sizeof( *pMessage ) );
        const uint8_t part = pSlot->characterSaveGame.nextPart;
        CharacterDataTransfer::readNextPart( &pSlot->characterSaveGame, pMessage );
        if( !sendProtocolMessage( pMessaging, pSlot->handle, ProtocolChannel_CharacterSaveGame, pMessage,
                                  &CharacterSaveGameMessageDescription, 0u ) )
        {
            pSlot->characterSaveGame.nextPart = part;
        }
        else if( pSlot->characterSaveGame.nextPart == 0u )
        {
            // A round is complete: the next one starts 10 s later at the earliest.
            pSlot->lastSaveGameSendTime = lastUpdateTime;
        }
        settings.pAllocator->free( pMessage, 0u );
    }
}  // namespace quor
