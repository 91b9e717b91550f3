#pragma once

// Shared by the LAN system's own source files (and its tests); not for clients.

#include "lan/sources/global/lan_system.h"

#include <cstdint>

namespace quor
{
    enum LanStepId : uint64_t
    {
        LanStepId_CreateClient = 0,
        LanStepId_CreateServer = 1,
        LanStepId_JoinGame = 2,
        LanStepId_HostGame = 3,
        LanStepId_WaitForSessionData = 4,
        LanStepId_AddLocalUsers = 5,
        LanStepId_ConnectToPeers = 6,
    };

    enum LanLocalUserStepId : uint64_t
    {
        LanLocalUserStepId_Initialize = 0,
        LanLocalUserStepId_JoinGame = 1,
    };

    constexpr uint32_t LanNoSessionStateId = 0xffffffffu;
    constexpr uint64_t LanSearchDurationNs = 2500000000u;
    constexpr uint64_t LanJoinTimeoutNs = 10000000000u;
    constexpr uint64_t LanJoinRetryNs = 1000000000u;
    constexpr uint64_t LanSessionDataResendNs = 2000000000u;
    // Datagrams read from the search socket in one update; the rest wait for the next one.
    constexpr uint32_t LanMaxSearchDatagramsPerUpdate = 256u;

    // The steps of the host, client and local-user halves.
    namespace lan_internal
    {
        // A line that a received message causes: limited per sender and cause (main thread, "LanMutex" held).
        template< typename... Args >
        void traceFromSender( LanSystem* pSystem, const NetworkAddress& sender, int32_t level, const char* pFormat,
                              const Args&... args )
        {
            traceRateLimited( &pSystem->warnings, pSystem->now, level, getLanWarningSource( sender ), pFormat,
                              args... );
        }

        // Internals shared by the host, client and local-user halves (called with "LanMutex" held).
        void addLocalUserLocked( LanSystem* pSystem, UserHandle handle );
        bool addLocalUsers( LanSystem* pSystem );
        void updateLocalUsers( LanSystem* pSystem );
        bool runStep( LanSystem* pSystem, uint64_t stepId, bool down, bool firstCall );
        void reportError( LanSystem* pSystem, PlayerInteractionType kind, int32_t targetState );
        bool isInOrEntering( const LanSystem* pSystem, uint32_t state );
        void clearRoom( LanSystem* pSystem );
        uint32_t findRoomPlayer( const LanSystem* pSystem, const LanPlayerId& id );
        bool queueProtocolMessage( LanSystem* pSystem, const LanProtocolMessage& message,
                                   const NetworkAddress& address );
        void stopGameSocket( LanSystem* pSystem );

        // Host side.
        bool startServer( LanSystem* pSystem );
        void handleServerMessage( LanSystem* pSystem, const LanProtocolMessage& message, const NetworkAddress& sender );
        void updateServer( LanSystem* pSystem );
        void removePlayer( LanSystem* pSystem, const LanPlayerId& id );
        void sendSearchResponse( LanSystem* pSystem, const NetworkAddress& address );
        void sendJoinResponse( LanSystem* pSystem, const NetworkAddress& address, LanProtocolJoinResponseResult result,
                               const LanPlayerId* pIds, uint32_t count );
        void sendSessionData( LanSystem* pSystem, const NetworkAddress& address );
        bool updateJoin( LanSystem* pSystem, LanLocalUser* pUser, bool firstCall );
        // A local user's join failed: its own JoinPlayerFailed interaction, and back to SignedIn.
        void failLocalUserJoin( LanSystem* pSystem, LanLocalUser* pUser );

        // Client side.
        bool startClient( LanSystem* pSystem );
        bool joinGameByHandle( LanSystem* pSystem, bool firstCall );
        void handleClientMessage( LanSystem* pSystem, const LanProtocolMessage& message, const NetworkAddress& sender );
        void handleSearchSocket( LanSystem* pSystem, const LanMessage* pMessage, const NetworkAddress& sender );
        bool sendJoinRequest( LanSystem* pSystem, const UserHandle* pUsers, uint32_t count );
        void sendLeaveRequest( LanSystem* pSystem, const UserHandle* pUsers, uint32_t count );
        bool updateClientJoin( LanSystem* pSystem, LanLocalUser* pUser, bool firstCall );
        bool isSearchResultHandleValid( const LanSystem* pSystem, uint32_t gameHandle );
        void endSearch( LanSystem* pSystem );

        // Sockets.
        void setSocketHandle( LanSocket* pSocket, LanMessageAllocator* pMessageAllocator, SocketHandle handle );
        inline bool isSocketOpen( const LanSocket* pSocket ) { return pSocket->handle != InvalidSocketHandle; }
    }
}
