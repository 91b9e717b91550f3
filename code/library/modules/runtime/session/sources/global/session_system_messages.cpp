#include "session/sources/global/session_internal.h"

#include "base/sources/global/trace.h"
#include "lan/sources/global/lan_p2p_notifier.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <cstring>
#include <utility>

namespace quor
{
    namespace
    {
        bool readPlayerId( const Session* s, const SessionMessageAccountId& account, LanPlayerId* pPlayerId )
        {
            *pPlayerId = LanPlayerId::makeInvalid();
            if( !account.isValid || account.providerDataCount != sizeof( pPlayerId->data ) ||
                s->networkType != SessionNetworkType_LAN )
            {
                return false;
            }
            memcpy( pPlayerId->data, account.providerData, sizeof( pPlayerId->data ) );
            pPlayerId->isValid = true;
            return true;
        }

        // Exchanges two player slots, trees and socket tables included, as the host numbers them.
        void swapPlayerSlots( Session* s, uint32_t a, uint32_t b )
        {
            traceInfo( "[session] Swap player index %i and %i.\n", int64_t( a ), int64_t( b ) );
            std::swap( s->players[ a ], s->players[ b ] );
        }

        // Moves a machine record into a free slot under a new handle (or renumbers it in its own slot); its players
        // follow the new handle.
        void moveMachine( Session* s, uint32_t from, uint32_t to, uint32_t handle )
        {
            traceInfo( "[session] Swap player index %i and %i.\n", int64_t( from ), int64_t( to ) );
            session_internal::closeSystemSockets( s, from );
            session_internal::closeSystemSockets( s, to );
            SessionMachineSlot& source = s->machines[ from ];
            SessionMachineSlot& target = s->machines[ to ];
            const uint32_t oldHandle = source.handle;
            target.handle = handle;
            // A record renumbered in its own slot keeps what it holds: clearing the source would clear it, and lose
            // its acknowledgement queue.
            if( from != to )
            {
                std::swap( source.pSocketTables[ 0 ], target.pSocketTables[ 0 ] );
                std::swap( source.pSocketTables[ 1 ], target.pSocketTables[ 1 ] );
                target.local = source.local;
                target.peerIndex = source.peerIndex;
                target.machineId = source.machineId;
                target.players[ 0 ] = source.players[ 0 ];
                target.players[ 1 ] = source.players[ 1 ];
                target.playerCount = source.playerCount;
                target.pAcknowledges = source.pAcknowledges;
                target.acknowledgeCount = source.acknowledgeCount;
                target.acknowledgeCapacity = source.acknowledgeCapacity;
                target.tokenBucket.store( source.tokenBucket.load() );
                target.sendRate = source.sendRate;
                source.handle = 0u;
                source.local = 0u;
                source.peerIndex = 255u;
                source.machineId = 0xffffffffu;
                source.players[ 0 ] = 0u;
                source.players[ 1 ] = 0u;
                source.playerCount = 0u;
                source.pAcknowledges = nullptr;
            }
            for( SessionPlayerSlot& player : s->players )
            {
                if( player.handle != 0u && player.machineHandle == oldHandle )
                {
                    player.machineHandle = handle;
                }
            }
            if( s->localMachineHandle == oldHandle )
            {
                s->localMachineHandle = handle;
            }
            if( s->hostMachineHandle == oldHandle )
            {
                s->hostMachineHandle = handle;
            }
            if( s->lanUsable != 0u )
            {
                session_internal::openSystemSockets( s, to );
            }
        }

