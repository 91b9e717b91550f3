#pragma once

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace quor::test
{
    // A fresh folder per test under the system's temporary folder, removed with everything in it afterwards.
    class TempFolder
    {
      public:
        TempFolder()
        {
            const char* pBase = getenv( "TMPDIR" );
            std::string pattern =
                std::string( pBase != nullptr && pBase[ 0 ] != '\0' ? pBase : "/tmp" ) + "/quor_os_XXXXXX";
            char* pCreated = mkdtemp( pattern.data() );
            EXPECT_NE( nullptr, pCreated );
            m_path = pattern;
        }
        ~TempFolder()
        {
            std::error_code error;
            // Read-only entries made by a test must not stop the clean-up.
            std::filesystem::permissions( m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                          error );
            std::filesystem::remove_all( m_path, error );
        }
        TempFolder( const TempFolder& ) = delete;
        TempFolder& operator=( const TempFolder& ) = delete;

        const std::string& path() const { return m_path; }
        std::string operator/( const std::string& name ) const { return m_path + "/" + name; }

      private:
        std::string m_path;
    };

    inline void writeTextFile( const std::string& path, const std::string& content )
    {
        std::ofstream file( path, std::ios::binary | std::ios::trunc );
        file << content;
    }

    inline std::string readTextFile( const std::string& path )
    {
        std::ifstream file( path, std::ios::binary );
        return std::string( std::istreambuf_iterator< char >( file ), std::istreambuf_iterator< char >() );
    }

    inline bool isDirectory( const std::string& path )
    {
        std::error_code error;
        return std::filesystem::is_directory( path, error );
    }

    inline bool pathExists( const std::string& path )
    {
        std::error_code error;
        return std::filesystem::exists( std::filesystem::symlink_status( path, error ) );
    }

    // Standard output of a shell command, for answers from independent tools.
    inline std::string runCommand( const std::string& command )
    {
        std::string output;
        FILE* pPipe = popen( command.c_str(), "r" );
        if( pPipe == nullptr )
        {
            return output;
        }
        char buffer[ 256 ];
        size_t count;
        while( ( count = fread( buffer, 1u, sizeof( buffer ), pPipe ) ) != 0u )
        {
            output.append( buffer, count );
        }
        pclose( pPipe );
        return output;
    }

    // Stops capturing standard output and answers what was written.
    inline std::string takeCapturedOutput()
    {
        return testing::internal::GetCapturedStdout();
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
