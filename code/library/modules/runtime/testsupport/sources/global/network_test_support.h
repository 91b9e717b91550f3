#pragma once

#include "base/sources/global/trace.h"
#include "network/sources/global/network_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace quor::test
{
    // The system's interpreter starts far faster than a version-manager shim in front of it.
    inline std::string getPythonProgram()
    {
        return access( "/usr/bin/python3", X_OK ) == 0 ? "/usr/bin/python3" : "python3";
    }

    // Runs a program with its arguments (posix_spawn: no fork of the large sanitized process) and answers its
    // standard output once it has ended.
    inline std::string runProgram( const std::vector< std::string >& arguments )
    {
        char path[] = "/tmp/quor_program_output_XXXXXX";
        const int descriptor = mkstemp( path );
        if( descriptor < 0 )
        {
            return "no temporary file";
        }
        close( descriptor );
        std::vector< char* > argv;
        for( const std::string& argument : arguments )
        {
            argv.push_back( const_cast< char* >( argument.c_str() ) );
        }
        argv.push_back( nullptr );
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init( &actions );
        posix_spawn_file_actions_addopen( &actions, 1, path, O_WRONLY | O_TRUNC, 0600 );
        pid_t child = 0;
        std::string output;
        if( posix_spawnp( &child, argv[ 0 ], &actions, nullptr, argv.data(), environ ) == 0 )
        {
            int status = 0;
            waitpid( child, &status, 0 );
            std::ifstream file( path, std::ios::binary );
            output.assign( std::istreambuf_iterator< char >( file ), std::istreambuf_iterator< char >() );
        }
        posix_spawn_file_actions_destroy( &actions );
        unlink( path );
        return output;
    }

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

    // "127.0.0.1:<port>" with a UDP port that was free a moment ago: the session of a test never touches another
    // address than the loopback one. The port stays at or below 50,000: the LAN server binds a configured port above
    // that to a port of the system's choosing, and a test that finds the server at its settings' port needs it.
    inline std::string getTestSessionAddress()
    {
        static uint32_t s_next = uint32_t( getpid() ) * 7919u;
        uint16_t port = 0u;
        for( uint32_t attempt = 0u; attempt < 1000u && port == 0u; ++attempt )
        {
            const uint16_t candidate = uint16_t( 20000u + ( s_next++ * 104729u ) % 30000u );
            const int handle = socket( AF_INET, SOCK_DGRAM, 0 );
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl( INADDR_LOOPBACK );
            address.sin_port = htons( candidate );
            if( handle >= 0 && bind( handle, reinterpret_cast< sockaddr* >( &address ), sizeof( address ) ) == 0 )
            {
                port = candidate;
            }
            if( handle >= 0 )
            {
                close( handle );
            }
        }
        return "127.0.0.1:" + std::to_string( port );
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