        // A client takes over the host's numbering of players and machines.
        bool mirrorSessionInformation( Session* s, const SessionMessageSessionInformationData& information, uint16_t peerIndex )
        {
            for( uint32_t index = 0u; index < information.playerCount; ++index )
            {
                const SessionMessagePlayerInformation& listed = information.players[ index ];
                const uint32_t handle = listed.playerHandle;
                if( handle == 0u )
                {
                    continue;
                }
                const uint32_t slot = handle & 3u;
                if( s->players[ slot ].handle == handle )
                {
                    continue;
                }
                LanPlayerId playerId;
                const bool hasId = readPlayerId( s, listed.accountId, &playerId );
                uint32_t holder = SessionPlayerSlotCount;
                for( uint32_t other = 0u; other < SessionPlayerSlotCount && hasId; ++other )
                {
                    const SessionPlayerSlot& player = s->players[ other ];
                    if( player.handle != 0u && player.playerIdKind == 1u && LanPlayerId::equals( player.playerId, playerId ) )
                    {
                        holder = other;
                    }
                }
                if( holder < SessionPlayerSlotCount )
                {
                    if( holder != slot )
                    {
                        swapPlayerSlots( s, holder, slot );
                    }
                    s->players[ slot ].handle = handle;
                    continue;
                }
                if( s->players[ slot ].handle != 0u )
                {
                    uint32_t freeSlot = 0u;
                    while( freeSlot < SessionPlayerSlotCount && s->players[ freeSlot ].handle != 0u )
                    {
                        ++freeSlot;
                    }
                    if( freeSlot == SessionPlayerSlotCount )
                    {
                        traceError( "[session] No free player slot found to move player data.\n" );
                        s->tree.startTransition( SessionState_Lobby );
                        return false;
                    }
                    swapPlayerSlots( s, slot, freeSlot );
                }
                session_internal::addRemotePlayer( s, handle, playerId, peerIndex, listed.machineId );
            }
            for( uint32_t index = 0u; index < information.machineCount; ++index )
            {
                const SessionMessageMachineInformation& listed = information.machines[ index ];
                const uint32_t slot = listed.machineHandle & 7u;
                // A handle from the wire names a slot only when its slot bits do.
                if( listed.machineHandle == 0u || slot >= SessionMachineSlotCount || s->machines[ slot ].handle == listed.machineHandle )
                {
                    continue;
                }
                uint32_t holder = SessionMachineSlotCount;
                for( uint32_t other = 0u; other < SessionMachineSlotCount; ++other )
                {
                    if( s->machines[ other ].handle != 0u && s->machines[ other ].machineId == listed.machineId )
                    {
                        holder = other;
                    }
                }
                if( holder < SessionMachineSlotCount && s->machines[ slot ].handle == 0u )
                {
                    moveMachine( s, holder, slot, listed.machineHandle );
                }
                else if( holder < SessionMachineSlotCount && holder == slot )
                {
                    moveMachine( s, holder, slot, listed.machineHandle );
                }
            }
            for( SessionPlayerSlot& player : s->players )
            {
                const StateTreeTransition& transition = player.tree.transition;
                if( player.handle != 0u && player.userHandle != 0u && player.tree.currentState < 0 &&
                    transition.stepId == SessionPlayerStep_JoinGame && transition.nextState > transition.pathState )
                {
                    player.joinCompleted = 1u;
                }
            }
            return true;
        }
    }

    namespace
    {
        // The machine a datagram of this peer comes from when that machine is the host of the game this client
        // joined: the only sender whose SessionInformation and Kicked a client takes.
        bool isFromHostMachine( const Session* s, uint16_t peerIndex )
        {
            const uint32_t slot = s->hostMachineHandle & 7u;
            return s->hostMachineHandle != 0u && peerIndex < LanMaxPeerCount && slot < SessionMachineSlotCount &&
                   s->machines[ slot ].handle == s->hostMachineHandle && s->machines[ slot ].local == 0u &&
                   s->machines[ slot ].peerIndex == peerIndex;
        }

        // Whether a player of this machine may kick others. The right comes with a player's login; until remote
        // players log in, no remote machine has it (this machine kicks through its own command, not a message).
        bool machineMayKick( const SessionMachineSlot& machine ) { return machine.local != 0u; }

        // Per message type: the line traced when a role that never receives it is sent one (a host is sent what
        // only a host sends, or a client what only a client sends).
        const char* const WrongRoleLines[ SessionSystemChannelCount ] = {
            "[session] Ignored BandwidthStats from peer %u: not from the machine of the game's host.\n",
            "[session] Ignored JoinGame from peer %u: only a host is joined.\n",
            "[session] Ignored KickPeer from peer %u: only a host is asked to kick.\n",
            "[session] Ignored SessionInformation from peer %u: only a client takes it, from its host.\n",
            "[session] Ignored Kicked from peer %u: only a client takes it, from its host.\n",
        };

        // A message type that this session may take from this peer: a host takes what clients send (JoinGame from
        // a peer of the LAN game, BandwidthStats and KickPeer from a machine of the session), a client takes only
        // its host machine's messages.
        // A game message from a client names the host's receiving socket by its target: a player slot (9-12) or a
        // machine slot (13-17). A machine may address only its own players' and its own sockets.
        bool isOwnTarget( const Session* s, uint32_t channelId, const SessionMachineSlot& sender )
        {
            const uint32_t target = ( channelId - SessionSystemChannelCount ) / SessionGameChannelCount;
            if( target >= 9u && target < 9u + SessionPlayerSlotCount )
            {
                const SessionPlayerSlot& player = s->players[ target - 9u ];
                return player.handle != 0u && player.machineHandle == sender.handle;
            }
            if( target >= 13u && target < 13u + SessionMachineSlotCount )
            {
                return s->machines[ target - 13u ].handle == sender.handle;
            }
            // Targets 0-8 name no receiving socket on a host; the dispatch drops them with its own line.
            return true;
        }

