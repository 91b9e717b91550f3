/*
 * Handles a client's login message on the server. handleLogin decodes the message into an
 * allocated buffer. processLoginRequest binds the slot to the session and refuses while no first
 * island is set. decideLogin checks the build, the credentials and the incoming save-game parts,
 * and completeLogin loads the character once the whole save has arrived. The same buffer is then
 * cleared and reused for the answer, which fillLoginResult fills from the settings, the universe
 * and the first island's planet layout. A client may be answered Syncing several times while its
 * save-game parts arrive before it is Accepted.
 */
#include "vx_world_sync/sources/global/login_messages.h"

#include "vx_server/sources/global/server.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include "base/sources/global/outside_text.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/unicode.h"
#include "character/sources/global/character_document.h"
#include "gameframework/sources/global/build_information.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Both are 64-byte fields: the comparison stops at the first terminator and never reads past 64 bytes, so a
        // client's password without a terminator is cut at its field size.
        bool isSamePassword( const uint8_t ( &received )[ 64 ], const char ( &configured )[ 64 ] )
        {
            for( uint32_t index = 0u; index < 64u; ++index )
            {
                const uint8_t expected = uint8_t( configured[ index ] );
                if( received[ index ] != expected )
                {
                    return false;
                }
                // A terminator reached with all earlier bytes equal ends the match, whatever
                // follows it in the received field. For example, configured "ab" followed by a
                // terminator matches received "ab" and a terminator, regardless of the remaining
                // bytes.
                if( expected == 0u )
                {
                    return true;
                }
            }
            // All 64 bytes equal with no terminator also counts as a match.
            return true;
        }

        // Copies sizeof(Guid) bytes from the wire field as they stand, with no byte-order change.
        void copyGuid( Guid* pGuid, const uint8_t ( &bytes )[ 16 ] )
        {
            memcpy( static_cast< void* >( pGuid ), bytes, sizeof( *pGuid ) );
        }
    }  // namespace

    // The message is allocated and zeroed before decoding. A message that fails to decode or
    // carries no request gets no answer. An answer is sent only when processLoginRequest returns
    // true and messaging exists. The buffer is freed on every path once it has been allocated.
    void Server::handleLogin( const ServerReceivedMessage& received )
    {
        MemoryAllocator* pAllocator = settings.pAllocator;
        LoginMessage* pMessage =
            static_cast< LoginMessage* >( pAllocator->allocate( sizeof( LoginMessage ), 16u, 0u, "LoginMessage" ) );
        if( pMessage == nullptr )
        {
            return;
        }
        memset( static_cast< void* >( pMessage ), 0, sizeof( *pMessage ) );
        BitReadStream reader;
        reader.open( received.pData, received.size );
        if( !protocol::readMessageFromBitStream( pMessage, &reader, &LoginMessageDescription ) ||
            pMessage->hasRequest == 0u )
        {
            // Without a trace: a client can send these at will, and the answer it does not get tells it enough.
            pAllocator->free( pMessage, 0u );
            return;
        }
        const uint32_t handle = received.senderHandle;
        LoginStateType state = LoginStateType_Denied;
        if( processLoginRequest( handle, pMessage->request, &state ) && pMessaging != nullptr )
        {
            // The request is no longer read after processLoginRequest, so the same buffer is
            // cleared and becomes the answer.
            LoginMessage* pAnswer = pMessage;
            memset( static_cast< void* >( pAnswer ), 0, sizeof( *pAnswer ) );
            pAnswer->hasResult = 1u;
            fillLoginResult( &pAnswer->result, clients.getSlot( handle ), state );
            // The client reads one bit after the answer.
            sendProtocolMessage( pMessaging, handle, ProtocolChannel_Login, pAnswer, &LoginMessageDescription, 1u );
        }
        pAllocator->free( pMessage, 0u );
    }

    // The slot is bound to the handle before any check. The machine handle is copied from the
    // session when the player is found there; a missing entry only traces. While the first island
    // is incomplete this returns false, so no answer goes out. Otherwise the decision is written
    // to pState.
    bool Server::processLoginRequest( uint32_t handle, const LoginRequest& request, LoginStateType* pState )
    {
        ClientSlot& slot = clients.getSlot( handle );
        slot.handle = handle;
        SessionPlayerInfo info{};
        if( settings.pSession == nullptr || Session::getPlayerInfo( &info, settings.pSession, handle ) != ErrorId_Ok )
        {
            traceError( "[server] Unable to find player info in session for player 0x%08x.\n", handle );
        }
        else
        {
            slot.machineHandle = info.machineHandle;
        }

        if( isIslandReferenceIncomplete( firstIsland ) )
        {
            // Nowhere to place the player: the logout timer releases the slot.
            slot.flags |= ClientSlotFlags_LoggingOut;
            CharacterDataTransfer::clear( &slot.characterSaveGame );
            return false;
        }

        *pState = decideLogin( &slot, request );
        return true;
    }

    // An already logged-in slot is accepted with no further checks. Otherwise a mismatched build
    // is refused. Next the save-game part is stored and the slot marked active, and only then are
    // credentials checked. A request that is denied for credentials therefore still leaves its
    // part stored.
    LoginStateType Server::decideLogin( ClientSlot* pSlot, const LoginRequest& request )
    {
        if( pSlot->has( ClientSlotFlags_LoggedIn ) )
        {
            return LoginStateType_Accepted;
        }
        uint32_t buildNumber = 0u;
        getBuildNumberValue( &buildNumber );
        // A build number of 0 turns the version check off.
        if( buildNumber != 0u && buildNumber != request.buildVersion )
        {
            return LoginStateType_DeniedVersion;
        }
        pSlot->clientSaveGameCrc = request.characterSaveGame.crc;
        pSlot->flags |= ClientSlotFlags_Active;
        // A part that cannot belong to any save game changes nothing; the login goes on without it.
        CharacterDataTransfer::storePart( &pSlot->characterSaveGame, &request.characterSaveGame );
        if( request.hasUserCredentials != 0u )
        {
            int32_t group = UserGroup_None;
            // Groups are tried from Admin upward, and the loop stops at the first group that
            // allows login and whose password matches. A password that matches both Admin and a
            // later group therefore yields Admin.
            for( int32_t candidate = UserGroup_Admin; candidate < UserGroup_Count && group == UserGroup_None;
                 ++candidate )
            {
                const GroupSettings& settingsGroup = settings.groups[ candidate ];
                if( settingsGroup.canLogin &&
                    isSamePassword( request.userCredentials.password, settingsGroup.credentials.password ) )
                {
                    group = candidate;
                }
            }
            if( group == UserGroup_None )
            {
                traceOutsideInput( TraceLevel_Info, "Wrong credentials from Client\n" );
                return LoginStateType_Denied;
            }
            pSlot->flags |= ClientSlotFlags_CredentialsAccepted;
            pSlot->rightsGroup = group;
        }
        // Credentials accepted now, or on an earlier request, lead to completeLogin. Without them,
        // a server that requires credentials answers MissingCredentials. Any other server puts the
        // slot in the User group and answers Syncing, and the next request from that slot then
        // reaches completeLogin.
        if( pSlot->has( ClientSlotFlags_CredentialsAccepted ) )
        {
            return completeLogin( pSlot, request );
        }
        if( settings.requiresCredentials != 0u )
        {
            return LoginStateType_MissingCredentials;
        }
        pSlot->flags |= ClientSlotFlags_CredentialsAccepted;
        pSlot->rightsGroup = UserGroup_User;
        return LoginStateType_Syncing;
    }

    // Stays in Syncing until the transfer holds every part and its crc equals the one the client
    // announced. The character is loaded with the customization registry's lookups, or with the
    // server's own lookups when none is set. A missing save handler or a failed load denies the
    // login.
    LoginStateType Server::completeLogin( ClientSlot* pSlot, const LoginRequest& request )
    {
        CharacterDataTransfer& transfer = pSlot->characterSaveGame;
        if( !transfer.isComplete() || pSlot->clientSaveGameCrc != transfer.crc )
        {
            return LoginStateType_Syncing;  // more parts to come
        }
        CharacterCustomizationRegistry* pLookups =
            settings.pCustomization != nullptr ? settings.pCustomization->getLookups() : &customizationLookups;
        CharacterSetup character{};
        if( settings.pSaveDataHandler == nullptr ||
            !loadPlayerCharacterFromBuffer( settings.pSaveDataHandler, &character, transfer.data, transfer.size,
                                            pLookups ) )
        {
            traceInfo( "[Server] Client %d save game could not be loaded\nAccess Denied\n",
                       int32_t( getPlayerSlotIndex( pSlot->handle ) ) );
            return LoginStateType_Denied;
        }
        // The client's save may fill the name without a terminator: no part of a character is kept.
        terminateUtf8Text( character.name, sizeof( character.name ) );
        traceInfo( "[Server] Welcome %k\n", OutsideText{ character.name } );
        // On success the slot takes the character's name, level and class, and the first island as
        // both its target and its last abroad island. The universe records that island as the last
        // one visited.
        transfer.nextPart = 0u;
        pSlot->flags |= ClientSlotFlags_LoggedIn;
        copyString( pSlot->playerName, sizeof( pSlot->playerName ), character.name );
        pSlot->targetIsland = firstIsland;
        pSlot->lastAbroadIsland = firstIsland;
        pSlot->playerLevel = character.level;
        pSlot->classCRC = character.customization.classCRC;
        universe.data.lastVisitedIsland.planetId = firstIsland.planetId;
        universe.data.lastVisitedIsland.clusterId = firstIsland.clusterId;
        universe.data.lastVisitedIsland.islandId = firstIsland.islandId;
        traceInfo( "Character '%k' Savegame Size %u byte\n", OutsideText{ character.name }, uint32_t( transfer.size ) );

        Guid playerGuid;
        Guid sessionGuid;
        copyGuid( &playerGuid, request.playerGuid );
        copyGuid( &sessionGuid, request.sessionGuid );
        // The player and session ids come from the request's raw 16-byte fields through copyGuid.
        Metrics::reportPlayerJoined( &playerMetrics, pSlot->handle, playerGuid, sessionGuid, request.isMainPlayer,
                                     request.hasGuestPlayer, character, universe.data, firstIsland );
        return LoginStateType_Accepted;
    }

    // Only the gameplay-setting bits in TransferredGameplaySettingsMask are sent. userRights is 0
    // for any rights group outside the range from Admin up to Count.
    void Server::fillLoginResult( LoginResult* pResult, const ClientSlot& slot, LoginStateType state )
    {
        LoginResult& result = *pResult;
        result.state = state;
        memcpy( result.gameGuid, &gameMetrics.gameGuid, sizeof( result.gameGuid ) );
        result.simulationTicksPerSecond = TicksPerSecond_Normal;
        result.firstIsland = firstIsland;
        result.sessionGameplaySettings = settings.gameplaySettings & TransferredGameplaySettingsMask;
        result.gameplayMode = universe.data.gameplayMode;
        result.userRights = slot.rightsGroup >= UserGroup_Admin && slot.rightsGroup < UserGroup_Count
                                ? settings.userRights[ slot.rightsGroup ]
                                : 0u;
        result.travelVFXId = TravelEffects_Default;
        result.travelSFXId = TravelSfx_Default;
        // The travel effect and sound keep their defaults unless both the first island's planet
        // record and its layout node are found.
        if( PlanetRecord* pRecord = findPlanetRecord( firstIsland ) )
        {
            const IslandPlanetInfo* pLayout = pRecord->getPlanet()->getLayout();
            const IslandClusterNode* pNode =
                pLayout != nullptr ? IslandPlanetInfo::findIsland( firstIsland.clusterId, firstIsland.islandId, pLayout )
                                   : nullptr;
            if( pNode != nullptr )
            {
                result.travelVFXId = pNode->islandLoadingEffectId;
                result.travelSFXId = pNode->islandLoadingSfxId;
            }
        }
        result.isPODIenabled = settings.multiInstance != 0u;
        result.enableDungeonEditingMode = false;
    }
}  // namespace quor
