#pragma once

#include "lan_test_support.h"

#include "lan_testsupport/sources/global/raw_lan_peer.h"

#include "lan/sources/global/lan_system_internal.h"
#include "testsupport/sources/global/test_waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace quor::test
{
    // One machine: its user system (with local players if asked) and its LAN system, on 127.0.0.1.
    struct LanMachine
    {
        RecordingAllocator allocator;
        UserSystem* pUsers = nullptr;
        LanSystem* pLan = nullptr;
        UserHandle players[ 2 ] = {};

        LanMachine( const char* pUserName, uint32_t playerCount, uint16_t port = 0u, const char* pServerName = "Servername" )
        {
            pUsers = UserSystem::create( &allocator, pUserName );
            EXPECT_NE( pUsers, nullptr );
            for( uint32_t i = 0u; i < playerCount; ++i )
            {
                players[ i ] = UserSystem::addLocalPlayer( pUsers ).value;
            }
            const LanCreateParameters parameters = { pUsers, 0u, NetworkAddress{ Loopback, port }, pServerName };
            const Result< LanSystem* > created = LanSystem::create( &allocator, parameters );
            EXPECT_EQ( created.error, ErrorId_Ok );
            pLan = created.value;
        }

        ~LanMachine()
        {
            if( pLan != nullptr )
            {
                LanSystem::leaveGame( pLan );
                uint64_t now = pLan->now;
                for( int i = 0; i < 1000 && !LanSystem::destroy( pLan ); ++i )
                {
                    now += Second / 60u;
                    LanSystem::update( pLan, now );
                }
            }
            for( UserHandle player : players )
            {
                if( player != 0u )
                {
                    UserSystem::removePlayer( pUsers, player );
                }
            }
            UserSystem::destroy( &allocator, pUsers );
        }

        LanStateInfo state() const { return LanSystem::getState( pLan ); }
        bool isSettledIn( uint32_t lanState ) const
        {
            const LanStateInfo info = state();
            return info.state == lanState && info.targetState == -1;
        }
        PlayerInteractionType errorKind() const
        {
            const Result< PlayerInteractionInfo > info =
                UserSystem::getPlayerInteraction( pUsers, pLan->errorInteraction );
            return info.isOk() ? info.value.type : PlayerInteractionType_Count;
        }
    };

    // Runs updates of the machines at the fake time now until the condition holds, for at most 10 s of real time
    // (datagrams travel through real loopback sockets and threads meanwhile). The clock does not move: tests move
    // it on purpose.
    inline bool pumpUntil( std::initializer_list< LanSystem* > systems, uint64_t now, const std::function< bool() >& done )
    {
        const auto update = [ & ]
        {
            for( LanSystem* pSystem : systems )
            {
                LanSystem::update( pSystem, now );
            }
        };
        update();
        return test::pumpUntil(
            [ & ]
            {
                std::this_thread::yield();
                update();
            },
            done, std::chrono::seconds( 10 ) );
    }

    inline GameParameters serverGameParameters()
    {
        GameParameters parameters = makeTestGameParameters();
        parameters.hostCharacterClass = 0u;
        parameters.hostCharacterLevel = 0u;
        return parameters;
    }

    inline void hostDedicatedGame( LanSystem* pSystem, uint64_t maxSlots = 4u )
    {
        LanHostParameters parameters = {};
        parameters.gameParameters = serverGameParameters();
        parameters.maxSlots = maxSlots;
        parameters.visible = true;
        LanSystem::hostGame( pSystem, parameters );
    }

    // The hand-speaking machine of the test support, pumping this test's systems while it waits for an answer.
    struct RawPeer : RawLanPeer
    {
        // Pumps the systems until a message of the type arrives here; false when none came within the limit.
        bool await( std::initializer_list< LanSystem* > systems, uint64_t now, LanProtocolMessageType type,
                    LanProtocolMessage* pMessage, NetworkAddress* pSender = nullptr )
        {
            return pumpUntil( systems, now, [ & ]() {
                LanProtocolMessage message;
                while( poll( &message, pSender ) )
                {
                    if( message.type == type )
                    {
                        *pMessage = message;
                        return true;
                    }
                }
                return false;
            } );
        }
    };
}
