#include "program_test_fixtures.h"

#include "vx_world_sync/sources/global/metrics_event_handler.h"
#include "vx_world_sync/sources/global/metrics_messages.h"

#include <cstdio>
#include <cstring>

// A player's level and revive values as the shipped program keeps them: the island reads them from the player's
// entity, every client's player table shows a new level (and the player's client hears of it from the island's
// metrics), and the character the program stores and gives back holds them.

namespace quor
{
    namespace
    {
        // A value of the returned character's impact component (its saved values by attribute name); -1 when the
        // character holds none.
        float readSavedValue( const CharacterDataTransfer& character, const char* pAttribute )
        {
            float value = -1.0f;
            char name[ 16 ];
            snprintf( name, sizeof( name ), "%08x", computeCrc32( pAttribute, strlen( pAttribute ) ) );
            test::RecordingAllocator allocator;
            SaveDataHandler handler;
            EXPECT_TRUE( handler.create( &allocator, nullptr ) );
            SaveDataLoadState* pState = handler.openCustomLoadState( character.data, character.size );
            EXPECT_NE( pState, nullptr );
            if( pState != nullptr )
            {
                if( !pState->enterObject( CharacterDocumentEntityName ) ||
                    !pState->enterObject( CharacterDocumentComponentDataName ) ||
                    !pState->enterObject( "ImpactComponent" ) || !pState->enterObject( "AV" ) ||
                    !pState->readFloat( &value, name ) )
                {
                    value = -1.0f;
                }
                handler.closeCustomLoadState( pState );
            }
            handler.destroy();
            return value;
        }

        const uint32_t WarriorClass = computeCrc32( "warrior", 7u );
    }  // namespace

