#pragma once

// A session that hosts a LAN game as the server starts it, on 127.0.0.1 with a port of the system's choosing. The
// owner drives it (with or without the session's own thread) and so shuts it down and destroys it; the user system
// goes with this record.

#include "session_fixture.h"

#include "testsupport/sources/global/loopback_client.h"

namespace quor::test
{
    // A key of 32 bytes that follow a pattern, so that two tests hold different keys.
    inline SessionKey makePatternSessionKey( uint8_t pattern, uint8_t step )
    {
        SessionKey key{};
        for( uint32_t index = 0u; index < 32u; ++index )
        {
            key.bytes[ index ] = uint8_t( pattern ^ ( index * step ) );
        }
        return key;
    }

    struct LoopbackHostSession
    {
        RecordingAllocator allocator;
        UserSystem* pUsers = nullptr;
        SessionSystem* pSystem = nullptr;
        uint64_t lastUpdateNs = getTimeNs();

        LoopbackHostSession( const SessionKey& key, bool manualUpdate, const char* pServerName )
        {
            pUsers = UserSystem::create( &allocator, "host" );
            SessionCreateParameters parameters = getTestSessionParameters( manualUpdate );
            parameters.pUserSystem = pUsers;
            parameters.serverAddress = NetworkAddress{ makeIp4Address( 127u, 0u, 0u, 1u ), 0u };
            parameters.pServerName = pServerName;
            const Result< SessionSystem* > created = createSessionSystem( &allocator, parameters );
            EXPECT_TRUE( created.isOk() );
            pSystem = created.value;
            SessionHostParameters host{};
            host.networkType = SessionNetworkType_LAN;
            host.gameParameters.isDedicatedServer = true;
            host.sessionKey = key;
            Session::postCommand( pSystem, host );
        }
        ~LoopbackHostSession() { UserSystem::destroy( &allocator, pUsers ); }
        LoopbackHostSession( const LoopbackHostSession& ) = delete;
        LoopbackHostSession& operator=( const LoopbackHostSession& ) = delete;

        SessionStatus status() { return getSessionStatus( pSystem ); }
        NetworkAddress address() const { return getHostedLanAddress( pSystem ); }
    };
}  // namespace quor::test
