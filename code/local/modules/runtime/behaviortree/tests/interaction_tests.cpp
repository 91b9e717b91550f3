/*
 * Tests the interaction system, in which a host entity offers an interaction that four player
 * entries can take, with a fifth entry for the host. A fixture creates the system with stub
 * position and config providers and a three-entry type list and drives it through update with
 * per-player confirmed ticks and a server tick; tick() moves everyone to one tick. The tests
 * follow handles (slot in the low 10 bits, generation above), slot use and reuse, per-entry
 * participant states, guest choice in FakeForAll and Exclusive modes, the lag limit for silent
 * clients, an impact-based acceptance check, and freeing of slots whose host or players are gone.
 */
#include "behaviortree/sources/global/interaction.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace quor
{
    namespace
    {
        // Host's id 40 lies clear of the player ids 0-3, which double as participant entry
        // indices.
        constexpr EntityId Host = 40u;
        constexpr uint32_t TypeA = 0x1111u;
        constexpr uint32_t TypeB = 0x2222u;
        // TypeA is listed twice, at indices 0 and 2; creation takes the first match.
        const uint32_t s_types[] = { TypeA, TypeB, TypeA };

        class TestPositions : public PositionProvider
        {
          public:
            // Players 0-3 and both hosts exist; erasing an id makes its transform lookup fail,
            // which the tests use for a destroyed entity.
            std::set< EntityId > live = { 0u, 1u, 2u, 3u, Host, Host + 1u };
            std::vector< std::pair< EntityId, uint32_t > > asked;

            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id,
                                     uint32_t historyKey ) override
            {
                // Every request is logged before the liveness check, so failed lookups appear too;
                // a live id gets x = id and z = the low 16 bits of historyKey, e.g. Host at tick
                // 10 gives x 40, z 10.
                asked.emplace_back( id, historyKey );
                if( live.count( id ) == 0u )
                {
                    return false;
                }
                *pPosition = Vector3{ float( id ), 2.0f, float( historyKey & 0xFFFFu ), 0.0f };
                if( pOrientation != nullptr )
                {
                    *pOrientation = Quaternion{ 0.0f, 1.0f, 0.0f, 0.0f };
                }
                return true;
            }
        };

        class TestConfigs : public EntityConfigProvider
        {
          public:
            const ImpactDescription* pCheck = nullptr;
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0u; }
            // Only Host has a check impact; Host + 1 gets none, which lets anyone in.
            const ImpactDescription* getInteractionCheckImpact( EntityId entity ) override
            {
                return entity == Host ? pCheck : nullptr;
            }
        };

        // The acceptance check: records who ran it against whom and lets only the allowed players in.
        struct CheckLog
        {
            std::vector< std::pair< EntityId, EntityId > > runs;  // owner, target
            std::set< EntityId > allowed;
        };
        // handleCheck receives no user data, so it reaches the log through this global, which the
        // check test sets and clears.
        CheckLog* s_pCheckLog = nullptr;

        void handleCheck( Impact* pImpact, ImpactContext*, uint32_t, const ImpactDataArray& )
        {
            s_pCheckLog->runs.emplace_back( pImpact->getOwner(), pImpact->getTarget() );
            // The result is true only when the impact's owner, the player, is in the allowed set.
            pImpact->setUserResult( s_pCheckLog->allowed.count( pImpact->getOwner() ) != 0u );
        }
        const ImpactNodeHandlerVariant s_checkVariants[] = { { ImpactDataKind_Any, &handleCheck } };
        constexpr uint32_t CheckNodeType = 0x7e57c0deu;
        // Starts at -1 and is passed by address to registerType in the check test.
        ImpactNodeTypeSlot s_checkSlot = -1;

        struct InteractionFixture : ::testing::Test
        {
            test::RecordingAllocator allocator;
            TestPositions positions;
            TestConfigs configs;
            InteractionSystem* pSystem = nullptr;
            // Confirmed ticks of players 0-3, indexed by entity id.
            uint32_t playerTicks[ 4 ] = { 10u, 10u, 10u, 10u };
            uint32_t serverTick = 10u;

            void SetUp() override
            {
                pSystem = InteractionSystem::create(
                    &allocator, InteractionSystemServices{ nullptr, &positions, &configs, s_types, 3u } );
                ASSERT_NE( pSystem, nullptr );
                // Server and players start at tick 10, so interactions created in a test start at
                // 10.
                tick( 10u );
            }
            void TearDown() override { InteractionSystem::destroy( &allocator, pSystem ); }

            // The server at the tick; every player has confirmed it unless set otherwise afterwards.
            void tick( uint32_t now )
            {
                serverTick = now;
                for( uint32_t& player : playerTicks )
                {
                    player = now;
                }
                update();
            }
            void update() { pSystem->update( playerTicks, serverTick ); }

            // The low 10 bits of a handle pick the slot; e.g. 0x401 is slot 1, generation 1.
            InteractionSlot& slotOf( InteractionHandle handle ) { return pSystem->slots[ handle & 0x3FFu ]; }
            uint32_t stateOf( InteractionHandle handle, uint32_t entry )
            {
                return slotOf( handle ).participants[ entry ].state;
            }
        };

        // One state number per entry, players 0-3 then the host at 4; e.g. "11011" means player 2
        // has not been offered it yet.
        std::string describeStates( const InteractionSlot& slot )
        {
            std::string text;
            for( const InteractionParticipant& participant : slot.participants )
            {
                text += std::to_string( participant.state );
            }
            return text;
        }
    }  // namespace

    TEST_F( InteractionFixture, CreationTakesTheLowestFreeSlotAndTheFirstMatchingType )
    {
        const InteractionHandle handle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
        // Slot 0 with generation 1 is 1 << 10, i.e. 1024.
        ASSERT_EQ( handle, 1u << 10 ) << "slot 0, generation 1";
        const InteractionSlot& slot = slotOf( handle );
        EXPECT_EQ( slot.used, 1u );
        EXPECT_EQ( slot.type, 0u ) << "the first of the two TypeA entries";
        EXPECT_EQ( slot.host, Host );
        EXPECT_EQ( slot.startTick, 10u );
        EXPECT_EQ( slot.offerEndTick, InteractionTickNone );
        EXPECT_EQ( slot.endTick, InteractionTickNone );
        EXPECT_EQ( slot.guest, InvalidEntityId );
        // The host's transform as of the host's tick (the server's): entry 4.
        EXPECT_EQ( positions.asked.back(), std::make_pair( Host, 10u ) );
        EXPECT_FLOAT_EQ( slot.position.x, float( Host ) );
        EXPECT_FLOAT_EQ( slot.orientation.y, 1.0f );
        // The host starts Offered, and the players, whose ticks have reached the start, see the offer at once.
        EXPECT_EQ( describeStates( slot ), "11111" );
        EXPECT_EQ( slot.participants[ 4 ].entity, Host );
        EXPECT_EQ( slot.participants[ 0 ].entity, InvalidEntityId );

        // The second creation takes slot 1, and TypeB sits at type index 1.
        EXPECT_EQ( createInteraction( pSystem, Host, TypeB, InteractionMode_Exclusive ), ( 1u << 10 ) | 1u );
        EXPECT_EQ( slotOf( ( 1u << 10 ) | 1u ).type, 1u );
        EXPECT_EQ( createInteraction( pSystem, Host, 0x3333u, InteractionMode_Exclusive ), InvalidInteractionHandle )
            << "a type the island does not list";
    }

    TEST_F( InteractionFixture, ALaggingPlayerSeesTheOfferOnceItsTickReachesTheStart )
    {
        // Player 2 confirms tick 8, below the start tick 10, so its entry stays at 0.
        playerTicks[ 2 ] = 8u;
        update();
        const InteractionHandle handle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
        EXPECT_EQ( describeStates( slotOf( handle ) ), "11011" );
        playerTicks[ 2 ] = 30u;  // never ahead of the server
        update();
        // The player's tick is held at the server's 10.
        EXPECT_EQ( pSystem->participantTicks[ 2 ], 10u );
        EXPECT_EQ( describeStates( slotOf( handle ) ), "11111" );
    }

    TEST_F( InteractionFixture, The129thInteractionGetsNone )
    {
        std::vector< InteractionHandle > handles;
        // Every creation takes the next slot in order with generation 1 until the pool is full.
        for( uint32_t index = 0u; index < InteractionSlotCount; ++index )
        {
            handles.push_back( createInteraction( pSystem, Host, TypeB, InteractionMode_FakeForAll ) );
            ASSERT_EQ( handles.back(), ( 1u << 10 ) | index );
        }
        // A full pool answers the invalid handle and uses no slot.
        EXPECT_EQ( createInteraction( pSystem, Host, TypeB, InteractionMode_FakeForAll ), InvalidInteractionHandle );
        EXPECT_EQ( pSystem->countUsedSlots(), InteractionSlotCount );
    }

    TEST_F( InteractionFixture, HandlesNameTheirSlotAndGeneration )
    {
        const InteractionHandle handle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
        struct Case
        {
            InteractionHandle handle;
            EntityId host;  // what getInteractionHostEntity answers
        };
        // Only the live handle matches both slot and generation; every other one finds no host and
        // its participant state is None.
        const Case cases[] = {
            { handle, Host },
            { InteractionHandle( handle + ( 1u << 10 ) ), InvalidEntityId },  // another generation
            { invalidateInteractionHandle( handle ), InvalidEntityId },
            { InvalidInteractionHandle, InvalidEntityId },
            { 0xFFFFu, InvalidEntityId },
            { ( 1u << 10 ) | 1u, InvalidEntityId },    // a free slot
            { ( 1u << 10 ) | 200u, InvalidEntityId },  // slot bits past the pool
            { ( 1u << 10 ) | 1023u, InvalidEntityId },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( getInteractionHostEntity( pSystem, c.handle ), c.host ) << c.handle;
            EXPECT_EQ( getInteractionParticipantState( pSystem, c.handle, Host ),
                       c.host == Host ? InteractionParticipantState_Offered : InteractionParticipantState_None );
        }
        // Invalidation sets the generation field to 63 and keeps the slot bits: 0x1C05 (slot 5,
        // generation 7) becomes 0xFC05 (slot 5, generation 63), and an already invalid 0xFC7F is
        // unchanged.
        EXPECT_EQ( invalidateInteractionHandle( 0x1C05u ), 0xFC05u );
        EXPECT_EQ( invalidateInteractionHandle( 0xFC7Fu ), 0xFC7Fu );

        // Operations on a handle that is not live change nothing.
        InteractionHandle stale = InteractionHandle( handle + ( 1u << 10 ) );
        leaveInteraction( pSystem, &stale, Host );
        markInteractionParticipantLeft( pSystem, &stale, Host );
        markInteractionParticipantRunning( pSystem, stale, Host );
        takeInteractionOffer( pSystem, stale, 1u );
        // Leave and mark-left do not rewrite a handle that is not live.
        EXPECT_EQ( stale, InteractionHandle( handle + ( 1u << 10 ) ) );
        EXPECT_EQ( describeStates( slotOf( handle ) ), "11111" );
    }

    // Sixty-four create-and-leave cycles on slot 0 walk the generation through its range.
    TEST_F( InteractionFixture, AReusedSlotWrapsItsGenerationAfter62AndOldHandlesDie )
    {
        std::vector< uint32_t > generations;
        InteractionHandle previous = InvalidInteractionHandle;
        for( uint32_t use = 0u; use < 64u; ++use )
        {
            const InteractionHandle handle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
            ASSERT_EQ( handle & 0x3FFu, 0u ) << "the freed slot is the lowest free one";
            generations.push_back( uint32_t( handle ) >> 10 );
            // Once the slot has been reused, the previous handle's generation no longer matches,
            // so it finds no host.
            EXPECT_EQ( getInteractionHostEntity( pSystem, previous ), InvalidEntityId );
            previous = handle;
            // The host leaves and everybody has seen it: the slot is freed with its generation kept.
            InteractionHandle held = handle;
            leaveInteraction( pSystem, &held, Host );
            EXPECT_EQ( held, invalidateInteractionHandle( handle ) );
            // Moving everyone one tick on lets the update see that all have passed the host's
            // leave and free the slot.
            tick( serverTick + 1u );
            ASSERT_EQ( pSystem->slots[ 0 ].used, 0u );
            EXPECT_EQ( pSystem->slots[ 0 ].type, InteractionTypeIndexNone );
            // The freed slot keeps its last handle, so the next creation starts from that
            // generation.
            EXPECT_EQ( pSystem->slots[ 0 ].handle, handle );
        }
        EXPECT_EQ( generations[ 0 ], 1u );
        // The first 62 uses get generations 1 to 62.
        EXPECT_EQ( generations[ 61 ], 62u );
        EXPECT_EQ( generations[ 62 ], 0u ) << "62 + 1 is not below 63";
        EXPECT_EQ( generations[ 63 ], 1u );
    }

    TEST_F( InteractionFixture, AFakeForAllOfferEndsWithItsFirstTaker )
    {
        const InteractionHandle handle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
        // The players have confirmed tick 10 while the server is at 11.
        serverTick = 11u;
        update();
        // Player 1 takes the offer while the server is at 11: offerEndTick takes the server's 11
        // and the entry keeps the player's own tick 10.
        takeInteractionOffer( pSystem, handle, 1u );
        EXPECT_EQ( slotOf( handle ).guest, 1u );
        EXPECT_EQ( slotOf( handle ).offerEndTick, 11u );
        EXPECT_EQ( slotOf( handle ).participants[ 1 ].tick, 10u ) << "the participant's own tick";
        EXPECT_EQ( describeStates( slotOf( handle ) ), "13113" ) << "the others have not seen the end yet";
        // A later taker keeps its acceptance but not the guest's place.
        takeInteractionOffer( pSystem, handle, 2u );
        EXPECT_EQ( slotOf( handle ).guest, 1u );
        tick( 12u );
        // At tick 12 every player has seen the offer end.
        EXPECT_EQ( describeStates( slotOf( handle ) ), "63363" );
    }

    TEST_F( InteractionFixture, FakeForAllTakersOfOneRoundLetTheHighestEntryWin )
    {
        const InteractionHandle handle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
        // Both take the offer before any advance sees them.
        InteractionSlot& slot = slotOf( handle );
        for( const EntityId player : { EntityId( 1u ), EntityId( 2u ) } )
        {
            // Written directly instead of through takeInteractionOffer, so both entries are
            // Accepted at tick 10 when the advance runs.
            slot.participants[ player ] = InteractionParticipant{ 10u, player, InteractionParticipantState_Accepted };
        }
        // The advance picks entry 2, the higher one, and moves the host entry to Accepted at tick
        // 10 with offerEndTick 10.
        advanceInteractionStates( pSystem, &slot );
        EXPECT_EQ( slot.guest, 2u );
        EXPECT_EQ( getInteractionExclusiveEntity( pSystem, handle ), 2u );
        EXPECT_EQ( slot.participants[ 4 ].state, InteractionParticipantState_Accepted );
        EXPECT_EQ( slot.participants[ 4 ].tick, 10u );
        EXPECT_EQ( slot.offerEndTick, 10u );
    }

    TEST_F( InteractionFixture, FakeForAllRunsAndEndsAndTheSlotIsFreed )
    {
        InteractionHandle hostHandle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
        InteractionHandle guestHandle = hostHandle;
        InteractionHandle bystanderHandle = hostHandle;
        // Player 0 takes the offer and becomes the guest.
        takeInteractionOffer( pSystem, guestHandle, 0u );
        EXPECT_EQ( slotOf( hostHandle ).guest, 0u );
        // The host's IsInteractionAccepted marks it running; the guest runs too.
        markInteractionParticipantRunning( pSystem, hostHandle, Host );
        markInteractionParticipantRunning( pSystem, guestHandle, 0u );
        // At tick 11 the running entries show 4 and everyone else 6.
        tick( 11u );
        EXPECT_EQ( describeStates( slotOf( hostHandle ) ), "46664" ) << "players that never took it saw the end";

        // A bystander leaving keeps its handle; its entry answers 0.
        leaveInteraction( pSystem, &bystanderHandle, 3u );
        EXPECT_EQ( bystanderHandle, hostHandle );
        EXPECT_EQ( getInteractionParticipantState( pSystem, hostHandle, 3u ), InteractionParticipantState_None );

        // The host finalizes: both end ticks are stamped where still open, the host's handle dies.
        leaveInteraction( pSystem, &hostHandle, Host );
        EXPECT_EQ( hostHandle, invalidateInteractionHandle( guestHandle ) );
        EXPECT_EQ( slotOf( guestHandle ).offerEndTick, 10u ) << "stamped when the guest was chosen";
        EXPECT_EQ( slotOf( guestHandle ).endTick, 11u );
        EXPECT_EQ( getInteractionParticipantState( pSystem, guestHandle, 0u ), InteractionParticipantState_Finished );

        // The guest leaves as well; the slot stays used until the next update.
        leaveInteraction( pSystem, &guestHandle, 0u );
        EXPECT_EQ( describeStates( slotOf( guestHandle ) ), "66666" );
        EXPECT_EQ( pSystem->slots[ 0 ].used, 1u ) << "freed by the tick's update";
        tick( 12u );
        EXPECT_EQ( pSystem->slots[ 0 ].used, 0u );
    }

    TEST_F( InteractionFixture, RunningEntriesFinishOnlyOnceEveryTickPassedTheEnd )
    {
        InteractionHandle hostHandle = createInteraction( pSystem, Host, TypeA, InteractionMode_Exclusive );
        InteractionHandle guestHandle = hostHandle;
        takeInteractionOffer( pSystem, guestHandle, 1u );
        // In Exclusive mode the guest is chosen during an update once everyone has seen the
        // request.
        tick( 11u );
        EXPECT_EQ( getInteractionExclusiveEntity( pSystem, hostHandle ), 1u );
        markInteractionParticipantRunning( pSystem, hostHandle, Host );
        markInteractionParticipantRunning( pSystem, guestHandle, 1u );
        tick( 19u );
        // Players 0-2 confirm tick 20 while player 3 stays at 19.
        serverTick = 20u;
        playerTicks[ 0 ] = playerTicks[ 1 ] = playerTicks[ 2 ] = 20u;
        update();
        // StopExclusiveInteraction: only endTick is stamped; the caller's handle dies, the host's entry is Left.
        InteractionHandle stopped = hostHandle;
        markInteractionParticipantLeft( pSystem, &stopped, Host );
        EXPECT_EQ( stopped, invalidateInteractionHandle( hostHandle ) );
        EXPECT_EQ( slotOf( hostHandle ).endTick, 20u );
        EXPECT_EQ( slotOf( hostHandle ).offerEndTick, 10u );
        EXPECT_EQ( stateOf( hostHandle, 1u ), InteractionParticipantState_Running ) << "player 3 has not seen tick 20";
        // At 21 every tick is past the end tick 20, so the running entry finishes.
        tick( 21u );
        EXPECT_EQ( stateOf( hostHandle, 1u ), InteractionParticipantState_Finished );
    }

    TEST_F( InteractionFixture, ExclusiveChoosesTheEarliestRequesterOnceEveryoneSawTheChoice )
    {
        struct Case
        {
            uint32_t tickOf1;
            uint32_t tickOf2;
            EntityId chosen;
        };
        // Each case gives players 1 and 2 their confirmed ticks before they request: the lower
        // tick wins, and on equal ticks player 1, who also asked first, wins.
        const Case cases[] = { { 9u, 8u, 2u }, { 7u, 8u, 1u }, { 8u, 8u, 1u } };
        for( const Case& c : cases )
        {
            // Every player is reset to tick 10 before each case.
            tick( 10u );
            InteractionHandle handle = createInteraction( pSystem, Host, TypeB, InteractionMode_Exclusive );
            InteractionSlot& slot = slotOf( handle );
            playerTicks[ 1 ] = c.tickOf1;
            playerTicks[ 2 ] = c.tickOf2;
            update();
            takeInteractionOffer( pSystem, handle, 1u );
            takeInteractionOffer( pSystem, handle, 2u );
            // Requesting stamps the host entry's tick and offerEndTick at 10, but the guest waits
            // for the next update.
            EXPECT_EQ( describeStates( slot ), "62262" );
            EXPECT_EQ( slot.participants[ 4 ].tick, 10u );
            EXPECT_EQ( slot.offerEndTick, 10u );
            EXPECT_EQ( slot.guest, InvalidEntityId ) << "not chosen before every participant saw tick 10";
            // With every player back at 10 the update can make the choice.
            tick( 10u );
            EXPECT_EQ( slot.guest, c.chosen );
            EXPECT_EQ( slot.participants[ c.chosen ].state, InteractionParticipantState_Accepted );
            // 3 - chosen is the other requester: 1 for 2, 2 for 1.
            EXPECT_EQ( slot.participants[ 3u - c.chosen ].state, InteractionParticipantState_Left );
            EXPECT_EQ( slot.participants[ 4 ].state, InteractionParticipantState_Accepted );
            // The host leaves, ending this case's interaction before the next.
            leaveInteraction( pSystem, &handle, Host );
        }
    }

    // A client that never sent input (confirmed tick 0) or stopped sending must not hold back another player's
    // interaction for ever: the island hands it the server's tick, or at most the lag limit behind.
    TEST_F( InteractionFixture, ASilentClientDoesNotStallAnotherPlayersExclusiveInteraction )
    {
        // getInteractionPlayerTick answers the server tick for a confirmed 0 or one ahead of the
        // server, the server tick minus the lag limit for one further behind, and the confirmed
        // tick otherwise.
        const struct
        {
            uint32_t confirmed;
            uint32_t server;
            uint32_t expected;
        } ticks[] = {
            { 0u, 500u, 500u },                                       // never sent input
            { 499u, 500u, 499u },                                     // an ordinary lag
            { 500u - InteractionPlayerTickLagLimit, 500u, 500u - InteractionPlayerTickLagLimit },
            { 100u, 500u, 500u - InteractionPlayerTickLagLimit },     // stopped sending long ago
            { 600u, 500u, 500u },                                     // never ahead of the server
        };
        for( const auto& t : ticks )
        {
            EXPECT_EQ( t.expected, getInteractionPlayerTick( t.confirmed, t.server ) ) << t.confirmed;
        }

        // Player 3 stays silent while player 1 takes the host's dialog.
        const auto islandTick = [ & ]( uint32_t now )
        {
            serverTick = now;
            const uint32_t confirmed[ 4 ] = { now, now, now, 0u };
            for( uint32_t player = 0u; player < 4u; ++player )
            {
                playerTicks[ player ] = getInteractionPlayerTick( confirmed[ player ], now );
            }
            update();
        };
        islandTick( 200u );
        const InteractionHandle handle = createInteraction( pSystem, Host, TypeB, InteractionMode_Exclusive );
        takeInteractionOffer( pSystem, handle, 1u );
        // At 201 no entry lags behind, so the Exclusive choice is made despite the silent player.
        islandTick( 201u );
        EXPECT_EQ( slotOf( handle ).guest, 1u );
        EXPECT_EQ( stateOf( handle, 1u ), InteractionParticipantState_Accepted );
    }

    TEST_F( InteractionFixture, ExclusiveOfferReopensWhenEveryRequesterLeft )
    {
        InteractionHandle handle = createInteraction( pSystem, Host, TypeB, InteractionMode_Exclusive );
        InteractionHandle requester = handle;
        // Player 0 sits below the start tick 10, so no choice can be made.
        playerTicks[ 0 ] = 9u;  // the host cannot choose yet
        update();
        takeInteractionOffer( pSystem, requester, 0u );
        EXPECT_EQ( slotOf( handle ).participants[ 4 ].state, InteractionParticipantState_Requested );
        leaveInteraction( pSystem, &requester, 0u );
        EXPECT_EQ( requester, handle ) << "not the guest yet";
        // With every requester gone offerEndTick returns to none and entry 0 is cleared.
        EXPECT_EQ( slotOf( handle ).offerEndTick, InteractionTickNone );
        EXPECT_EQ( slotOf( handle ).participants[ 0 ].entity, InvalidEntityId );
        // Back to Offered; the players, whose ticks reach the start, are offered it anew.
        EXPECT_EQ( describeStates( slotOf( handle ) ), "01111" );
    }

    TEST_F( InteractionFixture, TheHostsCheckRunsWithThePlayerAsSourceAndCanRefuse )
    {
        test::RecordingAllocator impactAllocator;
        NodeTypeRegistry registry;
        ImpactContext context;
        ImpactSystem impacts;
        CheckLog log;
        s_pCheckLog = &log;
        // The registry gets the base node and the check type; the impact system is then built over
        // it.
        ASSERT_TRUE( registry.create( &impactAllocator ) );
        registry.registerBaseNode();
        registry.registerType( &s_checkSlot, 1u, nullptr, nullptr, s_checkVariants, 1u, CheckNodeType, "Check" );
        context.pRegistry = &registry;
        ASSERT_TRUE( impacts.create( &impactAllocator, ImpactSystem::DefaultMemorySize, &context, &registry ) );
        ImpactBuilder check;
        check.addNode( 0u, CheckNodeType );
        // A one-node check impact, handed to the config stub for Host.
        configs.pCheck = check.finish( 0xC4Eu, "check", true );
        // Set after creation, so the system reads its services when the check runs.
        pSystem->services.pImpactSystem = &impacts;
        // Only player 2 passes the check.
        log.allowed = { 2u };

        const InteractionHandle handle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
        takeInteractionOffer( pSystem, handle, 1u );
        // The refused player's entry is Left, while the public query answers None for it.
        EXPECT_EQ( stateOf( handle, 1u ), InteractionParticipantState_Left );
        EXPECT_EQ( getInteractionParticipantState( pSystem, handle, 1u ), InteractionParticipantState_None );
        EXPECT_EQ( slotOf( handle ).guest, InvalidEntityId );
        takeInteractionOffer( pSystem, handle, 2u );
        EXPECT_EQ( slotOf( handle ).guest, 2u );
        // Each run has the player as owner and the host as target, in request order.
        const std::vector< std::pair< EntityId, EntityId > > expected = { { 1u, Host }, { 2u, Host } };
        EXPECT_EQ( log.runs, expected );
        // No check impact stays live after it has run.
        EXPECT_EQ( impacts.countLiveImpacts( nullptr ), 0u );

        // A host without a check lets anyone in.
        const InteractionHandle other = createInteraction( pSystem, Host + 1u, TypeA, InteractionMode_FakeForAll );
        takeInteractionOffer( pSystem, other, 3u );
        EXPECT_EQ( slotOf( other ).guest, 3u );
        EXPECT_EQ( log.runs.size(), 2u );

        // The impact system goes before its registry, and the global is cleared so no later
        // handler reaches the destroyed log.
        impacts.destroy();
        registry.destroy();
        s_pCheckLog = nullptr;
    }

    TEST_F( InteractionFixture, ASlotWhoseHostIsDestroyedIsFreed )
    {
        InteractionHandle handle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
        InteractionHandle guest = handle;
        takeInteractionOffer( pSystem, guest, 3u );
        markInteractionParticipantRunning( pSystem, handle, Host );
        markInteractionParticipantRunning( pSystem, guest, 3u );
        // With Host erased its transform lookup fails from the next update on.
        positions.live.erase( Host );
        tick( 11u );
        EXPECT_EQ( slotOf( handle ).endTick, 11u );
        EXPECT_EQ( getInteractionParticipantState( pSystem, handle, Host ), InteractionParticipantState_None );
        EXPECT_EQ( getInteractionParticipantState( pSystem, handle, 3u ), InteractionParticipantState_Finished );
        // The guest's tree never leaves: the slot goes once everybody has been past the end for a while.
        tick( 10u + InteractionLingerTicks );
        EXPECT_EQ( pSystem->slots[ 0 ].used, 1u );
        tick( 11u + InteractionLingerTicks );
        EXPECT_EQ( pSystem->slots[ 0 ].used, 0u );
        EXPECT_EQ( getInteractionHostEntity( pSystem, handle ), InvalidEntityId );
    }

    TEST_F( InteractionFixture, APlayerWhoseEntityIsGoneLeavesAndAGuestEndsTheInteraction )
    {
        const InteractionHandle handle = createInteraction( pSystem, Host, TypeA, InteractionMode_FakeForAll );
        takeInteractionOffer( pSystem, handle, 2u );
        markInteractionParticipantRunning( pSystem, handle, Host );
        // Player 2, the guest, disappears while the host runs.
        positions.live.erase( 2u );
        tick( 11u );
        // The vanished guest is Left, the end is stamped at 11 and the running host entry is
        // Finished.
        EXPECT_EQ( stateOf( handle, 2u ), InteractionParticipantState_Left );
        EXPECT_EQ( slotOf( handle ).endTick, 11u );
        EXPECT_EQ( stateOf( handle, 4u ), InteractionParticipantState_Finished );
        // The host's tree finalizes; the slot is freed with the next update.
        InteractionHandle host = handle;
        leaveInteraction( pSystem, &host, Host );
        tick( 12u );
        // The host's leave and the next update free the slot.
        EXPECT_EQ( pSystem->countUsedSlots(), 0u );
    }

    TEST_F( InteractionFixture, TheSystemComesFromTheNamedAllocation )
    {
        // The system is one allocation named "new:InteractionSystem".
        EXPECT_EQ( allocator.allocations.front().name, "new:InteractionSystem" );
        // A refused allocation makes create answer null, even with empty services.
        allocator.refuse = true;
        EXPECT_EQ( InteractionSystem::create( &allocator, InteractionSystemServices{} ), nullptr );
    }
}  // namespace quor