    // The shipped program on a fresh homeland, two players. The warrior arrives 4 experience short of level 2 and
    // walks its class's drill, whose experience takes it there: the talent it chose for level 2 applies (its health
    // maximum becomes 120), and within a second of the island's time after its client sees that, both clients' player
    // tables show it at level 2 (they showed the login level 1 before); the island's metrics send its client one
    // level-up message. After a restart it logs in at level 2.
    TEST( PlayerLevelProgram, ALevelGainedOnTheIslandReachesEveryPlayerTableAndTheStoredCharacter )
    {
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Levels", &key ) );
        ASSERT_TRUE( startAfreshReady( program, "" ) );
        ProgramPlayer other( key, "Other", makeNewCharacter( "Cora" ) );
        ASSERT_TRUE( arriveAcknowledging( other, address ) ) << program.output();
        other.sendMoves( Vector2{}, 0u, 0u );
        ProgramPlayer warrior( key, "Warrior",
                               makeNewCharacter( "Brann", false, {}, WarriorClass, 0u, 0.0f, { { "experience", 36.0f } } ) );
        warrior.client.onFrame = [ & ] { other.frame(); };
        ASSERT_TRUE( arriveAcknowledging( warrior, address ) ) << program.output();
        warrior.client.onFrame = nullptr;
        // The island's metrics tell the warrior's client of its level-ups on their own channel.
        warrior.pPlayer->pSockets[ ProtocolChannel_MetricsEvents ] =
            warrior.client.openSocket( ProtocolChannel_MetricsEvents );
        ASSERT_NE( nullptr, warrior.pPlayer->pSockets[ ProtocolChannel_MetricsEvents ] );
        std::vector< uint32_t > levelUps;
        warrior.afterFrame = [ & ]
        {
            for( std::vector< uint8_t > bytes = warrior.pPlayer->receive( ProtocolChannel_MetricsEvents );
                 !bytes.empty(); bytes = warrior.pPlayer->receive( ProtocolChannel_MetricsEvents ) )
            {
                BaseMetricsMessage base{};
                LevelUpMetricsMessage levelUp{};
                if( warrior.pPlayer->decode( bytes, &base, &BaseMetricsMessageDescription ) &&
                    base.type == MetricsEventTypeCrc_LevelUp &&
                    warrior.pPlayer->decode( bytes, &levelUp, &LevelUpMetricsMessageDescription ) )
                {
                    levelUps.push_back( levelUp.characterLevel );
                }
            }
        };
        warrior.sendMoves( Vector2{}, 0u, 0u );
        warrior.sendTalentSelection( 2u, 0u );
        const EntityId warriorId = EntityId( warrior.clientIndex );
        const auto tableLevel = [ & ]( const ProgramPlayer& viewer ) -> uint32_t
        {
            const ClientSyncData& record = viewer.playerTable[ warrior.clientIndex ];
            return record.clientIndex == warrior.clientIndex && record.island.islandId != 0xffu ? record.playerLevel
                                                                                                 : 0u;
        };
        float health = -1.0f;
        float maximum = -1.0f;
        Vector3 position{};
        Quaternion facing{};
        ASSERT_TRUE( waitUntil( { &warrior, &other },
                                [ & ]
                                {
                                    return warrior.ownEntityCreated &&
                                           warrior.replicated.readHealth( warriorId, &health, &maximum ) &&
                                           warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                                           tableLevel( warrior ) == 1u && tableLevel( other ) == 1u;
                                } ) )
            << tableLevel( warrior ) << " " << tableLevel( other ) << "\n"
            << program.output();
        EXPECT_EQ( 100.0f, maximum );

        // Out from the pad and back, until the drill's experience has taken the warrior to level 2.
        const Vector3 pad = position;
        const Vector3 goals[ 2 ] = { Vector3{ pad.x + 6.0f, pad.y, pad.z, 0.0f }, pad };
        GroundWalker walker( warrior );
        uint32_t goal = 0u;
        const auto walkDeadline = std::chrono::steady_clock::now() + ProgramTimeout;
        while( !( warrior.replicated.readHealth( warriorId, &health, &maximum ) && maximum == 120.0f ) &&
               std::chrono::steady_clock::now() < walkDeadline )
        {
            walker.step( goals[ goal ] );
            other.frame();
            if( warrior.replicated.readTransform( warriorId, &position, &facing ) &&
                horizontalDistance( position, goals[ goal ] ) < 1.0f )
            {
                goal ^= 1u;
            }
        }
        warrior.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_EQ( 120.0f, maximum ) << program.output();
        const uint32_t levelSeenAt = warrior.lastServerTime;
        // Each client's island tick when its table first showed level 2.
        uint32_t shownAt[ 2 ] = { 0xffffffffu, 0xffffffffu };
        ProgramPlayer* viewers[ 2 ] = { &warrior, &other };
        ASSERT_TRUE( waitUntil( { &warrior, &other },
                                [ & ]
                                {
                                    for( uint32_t index = 0u; index < 2u; ++index )
                                    {
                                        if( shownAt[ index ] == 0xffffffffu && tableLevel( *viewers[ index ] ) == 2u )
                                        {
                                            shownAt[ index ] = viewers[ index ]->lastServerTime;
                                        }
                                    }
                                    return shownAt[ 0 ] != 0xffffffffu && shownAt[ 1 ] != 0xffffffffu;
                                } ) )
            << tableLevel( warrior ) << " " << tableLevel( other ) << "\n"
            << program.output();
        EXPECT_LE( shownAt[ 0 ], levelSeenAt + 30u );
        EXPECT_LE( shownAt[ 1 ], levelSeenAt + 30u );
        EXPECT_TRUE( waitUntil( { &warrior, &other }, [ & ] { return !levelUps.empty(); } ) ) << program.output();
        EXPECT_EQ( std::vector< uint32_t >{ 2u }, levelUps );
        warrior.afterFrame = nullptr;

        ASSERT_TRUE( stopAndConfirm( program, { &warrior, &other } ) );
        ASSERT_TRUE( warrior.pReturned->isComplete() ) << program.output();
        EXPECT_EQ( 2.0f, readSavedValue( *warrior.pReturned, "characterlevel" ) );
        // 36, the drill's 5 and the island quest's 20 (the drill's copper ore finishes it), less level 2's 40.
        EXPECT_EQ( 21.0f, readSavedValue( *warrior.pReturned, "experience" ) );
        const std::vector< uint8_t > returned( warrior.pReturned->data,
                                               warrior.pReturned->data + warrior.pReturned->size );

        // After the restart the warrior's login level is 2, and its island keeps it there.
        ASSERT_TRUE( startReady( program, "" ) );
        ProgramPlayer back( key, "Warrior", returned );
        ASSERT_TRUE( arriveAcknowledging( back, address ) ) << program.output();
        back.sendMoves( Vector2{}, 0u, 0u );
        const auto ownLevel = [ & ]
        {
            const ClientSyncData& record = back.playerTable[ back.clientIndex ];
            return record.clientIndex == back.clientIndex && record.island.islandId != 0xffu ? record.playerLevel : 0u;
        };
        const EntityId backId = EntityId( back.clientIndex );
        ASSERT_TRUE( waitUntil( back,
                                [ & ]
                                {
                                    return back.replicated.readHealth( backId, &health, &maximum ) &&
                                           maximum == 120.0f && ownLevel() != 0u;
                                } ) )
            << maximum << " " << ownLevel() << "\n"
            << program.output();
        EXPECT_EQ( 2u, ownLevel() );
        const uint32_t heldUntil = back.lastServerTime + 30u;
        ASSERT_TRUE( waitUntil( back, [ & ] { return back.hasIslandReached( heldUntil ); } ) ) << program.output();
        EXPECT_EQ( 2u, ownLevel() );
        ASSERT_TRUE( stopAndConfirm( program, back ) );
    }

