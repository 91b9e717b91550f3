#pragma once

// The built program, run as a child in a folder of its own: it writes its trace, configuration and crash files
// beside its executable, so each test runs a copy of it. Most tests run the test build's copy, which has switches to
// quit or crash once started and to send itself a quit signal at a chosen moment; the shipped program has none.

#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <cstdint>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace quor
{
    enum class Build
    {
        WithTestSwitches,
        Shipped,
    };

    inline std::string getBuiltProgramFolder()
    {
        const char* pBinaryDirectory = getenv( "QUOR_BINARY_DIR" );
        EXPECT_NE( nullptr, pBinaryDirectory );
        return std::string( pBinaryDirectory != nullptr ? pBinaryDirectory : "." ) + "/code/local/server";
    }

    inline std::string getBuiltProgramPath( Build build )
    {
        return getBuiltProgramFolder() +
               ( build == Build::Shipped ? "/vi_dezorurad_uzeduz" : "/vi_dezorurad_uzeduz_with_test_switches" );
    }

    // The game build that the build puts beside the program: the archive "server_core" and its small companion.
    const char* const GameBuildFiles[] = { "server_core.qfc_dir", "server_core.qfc_data",
                                           "server_core_small.qfc_dir", "server_core_small.qfc_data" };

    // Puts the built executable into a test's folder under the program's own name: a hard link where the folder is on
    // the build's file system (some hundred tests each copying 75 MB filled small disks), a copy elsewhere. Only the
    // executable is linked: tests rewrite the game files in their folder, which must not reach the build's.
    inline void placeProgram( const std::string& from, const std::string& to, std::error_code& error )
    {
        std::filesystem::create_hard_link( from, to, error );
        if( error )
        {
            error.clear();
            std::filesystem::copy_file( from, to, error );
        }
    }

    struct ProgramRun
    {
        int exitCode;
        std::string output;
        std::string errors;
    };

    // The seed of the test build's islands; QUOR_TEST_SEED chooses another one (to try the tests on other islands).
    inline uint32_t getTestSeed()
    {
        const char* pSeed = getenv( "QUOR_TEST_SEED" );
        const unsigned long seed = pSeed != nullptr ? std::strtoul( pSeed, nullptr, 10 ) : 0u;
        return seed != 0u && seed <= 0xffffffffu ? uint32_t( seed ) : 5u;
    }

    class ProgramFolder
    {
      public:
        explicit ProgramFolder( Build build = Build::WithTestSwitches )
            : m_withTestSwitches( build == Build::WithTestSwitches ),
              m_useTestSessionAddress( build == Build::WithTestSwitches )
        {
            std::error_code error;
            // Under the program's own name either way: its trace and crash files are named after it.
            placeProgram( getBuiltProgramPath( build ), path( "vi_dezorurad_uzeduz" ), error );
            EXPECT_FALSE( error ) << error.message();
            for( const char* pName : GameBuildFiles )
            {
                std::filesystem::copy_file( getBuiltProgramFolder() + "/" + pName, path( pName ), error );
                EXPECT_FALSE( error ) << pName << ": " << error.message();
            }
        }

        std::string path( const std::string& name ) const { return m_folder / name; }
        const std::string& folder() const { return m_folder.path(); }

        ProgramRun run( const std::string& arguments ) const
        {
            // A program that never ends is killed after ten minutes (exit code 137): its test fails in time
            // instead of holding the whole run.
            const std::string command = "cd '" + folder() + "' && timeout -s KILL 600 ./vi_dezorurad_uzeduz " +
                                        getTestSwitches( arguments ) + arguments +
                                        " >stdout.txt 2>stderr.txt </dev/null; echo $?";
            ProgramRun result = {};
            result.exitCode = std::atoi( test::runCommand( command ).c_str() );
            result.output = test::readTextFile( path( "stdout.txt" ) );
            result.errors = test::readTextFile( path( "stderr.txt" ) );
            return result;
        }

        // Starts the program in its folder without waiting for it; false when it could not be started. The
        // shell runs the prelude first (whatever it sets up is inherited); the program's standard output goes
        // to "stdout.txt", or to the descriptor when one is given.
        bool start( const std::string& arguments, const std::string& prelude = "", int standardOutput = -1 )
        {
            // The program dies with the test (setpriv's parent-death signal): a test ended by its time-out leaves no
            // server behind to load the machine and hold its ports.
            const std::string command = "cd '" + folder() + "' && " + prelude +
                                        " exec setpriv --pdeathsig KILL ./vi_dezorurad_uzeduz " +
                                        getTestSwitches( arguments ) + arguments +
                                        ( standardOutput < 0 ? " >stdout.txt" : "" ) +
                                        " 2>stderr.txt </dev/null";
            const char* const ppArguments[] = { "/bin/sh", "-c", command.c_str(), nullptr };
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init( &actions );
            if( standardOutput >= 0 )
            {
                posix_spawn_file_actions_adddup2( &actions, standardOutput, 1 );
            }
            const bool started = posix_spawn( &m_processId, "/bin/sh", &actions, nullptr,
                                              const_cast< char** >( ppArguments ), environ ) == 0;
            // A folder may be started again once its program ended.
            m_exitCode = NotEnded;
            posix_spawn_file_actions_destroy( &actions );
            return started;
        }

        std::string output() const { return test::readTextFile( path( "stdout.txt" ) ); }

        // Polls the output until it holds the text; false when the time ran out or the program ended first.
        bool waitForOutput( const std::string& text, std::chrono::seconds timeout )
        {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while( std::chrono::steady_clock::now() < deadline )
            {
                if( output().find( text ) != std::string::npos )
                {
                    return true;
                }
                if( m_exitCode != NotEnded || pollExit() )
                {
                    return output().find( text ) != std::string::npos;
                }
                std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
            }
            return false;
        }

        bool sendSignal( int signal ) const { return m_processId > 0 && kill( m_processId, signal ) == 0; }

        // Without waiting: whether the program has ended.
        bool hasEnded() { return m_exitCode != NotEnded || pollExit(); }

        // The exit code once the program ended, or -1 when it did not end in time (it is then killed).
        int waitForExit( std::chrono::seconds timeout )
        {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while( m_exitCode == NotEnded && !pollExit() )
            {
                if( std::chrono::steady_clock::now() >= deadline )
                {
                    kill( m_processId, SIGKILL );
                    waitpid( m_processId, nullptr, 0 );
                    m_exitCode = -1;
                    break;
                }
                std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
            }
            return m_exitCode;
        }

        ~ProgramFolder()
        {
            if( m_processId > 0 && m_exitCode == NotEnded )
            {
                kill( m_processId, SIGKILL );
                waitpid( m_processId, nullptr, 0 );
            }
            // The islands trace into the program's log file, which goes with the folder: a failed test shows
            // its end, where the cause usually is.
            if( ::testing::Test::HasFailure() )
            {
                const std::string log = test::readTextFile( path( "vi_dezorurad_uzeduz.log" ) );
                const size_t shown = std::min< size_t >( log.size(), 12000u );
                std::fprintf( stderr, "--- end of the program's log file:\n%s\n---\n",
                              log.substr( log.size() - shown ).c_str() );
            }
        }

      private:
        static constexpr int NotEnded = -2;

        // The test build hosts its session on a loopback port of the test's own; the shipped program has no such
        // switch, and its tests write the loopback address into its settings file instead. The test build's
        // islands come from a fixed seed: where a test places its player, it meets the same surroundings on
        // every run. A test that names a seed of its own gets that one (the program refuses a switch given twice).
        std::string getTestSwitches( const std::string& arguments ) const
        {
            if( !m_withTestSwitches )
            {
                return "";
            }
            const bool ownSeed = arguments.find( "-testSeed " ) != std::string::npos;
            return ( ownSeed ? std::string() : "-testSeed " + std::to_string( getTestSeed() ) + " " ) +
                   ( m_useTestSessionAddress ? "-testSessionAddress " + test::getTestSessionAddress() + " " : "" );
        }

        bool pollExit()
        {
            int status = 0;
            if( waitpid( m_processId, &status, WNOHANG ) != m_processId )
            {
                return false;
            }
            m_exitCode = WIFEXITED( status ) ? WEXITSTATUS( status ) : 128 + WTERMSIG( status );
            return true;
        }

        test::TempFolder m_folder;
        pid_t m_processId = 0;
        int m_exitCode = NotEnded;
        bool m_withTestSwitches;

      public:
        // Off: the session takes the address of the settings file, which the test writes itself.
        bool m_useTestSessionAddress;
    };

    // Every part occurs in the text, each after the one before.
    inline bool containsInOrder( const std::string& text, const std::vector< std::string >& parts )
    {
        size_t position = 0u;
        for( const std::string& part : parts )
        {
            position = text.find( part, position );
            if( position == std::string::npos )
            {
                return false;
            }
            position += part.size();
        }
        return true;
    }

    // Only against a hung program: a busy machine generates and stores an island in minutes, not seconds, and a
    // test beside a full load on every core waits several times as long for each step as on a quiet machine.
    constexpr std::chrono::seconds ProgramTimeout{ 600 };
    // When a wait for a condition gives up: never sooner than the program's time-out, whatever a test asks for.
    inline std::chrono::steady_clock::time_point getHangDeadline( std::chrono::seconds wanted )
    {
        return std::chrono::steady_clock::now() + std::max( wanted, std::chrono::seconds( ProgramTimeout ) );
    }
    const char* const ReadyLine = "FSM:        'ReadyToServe'::Execute #0\n";
    const char* const HomelandPrefix = "[server] Homeland island 0x00 in cluster 0x00 ";
    const char* const ServerReady = "[vi_dezorurad_uzeduz] The server is ready. Stop it with Ctrl+C.\n";
    const char* const ServerNotReady =
        "[vi_dezorurad_uzeduz] The server stops: its homeland island is not stored, and players are not admitted "
        "to a world that cannot be kept; the trace above says why\n";

    inline std::vector< uint8_t > readBytes( const std::string& path )
    {
        const std::string text = test::readTextFile( path );
        return std::vector< uint8_t >( text.begin(), text.end() );
    }

    inline void writeBytes( const std::string& path, const std::vector< uint8_t >& bytes )
    {
        test::writeTextFile( path, std::string( bytes.begin(), bytes.end() ) );
    }

    // Removes the journal and the backup beside a container's file: what is left is its one image.
    inline void removeOlderImages( const std::string& path )
    {
        std::filesystem::remove( path + ".journal" );
        std::filesystem::remove( path + ".backup" );
    }

    // Starts the program with no output of an earlier run left to be mistaken for this one's.
    inline bool startAfresh( ProgramFolder& program, const std::string& arguments )
    {
        std::filesystem::remove( program.path( "stdout.txt" ) );
        return program.start( arguments );
    }

    // A universe, its server data and its homeland island made by a first start that stops in order.
    inline void makeWorld( ProgramFolder& program )
    {
        ASSERT_TRUE( startAfresh( program, "" ) );
        ASSERT_TRUE( program.waitForOutput( std::string( HomelandPrefix ) + "is stored and unloaded", ProgramTimeout ) )
            << program.output();
        ASSERT_TRUE( program.sendSignal( SIGINT ) );
        ASSERT_EQ( 0, program.waitForExit( ProgramTimeout ) ) << program.output();
    }
}  // namespace quor
