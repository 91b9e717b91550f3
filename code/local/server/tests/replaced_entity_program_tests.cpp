#include "program_test_fixtures.h"

#include "replication/sources/global/replication_writer.h"

#include <functional>
#include <memory>

// Entities that go with their owner, and owners that come back under the same id: a client that may hold an entity
// is told of its removal, and sees that Destroy before the Create of whatever next takes the id (a Create alone would
// land on the stale entity it still holds).

namespace quor
{
    namespace
    {
        // The kinds the client read for the id from the given position of its log on, in order.
        std::vector< uint32_t > kindsFor( const ProgramPlayer& player, EntityId id, size_t from )
        {
            std::vector< uint32_t > kinds;
            const auto& log = player.replicated.lifecycle;
            for( size_t index = from; index < log.size(); ++index )
            {
                if( log[ index ].first == id )
                {
                    kinds.push_back( log[ index ].second );
                }
            }
            return kinds;
        }

        // Whether the client read a Destroy (or Shutdown) of the id before the first Create it read from
        // `returnedFrom` on, the position of its log when the id's next entity could first exist. A Create read
        // earlier is the old entity's, sent again while the client had not confirmed it (a loaded client confirms
        // late): it holds the id again, so a Destroy must follow it.
        bool destroyedBeforeReturn( const ProgramPlayer& player, EntityId id, size_t from, size_t returnedFrom )
        {
            const auto& log = player.replicated.lifecycle;
            bool destroyed = false;
            for( size_t index = from; index < log.size(); ++index )
            {
                if( log[ index ].first != id )
                {
                    continue;
                }
                const uint32_t kind = log[ index ].second;
                if( kind == EntityMessageKind_Create )
                {
                    if( index >= returnedFrom )
                    {
                        return destroyed;
                    }
                    destroyed = false;
                    continue;
                }
                destroyed = destroyed || kind == EntityMessageKind_Destroy || kind == EntityMessageKind_Shutdown;
            }
            return false;  // no Create at all
        }
    }

    TEST( ServerProgram, AClientThatMissedAPlayersDestroySeesItBeforeTheCreateOfThePlayersReturn )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Returning", &key ) );
        ASSERT_TRUE( startReady( program, "" ) );