    // A character stored while dead (no health, oxygen or mana left) arrives revived: each of the three has 0.44 of
    // its maximum, which its client reads (44 of 100 health) and the character it takes back keeps (its air filled
    // up again meanwhile).
    TEST( PlayerLevelProgram, ACharacterStoredWithoutHealthArrivesRevived )
    {
        ProgramFolder program( Build::Shipped );
        const std::string address = test::getTestSessionAddress();
        SessionKey key{};
        ASSERT_TRUE( setUpLoopback( program, address, "Revive", &key ) );
        ASSERT_TRUE( startAfreshReady( program, "" ) );
        ProgramPlayer player(
            key, "Revived",
            makeNewCharacter( "Dora", false, {}, 0u, 0u, 0.0f,
                              { { "health", 0.0f }, { "oxygen", 0.0f }, { "mana", 0.0f } } ) );
        ASSERT_TRUE( arriveAcknowledging( player, address ) ) << program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        const EntityId playerId = EntityId( player.clientIndex );
        float health = -1.0f;
        float maximum = -1.0f;
        ASSERT_TRUE( waitUntil( player, [ & ] { return player.replicated.readHealth( playerId, &health, &maximum ); } ) )
            << program.output();
        EXPECT_FLOAT_EQ( 44.0f, health );
        EXPECT_EQ( 100.0f, maximum );
        // Standing on the pad, it stays alive.
        const uint32_t until = player.lastServerTime + 30u;
        ASSERT_TRUE( waitUntil( player, [ & ] { return player.hasIslandReached( until ); } ) ) << program.output();
        ASSERT_TRUE( player.replicated.readHealth( playerId, &health, &maximum ) );
        EXPECT_FLOAT_EQ( 44.0f, health );

        ASSERT_TRUE( stopAndConfirm( program, player ) );
        ASSERT_TRUE( player.pReturned->isComplete() ) << program.output();
        EXPECT_FLOAT_EQ( 44.0f, readSavedValue( *player.pReturned, "health" ) );
        EXPECT_FLOAT_EQ( 44.0f, readSavedValue( *player.pReturned, "mana" ) );
        // Air fills up again while the player breathes.
        EXPECT_GE( readSavedValue( *player.pReturned, "oxygen" ), 44.0f );
    }
}  // namespace quor
