#pragma once

// What the program tests share: the program player and its waits (the program test support), the steps of a test
// (settings, start, stop), what several tests read of the program's output and of a stored character, the waits on
// the island's time, and the scene every test with players sets up.
#include "program_testsupport/sources/global/program_player.h"

#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        inline float horizontalDistance( const Vector3& a, const Vector3& b )
        {
            return std::sqrt( ( a.x - b.x ) * ( a.x - b.x ) + ( a.z - b.z ) * ( a.z - b.z ) );
        }

        // A player walking over the island's ground as a person at the keyboard would: the stick points at the goal
        // (with the camera unturned the stick's x is the world's x and its y the world's z); a player that stops
        // gaining ground jumps, and then tries a step to the side.
        class GroundWalker
        {
          public:
            explicit GroundWalker( ProgramPlayer& player ) : m_player( player ) {}

            // One short stretch towards the goal; false when the player's place is not known.
            bool step( const Vector3& goal ) { return step( goal, std::chrono::steady_clock::now() + ProgramTimeout ); }
            // The same within a walk's own deadline, so that a walk of many steps ends by it too.
            bool step( const Vector3& goal, std::chrono::steady_clock::time_point deadline )
            {
                Vector3 position{};
                Quaternion facing{};
                if( !m_player.replicated.readTransform( EntityId( m_player.clientIndex ), &position, &facing ) )
                {
                    m_player.frame();
                    return false;
                }
                const float distance = horizontalDistance( position, goal );
                if( m_steps != 0u && distance > m_lastDistance - 0.25f )
                {
                    ++m_stalled;
                }
                else
                {
                    m_stalled = 0u;
                }
                m_lastDistance = distance;
                ++m_steps;
                Vector2 stick{ goal.x - position.x, goal.z - position.z };
                const float length = std::sqrt( stick.x * stick.x + stick.y * stick.y );
                stick = length > 0.001f ? Vector2{ stick.x / length, stick.y / length } : Vector2{};
                uint32_t buttons = 0u;
                if( m_stalled >= 2u )
                {
                    buttons = GameInputId_Jump;
                }
                if( m_stalled >= 4u )
                {
                    // Round the obstacle: a few steps back, a longer stretch to one side, then on towards the goal;
                    // the next time round the other side.
                    const uint32_t phase = ( m_stalled - 4u ) % 24u;
                    const float side = ( ( m_stalled - 4u ) / 24u ) % 2u == 0u ? 1.0f : -1.0f;
                    if( phase < 3u )
                    {
                        stick = Vector2{ -stick.x, -stick.y };
                    }
                    else if( phase < 15u )
                    {
                        stick = Vector2{ -stick.y * side, stick.x * side };
                    }
                }
                m_player.sendMoves( stick, buttons, 6u );
                while( m_player.movingInputsLeft != 0u && std::chrono::steady_clock::now() < deadline )
                {
                    m_player.frame();
                }
                return true;
            }

            // Turns the player to face the point without walking on: one input of the stick towards it.
            void face( const Vector3& from, const Vector3& point )
            {
                Vector2 stick{ point.x - from.x, point.z - from.z };
                const float length = std::sqrt( stick.x * stick.x + stick.y * stick.y );
                if( length < 0.001f )
                {
                    return;
                }
                m_player.sendMoves( Vector2{ stick.x / length, stick.y / length }, 0u, 1u );
                const auto deadline = std::chrono::steady_clock::now() + ProgramTimeout;
                while( m_player.movingInputsLeft != 0u && std::chrono::steady_clock::now() < deadline )
                {
                    m_player.frame();
                }
            }

          private:
            ProgramPlayer& m_player;
            uint32_t m_steps = 0u;
            uint32_t m_stalled = 0u;
            float m_lastDistance = 0.0f;
        };
        // A settings file with the loopback address of the test and a password for the users' group (with further
        // rights of the group, as JSON members, when asked).
        inline void writeLoopbackSettings( ProgramFolder& program, const std::string& address, const char* pName,
                                    const char* pMoreRights = "" )
        {
            program.m_useTestSessionAddress = false;
            const std::string port = address.substr( address.find( ':' ) + 1u );
            test::writeTextFile( program.path( "server_config.json" ),
                                 std::string( "{ \"basicServerData\": { \"name\": \"" ) + pName +
                                     "\", \"ipv4\": \"127.0.0.1\", \"port\": " + port +
                                     " }, \"users\": { \"credentials\": { \"password\": \"arrival-secret\" }, "
                                     "\"canLogin\": true, \"canModifyWorld\": true" +
                                     pMoreRights + " } }" );
        }

        // ---- steps the program tests share
        // Starts the program (after the shell's prelude) and waits until it serves.
        inline ::testing::AssertionResult startReady( ProgramFolder& program, const std::string& arguments,
                                                      const std::string& prelude = "" )
        {
            if( !program.start( arguments, prelude ) )
            {
                return ::testing::AssertionFailure() << "not started";
            }
            if( !program.waitForOutput( ReadyLine, ProgramTimeout ) )
            {
                return ::testing::AssertionFailure() << "not ready\n" << program.output();
            }
            return ::testing::AssertionSuccess();
        }
        // The same with no output of an earlier run left to be mistaken for this one's.
        inline ::testing::AssertionResult startAfreshReady( ProgramFolder& program, const std::string& arguments )
        {
            std::filesystem::remove( program.path( "stdout.txt" ) );
            return startReady( program, arguments );
        }

        // An operator's Ctrl+C (or another signal): the players go on answering, and take their characters back,
        // until the program ends, which it does with 0.
        inline ::testing::AssertionResult stopAndConfirm( ProgramFolder& program, const FramedPlayers& players,
                                                          int signal = SIGINT )
        {
            if( !program.sendSignal( signal ) )
            {
                return ::testing::AssertionFailure() << "signal " << signal << " not sent";
            }
            waitUntil( players, [ & ] { return program.hasEnded(); } );
            const int exitCode = program.waitForExit( std::chrono::seconds( 1 ) );
            if( exitCode != 0 )
            {
                return ::testing::AssertionFailure() << "exit code " << exitCode << "\n" << program.output();
            }
            return ::testing::AssertionSuccess();
        }

        // Where the test build put the arriving player ("[test] arrival at <x> <y> <z> towards <dx> <dz>"): the
        // place and the lane's direction along x and z.
        struct ArrivalPlace
        {
            float x = 0.0f;
            float y = 0.0f;
            float z = 0.0f;
            int towardsX = 0;
            int towardsZ = 0;
        };
        inline bool readArrivalPlace( const std::string& output, ArrivalPlace* pPlace )
        {
            const std::string placed = findLineRest( output, "[test] arrival at " );
            return std::sscanf( placed.c_str(), "%f %f %f towards %d %d", &pPlace->x, &pPlace->y, &pPlace->z,
                                &pPlace->towardsX, &pPlace->towardsZ ) == 5;
        }

        // The loopback settings file (writeLoopbackSettings) and the session key the test's clients use.
        inline ::testing::AssertionResult setUpLoopback( ProgramFolder& program, const std::string& address,
                                                         const char* pName, SessionKey* pKey,
                                                         const char* pMoreRights = "" )
        {
            writeLoopbackSettings( program, address, pName, pMoreRights );
            const ErrorId parsed = session::parseSessionKey( pKey, DefaultSessionKeyText );
            if( parsed != ErrorId_Ok )
            {
                return ::testing::AssertionFailure() << "the session key is refused: " << uint32_t( parsed );
            }
            return ::testing::AssertionSuccess();
        }

        // The items of the entity's inventory as the viewer's client holds it, over all its slots; of that item
        // only, when one is given.
        inline uint32_t countItems( const ProgramPlayer& viewer, EntityId owner,
                                    std::optional< uint16_t > itemIndex = std::nullopt )
        {
            uint32_t count = 0u;
            for( const ItemStack& stack : viewer.replicated.readInventory( owner ) )
            {
                const bool counted = itemIndex.has_value() ? stack.itemIndex.value == *itemIndex
                                                           : stack.itemIndex.value != InvalidItemIndex;
                count += counted ? stack.stackSizeOrPideId : 0u;
            }
            return count;
        }

        // The last of the entities of the template that the viewer's client holds; the fallback when it holds none.
        inline EntityId findReplicatedEntity( const ProgramPlayer& viewer, uint32_t templateCrc, EntityId fallback )
        {
            EntityId found = fallback;
            for( const auto& entry : viewer.replicated.entities )
            {
                found = entry.second.templateCrc == templateCrc ? entry.first : found;
            }
            return found;
        }

        // Whether the entity has stood still in the viewer's client for the last 15 inputs the viewer sent (and, when
        // asked, the viewer's moving inputs have run out): the place it reads, kept in the caller's place, has not
        // changed since. One watch follows one stillness across waits: it is called, never copied.
        class StillWatch
        {
          public:
            StillWatch( ProgramPlayer& viewer, EntityId id, Vector3* pSeen, Quaternion* pFacing, bool afterMoves )
                : m_viewer( viewer ), m_id( id ), m_pSeen( pSeen ), m_pFacing( pFacing ), m_afterMoves( afterMoves )
            {
            }
            StillWatch( const StillWatch& ) = delete;
            StillWatch& operator=( const StillWatch& ) = delete;

            bool operator()()
            {
                if( !m_viewer.replicated.readTransform( m_id, m_pSeen, m_pFacing ) )
                {
                    return false;
                }
                const Vector3& seen = *m_pSeen;
                if( seen.x != m_last.x || seen.y != m_last.y || seen.z != m_last.z )
                {
                    m_last = seen;
                    m_stillSince = m_viewer.inputsSent;
                }
                return ( !m_afterMoves || m_viewer.movingInputsLeft == 0u ) &&
                       m_viewer.inputsSent >= m_stillSince + 15u;
            }

          private:
            ProgramPlayer& m_viewer;
            EntityId m_id;
            Vector3* m_pSeen;
            Quaternion* m_pFacing;
            bool m_afterMoves;
            Vector3 m_last{};
            uint32_t m_stillSince = 0u;
        };

        // ---- what several program tests read
        inline std::vector< std::string > splitLines( const std::string& text )
        {
            std::vector< std::string > lines;
            std::istringstream stream( text );
            std::string line;
            while( std::getline( stream, line ) )
            {
                lines.push_back( line );
            }
            return lines;
        }

        // The ids of the "[GameFramework] <kind> '<name>' - #<id>" lines, in order; a step that took several frames
        // (one line each) counts once.
        inline std::vector< int > findStepIds( const std::string& text, const std::string& kind )
        {
            std::vector< int > ids;
            const std::string prefix = "[GameFramework] " + kind + " '";
            for( const std::string& line : splitLines( text ) )
            {
                const size_t idPosition = line.rfind( "' - #" );
                if( line.compare( 0u, prefix.size(), prefix ) == 0 && idPosition != std::string::npos )
                {
                    const int id = std::atoi( line.c_str() + idPosition + 5u );
                    if( ids.empty() || ids.back() != id )
                    {
                        ids.push_back( id );
                    }
                }
            }
            return ids;
        }

        inline bool isDigits( const std::string& text )
        {
            return !text.empty() && text.find_first_not_of( "0123456789" ) == std::string::npos;
        }

        // The parts of "<folder>/vi_dezorurad_uzeduz-189885-<date>-<time>-<process>-<thread>.zip" after the build
        // number; empty when the path has another form.
        inline std::vector< std::string > splitZipName( const std::string& path, const std::string& folder )
        {
            const std::string prefix = folder + "/vi_dezorurad_uzeduz-189885-";
            const std::string suffix = ".zip";
            if( path.size() <= prefix.size() + suffix.size() || path.compare( 0u, prefix.size(), prefix ) != 0 ||
                path.compare( path.size() - suffix.size(), suffix.size(), suffix ) != 0 )
            {
                return {};
            }
            std::vector< std::string > parts;
            std::istringstream stream( path.substr( prefix.size(), path.size() - prefix.size() - suffix.size() ) );
            std::string part;
            while( std::getline( stream, part, '-' ) )
            {
                parts.push_back( part );
            }
            return parts;
        }

        using test::contains;

        inline size_t countOccurrences( const std::string& text, const std::string& part )
        {
            size_t count = 0u;
            for( size_t at = text.find( part ); at != std::string::npos; at = text.find( part, at + part.size() ) )
            {
                ++count;
            }
            return count;
        }

        const char* const ServerGuidPrefix = "[vi_dezorurad_uzeduz] Server GUID ";
        const char* const UniverseLine = "Loaded Universe 0 Named 'Zireziv Orazazize Deredare ( VOD )'\n";

        // A game build made by the build's own tools from a copy of the game content, changed first as the test
        // wants; it replaces the program folder's archives (the small companion goes, so the main one is read).
        inline void replaceGameBuild( const ProgramFolder& program, void ( *change )( const std::string& content,
                                                                               const std::string& sections ) )
        {
            const char* pBinary = getenv( "QUOR_BINARY_DIR" );
            const char* pSource = getenv( "QUOR_SOURCE_DIR" );
            const std::string binary = pBinary != nullptr ? pBinary : ".";
            const std::string source = pSource != nullptr ? pSource : binary + "/../..";
            const std::string content = program.path( "content" );
            const std::string sections = program.path( "sections" );
            std::filesystem::copy( source + "/data/content", content, std::filesystem::copy_options::recursive );
            std::filesystem::create_directories( sections );
            change( content, "" );
            EXPECT_EQ( "0\n", test::runCommand( "'" + binary + "/code/local/tools/content_tool/content_tool' '" +
                                                content + "' '" + sections + "/server_core.rip' '" + sections +
                                                "' >/dev/null 2>&1; echo $?" ) );
            change( "", sections );
            for( const char* pName : GameBuildFiles )
            {
                std::filesystem::remove( program.path( pName ) );
            }
            EXPECT_EQ( "0\n", test::runCommand( "'" + binary + "/code/library/modules/runtime/file/qfc_pack' '" +
                                                sections + "' '" + program.path( "server_core" ) +
                                                "' >/dev/null 2>&1; echo $?" ) );
        }

        struct StoredStack
        {
            uint16_t slot;
            uint32_t itemId;
            uint16_t count;
            bool operator==( const StoredStack& ) const = default;
        };

        // Opens a character save game as the program stored it and hands its state to the reader; a document that
        // does not open is a test failure.
        inline void readCharacterDocument( const CharacterDataTransfer& character,
                                    const std::function< void( SaveDataLoadState* pState ) >& read )
        {
            test::RecordingAllocator allocator;
            SaveDataHandler handler;
            EXPECT_TRUE( handler.create( &allocator, nullptr ) );
            SaveDataLoadState* pState = handler.openCustomLoadState( character.data, character.size );
            EXPECT_NE( pState, nullptr );
            if( pState != nullptr )
            {
                read( pState );
                handler.closeCustomLoadState( pState );
            }
            handler.destroy();
        }

        // The backpack (or another range's array) of a character save game as the program stored it.
        inline std::vector< StoredStack > readBackpack( const CharacterDataTransfer& character, const char* pArray = "IBP" )
        {
            std::vector< StoredStack > stacks;
            readCharacterDocument(
                character,
                [ & ]( SaveDataLoadState* pState )
                {
                    if( !pState->enterObject( CharacterDocumentEntityName ) ||
                        !pState->enterObject( CharacterDocumentComponentDataName ) ||
                        !pState->enterObject( CharacterDocumentInventoryName ) || !pState->enterArray( pArray ) )
                    {
                        return;
                    }
                    do
                    {
                        StoredStack stack{};
                        if( pState->readUInt16( &stack.slot, "SI" ) && pState->readUInt32( &stack.itemId, "II" ) &&
                            pState->readUInt16( &stack.count, "SC" ) )
                        {
                            stacks.push_back( stack );
                        }
                    } while( pState->nextElement() );
                } );
            return stacks;
        }

        // Reads one component's object of a character save game as the program stored it (nothing when the
        // character has none).
        inline void readCharacterComponent( const CharacterDataTransfer& character, const char* pComponent,
                                     const std::function< void( SaveDataStream& ) >& read )
        {
            readCharacterDocument( character,
                                   [ & ]( SaveDataLoadState* pState )
                                   {
                                       if( pState->enterObject( CharacterDocumentEntityName ) &&
                                           pState->enterObject( CharacterDocumentComponentDataName ) &&
                                           pState->enterObject( pComponent ) )
                                       {
                                           SaveDataStream stream( pState, nullptr );
                                           read( stream );
                                       }
                                   } );
        }

        // The talent choices of a character save game as the program stored them ({level, selection} per step).
        inline std::vector< std::pair< uint32_t, uint32_t > > readTalentSelection( const CharacterDataTransfer& character )
        {
            std::vector< std::pair< uint32_t, uint32_t > > choices;
            EXPECT_TRUE( registerServerComponentReflectionTypes() );
            readCharacterComponent( character, "TalentLineComponent",
                                    [ & ]( SaveDataStream& stream )
                                    {
                                        TalentSelection selection[ 8 ] = {};
                                        TalentLineComponent::SaveData save{};
                                        save.talentLineSelection = { selection, 8u };
                                        if( !stream.readReflectedStruct( &save, "TLSD",
                                                                         "TalentLineComponent::SaveData" ) )
                                        {
                                            return;
                                        }
                                        for( uint64_t index = 0u; index < save.talentLineSelection.count && index < 8u;
                                             ++index )
                                        {
                                            choices.emplace_back( selection[ index ].level,
                                                                  selection[ index ].selection );
                                        }
                                    } );
            return choices;
        }

        // ---- the island's time: what a check that something does not happen (or keeps holding) waits for

        // Frames until the watched player's world states show the island that many ticks past the newest it held
        // before. A check that something does not happen (or keeps holding) waits for island time this way, not for
        // a number of frames, whatever the machine's load.
        inline bool waitForIslandTicks( ProgramPlayer& watched, uint32_t ticks, const std::function< void() >& frame )
        {
            const uint32_t until = watched.lastServerTime + ticks;
            return waitUntil( FramedPlayers( frame ), [ & ] { return watched.hasIslandReached( until ); } );
        }

        // The same framing the watched player and the others, each check after every frame.
        inline bool runIslandTicks( ProgramPlayer& watched, uint32_t ticks,
                                    std::initializer_list< ProgramPlayer* > others = {},
                                    const std::function< void() >& check = {} )
        {
            return waitForIslandTicks( watched, ticks,
                                       [ & ]
                                       {
                                           watched.frame();
                                           for( ProgramPlayer* pOther : others )
                                           {
                                               pOther->frame();
                                           }
                                           if( check )
                                           {
                                               check();
                                           }
                                       } );
        }

        // ---- a use of the held item, pressed again as a player clicks again when nothing happened

        // How far past the last press the island's time goes before the player presses again: the island takes an
        // input at most 90 ticks behind its own tick, and a press it took then still needs a few ticks to reach the
        // client in what the island replicates.
        constexpr uint32_t PressAgainTicks = 90u + 30u;

        // Presses the buttons (a press held for three inputs) until the result shows, again each time the world
        // states have passed the last press by PressAgainTicks without it. A loaded client answers world states that
        // waited in its socket, and its inputs then name ticks the island left behind more than its input window
        // ago: the island ignores them, press and all, as it ignores any input that late. Only for a use that a
        // second press cannot repeat (a block mined or a prop placed in a cell that is then taken); a punch or a
        // shot would land twice. False when the result still does not show at the deadline, which only ends a hung
        // run.
        inline bool pressUntil( const FramedPlayers& players, ProgramPlayer& player, uint32_t buttons,
                                const std::function< bool() >& done,
                                std::chrono::seconds limit = ProgramTimeout )
        {
            const auto deadline = getHangDeadline( limit );
            while( !done() && std::chrono::steady_clock::now() < deadline )
            {
                player.sendMoves( Vector2{}, buttons, 3u );
                waitUntil( players, [ & ] { return done() || player.hasIslandPassedMoves( PressAgainTicks ); },
                           deadline );
            }
            return done();
        }

        // ---- a host's interaction, as the client's world states list it

        // The host's interaction that is offered and has no guest yet; null while the world states list none.
        inline const InteractionProtocolData* findFreeOffer( const ProgramPlayer& viewer, EntityId host )
        {
            for( const InteractionProtocolData& offer : viewer.interactions )
            {
                if( offer.hostId == host && offer.isOffered && offer.acceptedGuestId == InvalidEntityId )
                {
                    return &offer;
                }
            }
            return nullptr;
        }

        // Whether the viewer's world states show the host's interaction taken by the guest.
        inline bool isInteractionGuest( const ProgramPlayer& viewer, EntityId host, EntityId guest )
        {
            for( const InteractionProtocolData& offer : viewer.interactions )
            {
                if( offer.hostId == host && offer.acceptedGuestId == guest )
                {
                    return true;
                }
            }
            return false;
        }

        // The player, standing within the host's reach, takes the host's free offer once its world states list one,
        // as a person presses the key the offer shows: true once they show the player as the host's guest. An offer
        // that was renewed meanwhile (a request that named the old one is refused) is taken again.
        inline bool takeInteraction( const FramedPlayers& players, ProgramPlayer& player, EntityId host )
        {
            const EntityId guest = EntityId( player.clientIndex );
            const auto deadline = getHangDeadline( ProgramTimeout );
            uint16_t asked = InvalidInteractionHandle;
            while( !isInteractionGuest( player, host, guest ) && std::chrono::steady_clock::now() < deadline )
            {
                const InteractionProtocolData* pOffer = findFreeOffer( player, host );
                if( pOffer != nullptr && pOffer->handle != asked )
                {
                    asked = pOffer->handle;
                    player.sendInteraction( asked );
                }
                const uint32_t askedAt = player.lastServerTime;
                waitUntil(
                    players,
                    [ & ]
                    {
                        const InteractionProtocolData* pNow = findFreeOffer( player, host );
                        return isInteractionGuest( player, host, guest ) ||
                               ( pNow != nullptr && pNow->handle != asked ) ||
                               ( asked != InvalidInteractionHandle && player.hasIslandReached( askedAt + PressAgainTicks ) );
                    },
                    deadline );
                if( !isInteractionGuest( player, host, guest ) && player.hasIslandReached( askedAt + PressAgainTicks ) )
                {
                    asked = InvalidInteractionHandle;  // not taken in time: asked again
                }
            }
            return isInteractionGuest( player, host, guest );
        }

        // ---- the scene of a program test with players
        // What every program test with players does, in one place: the program in a folder of its own (with the
        // test build's island seed) and the loopback settings, started with the test's switches; its players logged
        // in and arrived, each answering and acknowledging what it applied as a client does; the waits that frame
        // them all, for a condition or for the island's time; and the stop that drives them until the program ends
        // with 0. A test states its scene (the switches, the players) and its checks.
        class ProgramScene
        {
          public:
            // The settings (the users' group with further rights when asked) and the session key.
            ::testing::AssertionResult setUp( const char* pName, const char* pMoreRights = "" )
            {
                return setUpLoopback( program, address, pName, &key, pMoreRights );
            }
            // The same, then the program started with the switches and ready to serve.
            ::testing::AssertionResult start( const char* pName, const std::string& arguments = "",
                                              const char* pMoreRights = "" )
            {
                const ::testing::AssertionResult loopback = setUp( pName, pMoreRights );
                return loopback ? startReady( program, arguments ) : loopback;
            }

            // A player of a client machine of its own, with a new character or the bytes of a stored one.
            ProgramPlayer& addPlayer( const char* pClientName, const char* pCharacterName )
            {
                return *players.emplace_back( std::make_unique< ProgramPlayer >( key, pClientName, pCharacterName ) );
            }
            ProgramPlayer& addPlayer( const char* pClientName, std::vector< uint8_t > character )
            {
                return *players.emplace_back(
                    std::make_unique< ProgramPlayer >( key, pClientName, std::move( character ) ) );
            }

            // The player arrives while those added before it go on answering, and from then on acknowledges what it
            // applied; the program's output with the reason when it does not.
            ::testing::AssertionResult arrive( ProgramPlayer& player )
            {
                const auto found = std::find_if( players.begin(), players.end(),
                                                 [ & ]( const std::unique_ptr< ProgramPlayer >& pPlayer )
                                                 { return pPlayer.get() == &player; } );
                if( found == players.end() )
                {
                    return ::testing::AssertionFailure() << "not a player of the scene";
                }
                player.acknowledging = true;
                if( !arriveBeside( players, size_t( found - players.begin() ), address, "arrival-secret" ) )
                {
                    return ::testing::AssertionFailure() << "not arrived\n" << program.output();
                }
                return ::testing::AssertionSuccess();
            }

            // Frames every player until the condition holds; false when it still does not at the deadline (never
            // sooner than the program's time-out), which only ends a hung run.
            bool runUntil( const std::function< bool() >& done, std::chrono::seconds limit = ProgramTimeout )
            {
                return waitUntil( players, done, getHangDeadline( limit ) );
            }

            // Frames every player until the watched one's world states show the island that many ticks further,
            // the check after every frame.
            bool runIslandTicks( ProgramPlayer& watched, uint32_t ticks, const std::function< void() >& check = {} )
            {
                return waitForIslandTicks( watched, ticks,
                                           [ & ]
                                           {
                                               FramedPlayers( players ).frame();
                                               if( check )
                                               {
                                                   check();
                                               }
                                           } );
            }

            // An operator's Ctrl+C (or another signal) while every player goes on answering and takes its character
            // back, until the program ends with 0.
            ::testing::AssertionResult stop( int signal = SIGINT )
            {
                return stopAndConfirm( program, players, signal );
            }

            ProgramFolder program;
            const std::string address = test::getTestSessionAddress();
            SessionKey key{};
            std::vector< std::unique_ptr< ProgramPlayer > > players;
        };
    }  // namespace
}  // namespace quor