        // The slow client loses its entity packets for a while, the watcher reads everything, the leaver goes and
        // comes back.
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Slow", makeNewCharacter( "Sela" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Watcher", makeNewCharacter( "Wyn" ) ) );
        players.push_back( std::make_unique< ProgramPlayer >( key, "Leaver", makeNewCharacter( "Lorn" ) ) );
        const auto arrive = [ & ]( size_t index )
        {
            players[ index ]->acknowledging = true;
            return arriveBeside( players, index, address, "arrival-secret" );
        };
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        for( size_t index = 0u; index < players.size(); ++index )
        {
            ASSERT_TRUE( arrive( index ) ) << program.output();
        }
        ProgramPlayer& slow = *players[ 0 ];
        ProgramPlayer& watcher = *players[ 1 ];
        const EntityId leaverId = EntityId( players[ 2 ]->clientIndex );
        const uint32_t playerTemplate = computeCrc32( "player", 6u );
        const auto holdsLeaver = [ & ]( const ProgramPlayer& viewer )
        {
            const auto found = viewer.replicated.entities.find( leaverId );
            return found != viewer.replicated.entities.end() && found->second.templateCrc == playerTemplate;
        };
        ASSERT_TRUE( runUntil(
            [ & ] { return players[ 2 ]->ownEntityCreated && holdsLeaver( slow ) && holdsLeaver( watcher ); } ) )
            << program.output();

        // From now on the slow client's entity packets are lost; the leaver goes, and the watcher is told.
        slow.droppingEntityPackets = true;
        const size_t slowMark = slow.replicated.lifecycle.size();
        const size_t watcherMark = watcher.replicated.lifecycle.size();
        const uint32_t droppedFrom = watcher.lastServerTime;
        players[ 2 ].reset();
        ASSERT_TRUE( runUntil( [ & ] { return !holdsLeaver( watcher ); } ) ) << program.output();

        // It comes back into the same slot: its new entity takes the id.
        const size_t slowReturnMark = slow.replicated.lifecycle.size();
        const size_t watcherReturnMark = watcher.replicated.lifecycle.size();
        players[ 2 ] = std::make_unique< ProgramPlayer >( key, "Leaver", makeNewCharacter( "Lorn" ) );
        ASSERT_TRUE( arrive( 2u ) ) << program.output();
        ProgramPlayer& returned = *players[ 2 ];
        ASSERT_EQ( EntityId( returned.clientIndex ), leaverId ) << "the returning player took another slot";
        const uint32_t arrivedAt = watcher.lastServerTime;
        ASSERT_TRUE( runUntil( [ & ] { return watcher.hasIslandReached( arrivedAt + 60u ); } ) ) << program.output();
        if( watcher.lastServerTime - droppedFrom < DetachedRemovalTimeoutTicks - 60u )
        {
            // Held while the slow client has not confirmed: nobody has been told of it yet.
            EXPECT_FALSE( holdsLeaver( watcher ) );
            EXPECT_FALSE( returned.ownEntityCreated );
        }

        // The slow client's packets come through again.
        slow.droppingEntityPackets = false;
        ASSERT_TRUE( runUntil(
            [ & ] { return holdsLeaver( slow ) && holdsLeaver( watcher ) && returned.ownEntityCreated; } ) )
            << program.output();
        EXPECT_TRUE( destroyedBeforeReturn( slow, leaverId, slowMark, slowReturnMark ) );
        EXPECT_TRUE( destroyedBeforeReturn( watcher, leaverId, watcherMark, watcherReturnMark ) );

        ASSERT_TRUE( stopAndConfirm( program, players ) );
    }

    // A mage's first talent keeps a familiar beside it. When the mage leaves, the familiar goes with its talent line
    // (past the island's own removal): the other client is told, and when the mage comes back its new familiar is
    // created only after that Destroy.
    TEST( ServerProgram, AFamiliarThatGoesWithItsLeavingMageIsDestroyedOnAnotherClientBeforeItsSuccessorComes )
    {
        ProgramFolder program;
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Familiars", &key ) );
        ASSERT_TRUE( startReady( program, "-testArrivalBefore lane" ) );

        const uint32_t mageClass = computeCrc32( "mage", 4u );
        const uint32_t familiarTemplate = computeCrc32( "mage_familiar", 13u );
        std::vector< std::unique_ptr< ProgramPlayer > > players;
        players.push_back( std::make_unique< ProgramPlayer >( key, "Watcher", makeNewCharacter( "Wyn" ) ) );
        players.push_back(
            std::make_unique< ProgramPlayer >( key, "Mage", makeNewCharacter( "Ilse", false, {}, mageClass ) ) );
        const auto arrive = [ & ]( size_t index )
        {
            players[ index ]->acknowledging = true;
            return arriveBeside( players, index, address, "arrival-secret" );
        };
        const auto runUntil = [ & ]( const std::function< bool() >& done ) { return waitUntil( players, done ); };
        ProgramPlayer& watcher = *players[ 0 ];
        const auto findFamiliar = [ & ]
        {
            for( const auto& entry : watcher.replicated.entities )
            {
                if( entry.second.templateCrc == familiarTemplate )
                {
                    return entry.first;
                }
            }
            return InvalidEntityId;
        };
        const auto callFamiliar = [ & ]
        {
            ASSERT_TRUE( arrive( 1u ) ) << program.output();
            players[ 1 ]->sendMoves( Vector2{}, 0u, 0u );
            players[ 1 ]->sendTalentSelection( 1u, 0u );
            ASSERT_TRUE( runUntil( [ & ] { return findFamiliar() != InvalidEntityId; } ) ) << program.output();
        };
        ASSERT_TRUE( arrive( 0u ) ) << program.output();
        callFamiliar();
        const EntityId familiar = findFamiliar();

        // The mage goes: its familiar leaves the watcher's view.
        const size_t mark = watcher.replicated.lifecycle.size();
        players[ 1 ].reset();
        ASSERT_TRUE( runUntil( [ & ] { return findFamiliar() == InvalidEntityId; } ) ) << program.output();
        const std::vector< uint32_t > gone = kindsFor( watcher, familiar, mark );
        ASSERT_FALSE( gone.empty() );
        EXPECT_EQ( gone.back(), uint32_t( EntityMessageKind_Destroy ) );  // after any repeat of its Create

        // It comes back and calls a familiar again, whatever id that one takes.
        const size_t returnMark = watcher.replicated.lifecycle.size();
        players[ 1 ] =
            std::make_unique< ProgramPlayer >( key, "Mage", makeNewCharacter( "Ilse", false, {}, mageClass ) );
        callFamiliar();
        for( const auto& entry : watcher.replicated.entities )
        {
            if( entry.second.templateCrc == familiarTemplate && entry.first == familiar )
            {
                EXPECT_TRUE( destroyedBeforeReturn( watcher, entry.first, mark, returnMark ) );
            }
        }

        ASSERT_TRUE( stopAndConfirm( program, players ) );
    }
}  // namespace quor
