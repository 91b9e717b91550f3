#pragma once

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

    inline void writeFile( const std::string& path, const void* pData, uint64_t size )
    {
        std::ofstream file( path, std::ios::binary | std::ios::trunc );
        file.write( static_cast< const char* >( pData ), std::streamsize( size ) );
    }

    // The whole file as it is on disk (empty when it cannot be read).
    inline std::string readTextFile( const std::string& path )
    {
        std::ifstream file( path, std::ios::binary );
        return std::string( std::istreambuf_iterator< char >( file ), std::istreambuf_iterator< char >() );
    }

    inline std::vector< uint8_t > readFile( const std::string& path )
    {
        const std::string text = readTextFile( path );
        return std::vector< uint8_t >( text.begin(), text.end() );
    }

    // A file of the test's data folder (the module's tests/data).
    inline std::string getTestDataPath( const std::string& name )
    {
        const char* pDirectory = getenv( "QUOR_TEST_DATA_DIR" );
        EXPECT_NE( pDirectory, nullptr ) << "QUOR_TEST_DATA_DIR is not set: run the test through ctest, or set it to "
                                            "the module's tests/data folder";
        return std::string( pDirectory != nullptr ? pDirectory : "." ) + "/" + name;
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
            output = readTextFile( path );
        }
        posix_spawn_file_actions_destroy( &actions );
        unlink( path );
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
