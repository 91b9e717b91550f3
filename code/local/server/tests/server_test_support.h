#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quor::test
{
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

    // Makes a file that cannot be deleted, as on a read-only file system: immutable where the system lets the test
    // say so, else (for a user that is not the superuser) in a folder without write permission. isHeld() is false
    // when neither works; the test then has nothing to show.
    class UndeletableFile
    {
      public:
        UndeletableFile( const std::string& folder, const std::string& path ) : m_folder( folder ), m_path( path )
        {
            if( std::system( ( "chattr +i '" + m_path + "' 2>/dev/null" ).c_str() ) == 0 )
            {
                m_immutable = true;
            }
            else if( geteuid() != 0 && std::system( ( "chmod a-w '" + m_folder + "'" ).c_str() ) == 0 )
            {
                m_readOnlyFolder = true;
            }
        }
        ~UndeletableFile()
        {
            if( m_immutable )
            {
                static_cast< void >( std::system( ( "chattr -i '" + m_path + "'" ).c_str() ) );
            }
            if( m_readOnlyFolder )
            {
                static_cast< void >( std::system( ( "chmod u+w '" + m_folder + "'" ).c_str() ) );
            }
        }
        UndeletableFile( const UndeletableFile& ) = delete;
        UndeletableFile& operator=( const UndeletableFile& ) = delete;

        bool isHeld() const { return m_immutable || m_readOnlyFolder; }

      private:
        std::string m_folder;
        std::string m_path;
        bool m_immutable = false;
        bool m_readOnlyFolder = false;
    };
}
