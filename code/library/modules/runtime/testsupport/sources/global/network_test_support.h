#pragma once

#include "base/sources/global/trace.h"
#include "network/sources/global/network_socket.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace quor::test
{
    // A loopback port that was free a moment ago and has nothing listening: bound once by the system's choice, then
    // closed. For tests of connections that must fail.
    inline uint16_t pickClosedLoopbackPort()
    {
        const SocketResult probe = createNetworkSocket( SocketType_Tcp, SocketFlags_None );
        EXPECT_EQ( probe.error, ErrorId_Ok );
        NetworkAddress address = getEmptyNetworkAddress();
        EXPECT_EQ( bindSocket( probe.value, NetworkAddress{ makeIp4Address( 127, 0, 0, 1 ), 0u } ), ErrorId_Ok );
        EXPECT_EQ( getSocketLocalAddress( &address, probe.value ), ErrorId_Ok );
        closeSocket( probe.value );
        return address.port;
    }

    // Every trace text while it lives, from any thread; the standard output stays quiet meanwhile.
    class NetworkTraceRecorder
    {
      public:
        NetworkTraceRecorder() { setTraceCallback( &NetworkTraceRecorder::receive, this ); }
        ~NetworkTraceRecorder() { setTraceCallback( nullptr, nullptr ); }
        NetworkTraceRecorder( const NetworkTraceRecorder& ) = delete;
        NetworkTraceRecorder& operator=( const NetworkTraceRecorder& ) = delete;

        size_t count( const std::string& text ) const
        {
            const std::lock_guard< std::mutex > lock( mutex );
            size_t result = 0u;
            for( const std::string& entry : texts )
            {
                result += entry == text ? 1u : 0u;
            }
            return result;
        }

        bool contains( const std::string& text ) const { return count( text ) != 0u; }

        std::vector< std::string > all() const
        {
            const std::lock_guard< std::mutex > lock( mutex );
            return texts;
        }

        void clear()
        {
            const std::lock_guard< std::mutex > lock( mutex );
            texts.clear();
        }

      private:
        static void receive( int32_t /*level*/, int32_t /*threshold*/, const char* pText, void* pUserData )
        {
            NetworkTraceRecorder* pSelf = static_cast< NetworkTraceRecorder* >( pUserData );
            const std::lock_guard< std::mutex > lock( pSelf->mutex );
            pSelf->texts.push_back( pText );
        }

        mutable std::mutex mutex;
        std::vector< std::string > texts;
    };
}
