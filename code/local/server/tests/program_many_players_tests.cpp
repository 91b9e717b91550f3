// Many players at once: the stop with one to four players on the server, connected or vanished.
#include "program_test_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <tuple>
#include <vector>

namespace quor
{
    // An operator's Ctrl+C while players are on the server: every player is logged out with its character (a client
    // still there receives it), the island leaves Playing and saves, and the program ends with 0 within seconds,
    // whether the players' clients are still there or have vanished.
    TEST( ServerProgram, AQuitSignalWithPlayersOnTheServerLogsThemOutSavesAndEndsWithZero )
    {
        struct Case
        {
            const char* pWhat;
            uint32_t players;
            bool vanished;
        };
        const Case cases[] = {
            { "one player, connected", 1u, false },
            { "one player, vanished", 1u, true },
            { "four players, connected", 4u, false },
            { "four players, vanished", 4u, true },
        };
        // One folder for all: its island is made by the first start and loaded by the later ones.
        ProgramScene scene;
        ASSERT_TRUE( scene.setUp( "Quitting" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const char* const names[] = { "Ayla", "Bryn", "Cato", "Dara" };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            ASSERT_TRUE( startReady( program, "" ) );
            std::vector< std::unique_ptr< ProgramPlayer > > players;
            for( uint32_t index = 0u; index < c.players; ++index )
            {
                players.push_back( std::make_unique< ProgramPlayer >( key, names[ index ], names[ index ] ) );
                // The machines run side by side: those already there go on answering while the next one arrives.
                ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
            }
            // Every player on the island: its entity created on its client.
            ASSERT_TRUE( waitForEveryEntity( players ) ) << program.output();

            // Vanished clients say nothing more (the wait only polls the program); connected ones go on answering
            // and take their characters back.
            const FramedPlayers answering =
                c.vanished ? FramedPlayers( [] { std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) ); } )
                           : FramedPlayers( players );
            ASSERT_TRUE( stopAndConfirm( program, answering ) );

            const std::string output = program.output();
            for( uint32_t index = 0u; index < c.players; ++index )
            {
                EXPECT_TRUE( contains( output, std::string( "[Server] Welcome " ) + names[ index ] + "\n" ) );
            }
            // Off the island with their characters, the island out of Playing with its last save, then down.
            EXPECT_TRUE( containsInOrder( output, { "[vi_dezorurad_uzeduz] Quit requested by signal 2 (interrupt)\n",
                                                    "IslandFSM:        'Playing'::Exit #12\n",
                                                    "IslandFSM:        'Playing'::Exit #11\n",
                                                    "IslandFSM:        'Playing'::Exit #0\n",
                                                    "IslandFSM:        'Unload Container'::Enter #0\n",
                                                    "IslandFSM:        'Stopped'::Enter #0\n", "Bye\n" } ) )
                << output;
            EXPECT_FALSE( contains( output, "Critical Error" ) );
            EXPECT_FALSE( contains( output, "left unsaved" ) );
            if( !c.vanished )
            {
                for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                {
                    // The character the island stored into the save game, sent back whole.
                    EXPECT_TRUE( pPlayer->pReturned->isComplete() ) << pPlayer->logoutMessages;
                    EXPECT_NE( pPlayer->pReturned->size, 0u );
                }
            }
            // The clients go before the next start; a vanished one leaves on its own, with no program to answer.
            players.clear();
        }
    }

    // The stop's logout window is a second of wall time, whatever the server's pass rate: each of four connected
    // clients takes its character back and confirms it before the window closes; none is timed out.
    TEST( ServerProgram, AStopWithFourConnectedPlayersEndsWithEachLogoutConfirmed )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "Confirming" ) );
        ProgramFolder& program = scene.program;
        const std::string& address = scene.address;
        const SessionKey& key = scene.key;
        const char* const names[] = { "Ayla", "Bryn", "Cato", "Dara" };
        std::vector< std::unique_ptr< ProgramPlayer > >& players = scene.players;
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            players.push_back( std::make_unique< ProgramPlayer >( key, names[ index ], names[ index ] ) );
            ASSERT_TRUE( arriveBeside( players, index, address, "arrival-secret" ) ) << program.output();
        }
        ASSERT_TRUE( waitForEveryEntity( players ) ) << program.output();
        // The clients take in the island around them first (no chunk for a second of island time): the window is for
        // the logout, and a loaded client still working through its arrival's chunks would answer after it.
        uint32_t chunksSeen = 0u;
        uint32_t quietFrom = 0u;
        ASSERT_TRUE( waitUntil( players,
                                [ & ]
                                {
                                    uint32_t chunks = 0u;
                                    for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
                                    {
                                        chunks += pPlayer->chunkUpdates;
                                    }
                                    if( chunks != chunksSeen )
                                    {
                                        chunksSeen = chunks;
                                        quietFrom = players[ 0 ]->lastServerTime;
                                    }
                                    return chunksSeen != 0u && players[ 0 ]->hasIslandReached( quietFrom + 30u );
                                } ) )
            << program.output();

        ASSERT_TRUE( scene.stop() );
        const std::string output = program.output();
        EXPECT_FALSE( contains( output, "Logout Timeout" ) ) << output;
        for( const std::unique_ptr< ProgramPlayer >& pPlayer : players )
        {
            EXPECT_TRUE( pPlayer->pReturned->isComplete() ) << pPlayer->logoutMessages;
        }
    }
}  // namespace quor
