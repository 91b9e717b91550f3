/*
 * Handles text chat from clients. A chat message is decoded and accepted only from a player whose
 * credentials were accepted. Text starting with "##" whose remaining word matches a known command
 * is queued in textCommands instead of being relayed. Any other text is traced, then sent to every
 * player handle of the session, tagged with the sender's slot index. runTextCommands later carries
 * out the queued commands, but only for clients in the admin rights group, and then empties the
 * list.
 */
#include "vx_server/sources/global/server_chat.h"

#include "entity/sources/global/player_count.h"
#include "vx_server/sources/global/server.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include "base/sources/global/outside_text.h"
#include "base/sources/global/crc.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The client's message holds only the text, with textLength as the count of the repeated
        // field.
        constinit const ProtocolMessageFieldDescription s_clientChatFields[] = {
            QUOR_PROTOCOL_REPEATED_FIELD( ClientToServerTextChatMessage, text, textLength, UInt8 ) };
        // The server's message puts the sender's slot index ahead of the same text field.
        constinit const ProtocolMessageFieldDescription s_serverChatFields[] = {
            QUOR_PROTOCOL_FIELD( ServerToClientTextChatMessage, sender, UInt8 ),
            QUOR_PROTOCOL_REPEATED_FIELD( ServerToClientTextChatMessage, text, textLength, UInt8 ) };
    }  // namespace

    constinit const ProtocolMessageTypeDescription ClientToServerTextChatMessageDescription =
        protocol::makeMessageTypeDescription< ClientToServerTextChatMessage >( "ClientToServerTextChatMessage",
                                                                               s_clientChatFields );
    constinit const ProtocolMessageTypeDescription ServerToClientTextChatMessageDescription =
        protocol::makeMessageTypeDescription< ServerToClientTextChatMessage >( "ServerToClientTextChatMessage",
                                                                               s_serverChatFields );

    // Words are compared by their CRC-32 against a table built once, on the first call; the return
    // is TextCommandId_Count when no entry matches.
    uint32_t findTextCommand( const uint8_t* pWord, uint64_t length )
    {
        // One entry per TextCommandId: the CRC-32 of its word.
        static const uint32_t s_commandCrcs[ TextCommandId_Count ] = {
            computeDataCrc32( RegenerateIslandCommandWord, strlen( RegenerateIslandCommandWord ) ) };
        const uint32_t crc = computeDataCrc32( pWord, length );
        for( uint32_t id = 0u; id < TextCommandId_Count; ++id )
        {
            if( s_commandCrcs[ id ] == crc )
            {
                return id;
            }
        }
        return TextCommandId_Count;
    }

    // Returns false and leaves the list unchanged when Capacity entries are already held;
    // handleTextChat ignores that result, so such a command is neither queued nor relayed.
    bool TextCommandList::append( uint32_t id, uint32_t handle )
    {
        if( count >= Capacity )
        {
            return false;
        }
        entries[ count++ ] = TextCommand{ id, handle };
        return true;
    }

    void Server::handleTextChat( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount )
    {
        ClientToServerTextChatMessage received{};
        if( !decodeProtocolMessage( &received, &ClientToServerTextChatMessageDescription, pData, bitCount ) )
        {
            return;
        }
        // Only a player the server let in speaks to the others: a client whose login was refused stays silent.
        const ClientSlot* pSlot = clients.findPlayer( senderHandle );
        if( pSlot == nullptr || !pSlot->has( ClientSlotFlags_CredentialsAccepted ) )
        {
            return;
        }
        const uint32_t length = received.textLength;
        // At least two characters must follow "##": "##ab" has length 4 and passes a word of
        // length 2 to findTextCommand.
        if( length >= 4u && received.text[ 0 ] == '#' && received.text[ 1 ] == '#' )
        {
            const uint32_t id = findTextCommand( received.text + 2u, length - 2u );
            // An unknown "##" word falls through and is relayed as ordinary chat.
            if( id != TextCommandId_Count )
            {
                textCommands.append( id, senderHandle );
                return;
            }
        }

        // The codec bounds the text by its field; the copy is terminated for the trace.
        char line[ TextChatCapacity + 1u ];
        memcpy( line, received.text, length );
        line[ length ] = '\0';
        traceDebug( "[server] Chat of client %u: %k\n", getPlayerSlotIndex( senderHandle ), OutsideText{ line } );

        ServerToClientTextChatMessage outgoing{};
        // The sender is named by its player slot index, narrowed to a byte.
        outgoing.sender = uint8_t( getPlayerSlotIndex( senderHandle ) );
        outgoing.textLength = length;
        memcpy( outgoing.text, received.text, length );
        uint32_t handles[ MaxPlayerCount ] = {};
        // Without a session no handles are listed and nothing is sent.
        const uint32_t listed =
            settings.pSession != nullptr ? Session::getPlayerHandles( handles, MaxPlayerCount, settings.pSession ) : 0u;
        // The count is clamped so that a larger count from the session never reads past the
        // handles array.
        const uint32_t count = listed < MaxPlayerCount ? listed : MaxPlayerCount;
        for( uint32_t index = 0u; index < count && pMessaging != nullptr; ++index )
        {
            sendProtocolMessage( pMessaging, handles[ index ], ProtocolChannel_TextChat, &outgoing,
                                 &ServerToClientTextChatMessageDescription, 0u );
        }
    }

    // Runs after the receive loop has filled the list, so the commands of a pass act on the state
    // left by all of that pass's messages.
    void Server::runTextCommands()
    {
        for( uint32_t index = 0u; index < textCommands.count; ++index )
        {
            const TextCommand& command = textCommands.entries[ index ];
            const ClientSlot& slot = clients.getSlot( command.handle );
            // The rights are checked when the command runs, not when it is queued. A handle of 0,
            // or a slot whose handle has since changed, means the sender is no longer in that
            // slot, and the command is skipped.
            if( command.handle == 0u || slot.handle != command.handle || slot.rightsGroup != UserGroup_Admin )
            {
                continue;
            }
            if( command.id != TextCommandId_RegenerateIsland )
            {
                traceError( "Invalid Text Command Id\n" );
                continue;
            }
            InstanceSlot* pInstance = instances.findInstanceByIsland( slot.currentIsland );
            PlanetRecord* pRecord = findPlanetRecord( slot.currentIsland );
            // Regeneration needs a running instance of the island that has a planet record, and a
            // planet record the server can find for it.
            if( pInstance == nullptr || pInstance->inUse == 0u || pInstance->pIsland == nullptr ||
                !pInstance->pIsland->hasPlanetRecord() || pRecord == nullptr )
            {
                continue;
            }
            // The island stops; its players are brought back to it, and loading it again makes it anew.
            pRecord->getPlanet()->setIslandForceRegenerate( slot.currentIsland.clusterId, slot.currentIsland.islandId,
                                                            true );
            pInstance->pIsland->requestStop();
        }
        // The list is emptied even when commands were skipped, so nothing carries over to the next
        // pass.
        textCommands.count = 0u;
    }
}  // namespace quor
