#pragma once

// The hosting end of a loopback test, opposite LoopbackClient: a session that hosts a LAN game as the server starts
// it, on 127.0.0.1 with a port of the system's choosing. The owner drives it (with the session's own thread or by
// hand) and shuts it down before it goes; the user system goes with this record.

#include "session_testsupport/sources/global/loopback_client.h"
#include "testsupport/sources/global/test_allocator.h"

#include "base/sources/global/timer.h"
#include "user/sources/global/user_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

        // manualUpdate: no session thread; the owner runs the session's updates.
        LoopbackHostSession( const SessionKey& key, const ProtocolChannelDefinitions& channels, bool manualUpdate,
                             const char* pServerName )
        {
            pUsers = UserSystem::create( &allocator, "host" );
            SessionCreateParameters parameters{};
            parameters.messageMemorySize = 8u * 1024u * 1024u;
            parameters.packetBufferSize = 12928u;
            parameters.channelDefinitions = channels;
            parameters.manualUpdate = manualUpdate;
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

        // The main thread's part of a frame: the snapshot flip and the LAN update.
        void mainUpdate()
        {
            const uint64_t now = getTimeNs();
            Session::updateFromMainThread( pSystem, float( double( now - lastUpdateNs ) / 1e9 ) );
            lastUpdateNs = now;
        }

        // A session with its own thread: leaves the game and is destroyed, the main thread's part run meanwhile.
        void shutDown()
        {
            Session::postShutdownCommand( pSystem );
            const auto deadline = std::chrono::steady_clock::now() + LoopbackClient::Timeout;
            while( std::chrono::steady_clock::now() < deadline && status().inGame != 0u )
            {
                mainUpdate();
                std::this_thread::yield();
            }
            while( !Session::destroy( &allocator, pSystem ) && std::chrono::steady_clock::now() < deadline )
            {
                mainUpdate();
                std::this_thread::yield();
            }
        }

        SessionStatus status() { return getSessionStatus( pSystem ); }
        NetworkAddress address() const { return getHostedLanAddress( pSystem ); }
    };
}  // namespace quor::test