        bool isReceivable( Session* s, uint32_t type, uint16_t peerIndex )
        {
            if( s->role == SessionRole_Client )
            {
                return isFromHostMachine( s, peerIndex ) && type != SessionProtocolMessageType_JoinGame &&
                       type != SessionProtocolMessageType_KickPeer;
            }
            if( s->role != SessionRole_Host || peerIndex >= LanMaxPeerCount )
            {
                return false;
            }
            return type == SessionProtocolMessageType_BandwidthStats || type == SessionProtocolMessageType_JoinGame ||
                   type == SessionProtocolMessageType_KickPeer;
        }
    }

    bool session_internal::handleSystemMessage( Session* s, BitReadStream* pReader, uint32_t channelId,
                                                uint16_t peerIndex )
    {
        if( channelId >= SessionSystemChannelCount )
        {
            // Game messages only from a machine of the session: on a client its host, on the host a joined machine
            // for its own sockets.
            bool fromMachine = false;
            if( s->role == SessionRole_Client )
            {
                fromMachine = isFromHostMachine( s, peerIndex );
            }
            else if( s->role == SessionRole_Host && peerIndex < LanMaxPeerCount )
            {
                const SessionMachineSlot* pSender = findMachineForPeer( s, peerIndex );
                fromMachine = pSender != nullptr && isOwnTarget( s, channelId, *pSender );
            }
            if( !fromMachine )
            {
                traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Verbose, peerIndex,
                                  "[session] Dropped a game message from peer %u: no machine of the session, or not "
                                  "for its own sockets.\n",
                                  uint32_t( peerIndex ) );
                return false;
            }
            const uint32_t gameChannel = ( channelId - SessionSystemChannelCount ) % SessionGameChannelCount;
            // The payload's own lines are limited per sender too.
            s->compression.warningTime = s->clock;
            s->compression.warningSource = peerIndex;
            return decompressMessage( s, pReader, &s->pChannels[ SessionSystemChannelCount + gameChannel ], channelId );
        }
        if( !isReceivable( s, channelId, peerIndex ) )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Verbose, peerIndex, WrongRoleLines[ channelId ],
                              uint32_t( peerIndex ) );
            return false;
        }
        SessionProtocolMessage message{};
        if( !protocol::readMessageFromBitStream( &message, pReader, &SessionProtocolMessageDescription ) )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Error, peerIndex,
                              "[session] Unable to read received message\n" );
            return false;
        }
        switch( channelId )
        {
        case SessionProtocolMessageType_BandwidthStats:
        {
            SessionMachineSlot* pMachine = findMachineForPeer( s, peerIndex );
            if( pMachine == nullptr )
            {
                return false;
            }
            pMachine->maximumPeerBitsPerSecond = message.bandwidthStatsData.maxIncomingBitsPerSecond;
            pMachine->averagePeerBitsPerSecond = message.bandwidthStatsData.averageIncomingBitsPerSecond;
            pMachine->peerReportTime = s->clock;
            return true;
        }
        case SessionProtocolMessageType_JoinGame:
            return processJoinGameMessage( s, message, peerIndex );
        case SessionProtocolMessageType_KickPeer:
        {
            const SessionMachineSlot* pSender = findMachineForPeer( s, peerIndex );
            if( pSender == nullptr || !machineMayKick( *pSender ) )
            {
                traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Warning, peerIndex,
                                  "[session] Refused a kick request from peer %u: no player of its machine may kick.\n",
                                  uint32_t( peerIndex ) );
                return false;
            }
            for( SessionMachineSlot& machine : s->machines )
            {
                if( message.hasKickPeerData && machine.handle != 0u && machine.local == 0u &&
                    machine.machineId == message.kickPeerData.machineId )
                {
                    kickMachine( s, machine.handle );
                    return true;
                }
            }
            traceError( "Invalid/Unknown machine id %u in kick peer message!\n", message.kickPeerData.machineId );
            return false;
        }
        case SessionProtocolMessageType_SessionInformation:
            return message.hasSessionInformationData &&
                   mirrorSessionInformation( s, message.sessionInformationData, peerIndex );
        default:
            s->tree.startTransition( SessionState_Lobby );
            return true;
        }
    }
}
