/*
 * Drives the metrics layer end to end against a fake clock, a fake island and an analytics backend
 * whose HTTP answers are faked, then reads back the JSON each queued event would be uploaded as.
 * The fixture joins two players, creates the island server metrics with its collector and enters
 * both players onto the island, then drops those setup events so each test sees only its own. Time
 * moves only through advance, so aggregation windows, the one-second weapon delay and performance
 * minutes are reached exactly. The tests without the fixture check the performance sampler,
 * session end without uploads, duration and size-class helpers, and the backend registry.
 */
#include "entity/sources/global/player_count.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "game_metrics/sources/global/metrics_registry.h"
#include "game_metrics/sources/global/metrics_state.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/timer.h"
#include "character/sources/global/character_document.h"
#include "metrics_testsupport/sources/global/analytics_test_support.h"
#include "vx_world/sources/global/universe_header.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // The monotonic clock of the metrics state, moved by the test.
        std::atomic< uint64_t > s_fakeNow{ 1000000000u };
        // Counter and timestamp both read the same atomic and the frequency is 1e9, so one tick is
        // one nanosecond and advance() moves every time source together.
        uint64_t readFakeCounter() { return s_fakeNow.load(); }
        uint64_t readFakeFrequency() { return 1000000000u; }
        uint64_t readFakeTimeStamp() { return s_fakeNow.load(); }
        // Installed by SetUp and removed by TearDown, so tests outside the fixture never see it.
        const ClockSource s_fakeClock = { &readFakeCounter, &readFakeFrequency, &readFakeTimeStamp };

        // Goblin and Troll act as enemies; Crate is the one entity that isTrackedForHitStatistics
        // rejects. The template values are compared only, never interpreted.
        constexpr uint16_t Goblin = 10u;
        constexpr uint16_t Troll = 11u;
        constexpr uint16_t Crate = 12u;
        constexpr uint32_t GoblinTemplate = 0x60b11111u;
        constexpr uint32_t TrollTemplate = 0x70011111u;
        constexpr uint32_t CrateTemplate = 0xc0a7e000u;
        // The four item ids findItem knows; the tests use 999 as the unknown item.
        constexpr uint32_t Sword = 100u;
        constexpr uint32_t Bow = 101u;
        constexpr uint32_t Axe = 102u;
        constexpr uint32_t Spear = 103u;
        constexpr uint32_t WeaponType = 0x11u;

        // Indexed by voxel type: the tests expect type 1 to be written as "Stone" and type 2 as
        // "Dirt".
        const char* const s_voxelNames[] = { "Air", "Stone", "Dirt", "Sand" };
        const MetricsItemTypeName s_itemTypes[] = { { WeaponType, "Weapon" } };

        // Small in-memory tables in place of the island's entity configuration, item registry and attributes.
        class FakeIslandAccess : public MetricsIslandAccess
        {
        public:
            // Unknown entity ids map to template 0, which the pitfall death expects as
            // "entityTemplate":0.
            uint32_t getEntityTemplate( uint16_t entityId ) override
            {
                return entityId == Goblin ? GoblinTemplate : entityId == Troll ? TrollTemplate
                                                          : entityId == Crate ? CrateTemplate
                                                                              : 0u;
            }
            const char* getEntityName( uint16_t entityId ) override
            {
                return entityId == Goblin ? "Goblin" : entityId == Troll ? "Troll" : entityId == Crate ? "Crate" : "UNKNOWN";
            }
            // Only the crate template has a name, which the propsPlaced event of a leaving player
            // shows.
            const char* getTemplateName( uint32_t templateCrc ) override
            {
                return templateCrc == CrateTemplate ? "Crate" : "UNKNOWN";
            }
            bool isTrackedForHitStatistics( uint16_t entityId ) override { return entityId != Crate; }
            // Returns false for unknown ids such as 999 without touching the outputs; every known
            // item reports WeaponType, which s_itemTypes names "Weapon".
            bool findItem( uint32_t itemId, const char** ppName, uint32_t* pTypeCrc ) override
            {
                static const std::map< uint32_t, const char* > s_items = {
                    { Sword, "Sword" }, { Bow, "Bow" }, { Axe, "Axe" }, { Spear, "Spear" } };
                const auto found = s_items.find( itemId );
                if( found == s_items.end() )
                {
                    return false;
                }
                *ppName = found->second;
                *pTypeCrc = WeaponType;
                return true;
            }
            // Keyed by playerIndex * 16 + slot; std::map::operator[] inserts and returns 0 for a
            // slot never set, so an empty slot reads as item 0.
            uint32_t getEquippedItem( uint16_t playerIndex, EquipmentSlotType slot ) override
            {
                return equipped[ playerIndex * 16u + uint32_t( slot ) ];
            }
            // Every id below MaxPlayerCount gets 12.7; the tests expect "characterLevel":12 after
            // a level-up, so the reported level drops the fraction.
            bool getCharacterLevel( uint16_t entityId, float* pLevel ) override
            {
                if( entityId >= MaxPlayerCount )
                {
                    return false;
                }
                *pLevel = 12.7f;
                return true;
            }

            std::map< uint32_t, uint32_t > equipped;
        };

        // Every byte holds fill, so getUser can tell fills apart by the first two hex digits, e.g.
        // 0x11 gives "11" and 0xa2 gives "a2".
        Guid makeGuid( uint8_t fill )
        {
            Guid guid;
            memset( &guid, fill, sizeof( guid ) );
            return guid;
        }

        // Value-initialised, so everything but guid, level and class is zero; the level of 5 is
        // what events before a level-up carry.
        CharacterSetup makeCharacter( const Guid& guid, uint8_t level, uint32_t classCrc )
        {
            CharacterSetup character{};
            character.guid = guid;
            character.level = level;
            character.customization.classCRC = classCrc;
            return character;
        }

        UniverseHeaderData makeUniverse( const Guid& guid, UniverseSize size, GameplayMode mode )
        {
            UniverseHeaderData universe{};
            universe.guid = guid;
            universe.universeSize = size;
            universe.gameplayMode = mode;
            return universe;
        }

        constexpr uint32_t PlayerHandle1 = 0x101u;  // slot 1
        constexpr uint32_t PlayerHandle2 = 0x202u;  // slot 2
    }

    namespace
    {
        // Records one (event type, player index) pair per handled event. appendHandledEventTypes
        // is how the registry learns which types to route here; destroy does nothing because each
        // test owns its listener objects.
        class CountingListener : public MetricsListener
        {
        public:
            explicit CountingListener( std::vector< uint32_t > handledTypes ) : types( std::move( handledTypes ) ) {}
            void destroy() override {}
            void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override
            {
                handled.push_back( { pEvent->type, playerIndex } );
            }
            void appendHandledEventTypes( MetricsEventTypeList* pList ) override
            {
                for( uint32_t type : types )
                {
                    pList->append( type );
                }
            }
            std::vector< uint32_t > types;
            std::vector< std::pair< uint32_t, uint16_t > > handled;
        };
    }

    class MetricsStateTest : public AnalyticsFixture
    {
    protected:
        // The clock is reset before it is installed so every test starts at the same instant.
        // Session guids 0x11 and 0x22 and the dedicated-server flag feed the server context; both
        // players join with the same character and universe; the island is created for planet 1,
        // cluster 2, island 3, and both player indices enter it before takeRecorded moves consumed
        // past all of this.
        void SetUp() override
        {
            s_fakeNow = 1000000000u;
            setClockSource( &s_fakeClock );
            start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
            session.init( pBackend.get(), makeGuid( 0x11 ), makeGuid( 0x22 ), true );
            serverMetrics.init( &session );
            const CharacterSetup character = makeCharacter( makeGuid( 0x33 ), 5u, 0xc1a55u );
            const UniverseHeaderData universe =
                makeUniverse( makeGuid( 0x55 ), UniverseSize_Large, GameplayMode_Adventure );
            Metrics::reportPlayerJoined( &serverMetrics, PlayerHandle1, makeGuid( 0xa1 ), makeGuid( 0xb1 ), true, false,
                                         character, universe, IslandReference{ 0u, 1u, 2u, 3u } );
            Metrics::reportPlayerJoined( &serverMetrics, PlayerHandle2, makeGuid( 0xa2 ), makeGuid( 0xb2 ), true, true,
                                         character, universe, IslandReference{ 0u, 1u, 2u, 3u } );
            ASSERT_TRUE( island.create( &allocator, &session, &access, 1u, 2u, 3u ) );
            collector.init( &island, MetricsIslandTables{ s_voxelNames, 4u, s_itemTypes, 1u }, &access );
            Metrics::reportLevelChanged( &collector, 1u, IslandReference{ 0u, 1u, 2u, 3u } );
            Metrics::reportLevelChanged( &collector, 2u, IslandReference{ 0u, 1u, 2u, 3u } );
            takeRecorded();  // the joins and island entries
        }

        // The island and collector go first; reportMultiplayerGameEnded can return false while
        // uploads are still pending, so it is pumped until it returns true, and only then is the
        // backend torn down and the clock removed.
        void TearDown() override
        {
            island.destroy( &allocator );
            collector.detach();
            ASSERT_TRUE( pumpUntil( [ & ] { return Metrics::reportMultiplayerGameEnded( &session ); } ) );
            AnalyticsFixture::TearDown();
            setClockSource( nullptr );
        }

        // The JSON objects the backend would upload for the events queued since the last call.
        std::vector< std::string > takeRecorded()
        {
            // The mutex keeps the backend from changing the active buffer while it is read. Only
            // slots from consumed up to count are serialised, each into a 4096-byte scratch
            // buffer, using the backend's own writer so the strings match the upload format.
            std::vector< std::string > events;
            pBackend->dataMutex.lock();
            MetricsEventBuffer& buffer = pBackend->buffers[ pBackend->activeIndex ];
            for( uint32_t i = consumed; i < buffer.count; ++i )
            {
                char text[ 4096 ];
                MemoryWriteStream stream( text, sizeof( text ), nullptr, "<memory>" );
                pBackend->writeEvent( &stream, buffer.slots[ i ] );
                events.emplace_back( text, stream.getWrittenSize() );
            }
            // Later calls then return only events queued after this one.
            consumed = buffer.count;
            pBackend->dataMutex.unlock();
            return events;
        }

        // 13 is the length of "eventName":" with its quotes, so start lands on the first character
        // of the name.
        static std::string getName( const std::string& event )
        {
            const size_t start = event.find( "\"eventName\":\"" ) + 13u;
            return event.substr( start, event.find( '"', start ) - start );
        }

        // 10 is the length of "userID":"; two characters are enough because every guid here is one
        // repeated byte.
        static std::string getUser( const std::string& event )
        {
            const size_t start = event.find( "\"userID\":\"" ) + 10u;
            return event.substr( start, 2u );
        }

        static bool contains( const std::string& event, const std::string& part )
        {
            return event.find( part ) != std::string::npos;
        }

        void advance( uint64_t ns ) { s_fakeNow += ns; }

        FakeIslandAccess access;
        MetricsSession session{};
        ServerMetrics serverMetrics{};
        IslandServerMetrics island{};
        IslandServerMetricsCollector collector;
        uint32_t consumed = 0u;
    };

    // Cases run in order on one fixture, so state carries over: the forgotten-attacker case relies
    // on the death before it, and the level case relies on the level-up before it. In expected, an
    // entry without a double quote is an event name and opens the next recorded event; entries
    // with a quote are fragments that must appear in the event last named; an empty list means
    // nothing may be recorded.
    TEST_F( MetricsStateTest, IslandHooksReachTheBackendWithTheMembersItWrites )
    {
        struct Case
        {
            const char* pLabel;
            std::function< void() > action;
            std::vector< std::string > expected;  // per recorded event: its name, then parts of its JSON
        };
        const MetricsQuestInfo quest{ 42u, "Find the well", true, false, false };
        const MetricsRewardItem rewards[] = { { Sword, 1u }, { 999u, 4u } };
        const Case cases[] = {
            { "crafted", [ & ] { Metrics::reportItemCrafted( &collector, 1u, { 7u, Sword, 2u } ); },
              { "itemCrafted",
                "\"recipeId\":7,\"itemId\":100,\"itemName\":\"Sword\",\"itemType\":\"Weapon\",\"itemCount\":2" } },
            { "crafted, unknown item", [ & ] { Metrics::reportItemCrafted( &collector, 1u, { 7u, 999u, 2u } ); }, {} },
            { "fell, even after an enemy's hit",
              [ & ] {
                  // Goblin hits player 1; the pitfall death still reports no entity, as 65535 with
                  // template 0 and an empty name.
                  collector.handleHitEffect( Goblin, MetricsNoEntity, 1u, Axe, 3.0f, DamageEffectiveness_Normal, 0.5f, 0u );
                  Metrics::reportPlayerDied( &collector, 1u, true );
              },
              { "playerDied", "\"causeOfDeath\":\"Pitfall\",\"entityId\":65535,\"entityTemplate\":0,\"entityName\":\"\"" } },
            { "killed by the enemy that hit last",
              [ & ] {
                  // Troll is the first argument and Goblin the second, and the expected killer is
                  // Goblin, entity 10.
                  collector.handleHitEffect( Troll, Goblin, 1u, Axe, 3.0f, DamageEffectiveness_Normal, 0.5f, 0u );
                  Metrics::reportPlayerDied( &collector, 1u, false );
              },
              { "playerDied", "\"causeOfDeath\":\"Enemy\",\"entityId\":10,\"entityTemplate\":" +
                                  std::to_string( GoblinTemplate ) + ",\"entityName\":\"Goblin\"" } },
            { "the attacker is forgotten after a death", [ & ] { Metrics::reportPlayerDied( &collector, 1u, false ); },
              { "playerDied", "\"causeOfDeath\":\"Enemy\",\"entityId\":65535" } },
            { "island unlocked", [ & ] { Metrics::reportIslandUnlocked( &collector, 2u, 4u, 5u, 6u, false ); },
              { "islandUnlocked", "\"unlockedPlanetId\":4,\"unlockedClusterId\":5,\"unlockedIslandId\":6" } },
            { "island already unlocked", [ & ] { Metrics::reportIslandUnlocked( &collector, 2u, 4u, 5u, 6u, true ); },
              {} },
            { "talent", [ & ] { Metrics::reportTalentSelected( &collector, 1u, 3u, 2u, "Fireball and more" ); },
              { "talentSelected", "\"talentLevel\":3,\"talentSelection\":2,\"talentName\":\"Fireball and mo\"" } },
            { "mission for one player", [ & ] { Metrics::reportMissionStarted( &collector, quest, 2u ); },
              { "missionStarted", "\"isTutorial\":true,\"isEventQuest\":false,\"missionID\":42,"
                                  "\"missionName\":\"Find the well\"" } },
            { "mission of the island goes to every active player",
              [ & ] { Metrics::reportMissionCompleted( &collector, quest, MetricsNoPlayer ); },
              { "missionCompleted", "\"missionID\":42", "missionCompleted", "\"missionID\":42" } },
            { "pickup", [ & ] { Metrics::reportItemCollectedByPickup( &collector, 1u, Bow, 3u ); },
              { "itemCollected", "\"reward\":{\"rewardName\":\"NpcShop\",\"rewardProducts\":{\"items\":[{\"item\":"
                                 "{\"itemAmount\":3,\"itemName\":\"Bow\",\"itemType\":\"Weapon\"}}]}}" } },
            { "quest rewards keep unknown items by amount",
              [ & ] { Metrics::reportRewardItemsCollected( &collector, 2u, rewards, 2u ); },
              { "itemCollected", "\"rewardName\":\"Quest\"", "{\"item\":{\"itemAmount\":4}}" } },
            { "attribute", [ & ] { collector.handleGameplayEvent( 0xbea8fc9bu, 1u, MetricsNoEntity, 0u ); },
              { "attributeLevelUp", "\"attributeType\":\"Wisdom\"" } },
            { "level up", [ & ] { collector.handleGameplayEvent( 0x55bf1322u, 1u, MetricsNoEntity, 0u ); },
              { "levelUp", "\"levelUpName\":\"default\",\"characterLevel\":12" } },
            { "later events carry the new level", [ & ] { Metrics::reportIslandUnlocked( &collector, 1u, 0u, 0u, 1u, false ); },
              { "islandUnlocked", "\"characterLevel\":12," } },
            { "not uploaded: achievement, portal, crafting start, upgrade start",
              [ & ] {
                  Metrics::reportAchievementFulfilled( &collector, 1u, 17u );
                  collector.handleTravel( 0u, 1u );
                  Metrics::reportItemCraftingStarted( &collector, 1u, { 7u, Sword, 1u } );
                  Metrics::reportCraftingstationUpgradeStarted( &collector, 1u, { 8u, 0u, 0u } );
              },
              {} },
            { "equipment of an unknown item raises nothing",
              [ & ] { collector.handleEquipment( true, 1u, EquipmentSlotType_Head, 999u ); }, {} },
            { "armour is reported at once",
              [ & ] { collector.handleEquipment( true, 2u, EquipmentSlotType_Head, Spear ); },
              { "equipmentEquipped", "\"equipmentSlotType\":\"Head\",\"itemId\":103,\"itemName\":\"Spear\"" } },
        };
        // SCOPED_TRACE labels any failure with the case that caused it.
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pLabel );
            entry.action();
            const std::vector< std::string > events = takeRecorded();
            std::vector< std::string > names;
            // First pass counts the names only, so the number of recorded events can be checked
            // before any index is used.
            for( const std::string& part : entry.expected )
            {
                if( part.find( '"' ) == std::string::npos )
                {
                    names.push_back( part );
                }
            }
            // ASSERT ends the case on a mismatch, so the indexing below never runs past events.
            ASSERT_EQ( events.size(), names.size() );
            size_t event = 0u;
            for( const std::string& part : entry.expected )
            {
                if( part.find( '"' ) == std::string::npos )
                {
                    EXPECT_EQ( getName( events[ event++ ] ), part );
                }
                else
                {
                    // A fragment always follows its name, so event - 1 is the event just checked
                    // by name; a list that began with a fragment would index before the first
                    // event.
                    EXPECT_TRUE( contains( events[ event - 1u ], part ) ) << events[ event - 1u ];
                }
            }
            // The universe context from the join is attached to every event, whatever its kind.
            for( const std::string& recorded : events )
            {
                // Player contexts: the island of the join, the universe, the character.
                EXPECT_TRUE( contains( recorded, "\"universeSize\":" ) ) << recorded;
            }
        }
    }

    // The player joined at level 5: the unlock queued before the level-up keeps 5, events[1] is
    // the level-up itself and the unlock after it carries 12.
    TEST_F( MetricsStateTest, EventsQueuedBeforeALevelUpKeepTheOldLevel )
    {
        Metrics::reportIslandUnlocked( &collector, 1u, 0u, 0u, 1u, false );
        collector.handleGameplayEvent( 0x55bf1322u, 1u, MetricsNoEntity, 0u );
        Metrics::reportIslandUnlocked( &collector, 1u, 0u, 0u, 2u, false );
        const std::vector< std::string > events = takeRecorded();
        ASSERT_EQ( events.size(), 3u );
        EXPECT_TRUE( contains( events[ 0 ], "\"characterLevel\":5," ) );
        EXPECT_TRUE( contains( events[ 2 ], "\"characterLevel\":12," ) );
    }

    // The 500 events all carry voxel type 1 for player 1 and are merged into one entry. The window
    // is measured from the first event: 59.999999 s later nothing is sent, one more microsecond
    // reaches exactly 60 s and a single voxelsMined with 500 as both counts and "Stone" appears.
    TEST_F( MetricsStateTest, FiveHundredMinedVoxelsBecomeOneEventAMinuteAfterTheFirst )
    {
        for( int i = 0; i < 500; ++i )
        {
            collector.handleGameplayEvent( 0xeb804c3cu, 1u, MetricsNoEntity, 1u );
        }
        island.update();
        advance( 59999999000u );
        island.update();
        EXPECT_TRUE( takeRecorded().empty() );
        advance( 1000u );
        island.update();
        const std::vector< std::string > events = takeRecorded();
        ASSERT_EQ( events.size(), 1u );
        EXPECT_EQ( getName( events[ 0 ] ), "voxelsMined" );
        EXPECT_TRUE( contains( events[ 0 ], "\"minedCount\":500,\"itemCount\":500,\"voxelType\":1,\"voxelName\":\"Stone\"" ) )
            << events[ 0 ];
    }

    // Each kind is a distinct template 0x1000 + kind sent twice, except kind 5 sent once, so its
    // entry is the smallest. The seventeenth template finds no free entry and forces that one out
    // at once: 0x1005 is 4101 with minedCount 1.
    TEST_F( MetricsStateTest, ASeventeenthKindClosesTheSmallestEntryAtOnce )
    {
        // 16 kinds: voxel types 0-3 of two players in the mined table, props of 8 templates.
        for( uint32_t kind = 0u; kind < 16u; ++kind )
        {
            const int repeats = kind == 5u ? 1 : 2;
            for( int i = 0; i < repeats; ++i )
            {
                MetricsEventPropMined event = makeMetricsEvent< MetricsEventPropMined >();
                event.entityTemplate = 0x1000u + kind;
                event.entityName = "Prop";
                island.listener.handle( &event, 1u );
            }
        }
        EXPECT_TRUE( takeRecorded().empty() );
        MetricsEventPropMined seventeenth = makeMetricsEvent< MetricsEventPropMined >();
        seventeenth.entityTemplate = 0x2000u;
        island.listener.handle( &seventeenth, 1u );
        const std::vector< std::string > events = takeRecorded();
        ASSERT_EQ( events.size(), 1u );
        EXPECT_TRUE( contains( events[ 0 ], "\"minedCount\":1,\"itemCount\":1,\"entityTemplate\":4101," ) ) << events[ 0 ];
    }

    // A first right-hand weapon is reported at once. Each loop switch then unequips Sword and
    // equips the next weapon, 0.3 s apart, so Bow and Axe are each held 0.3 s and never reported.
    // Spear is held 0.3 s after the loop, 0.999999 s after the next advance, and at exactly 1 s
    // both the unequip of Sword and the equip of Spear arrive.
    TEST_F( MetricsStateTest, OnlyTheWeaponKeptForMoreThanASecondIsReported )
    {
        collector.handleEquipment( true, 1u, EquipmentSlotType_HandRight, Sword );
        std::vector< std::string > events = takeRecorded();
        ASSERT_EQ( events.size(), 1u ) << "the first weapon is reported at once";
        EXPECT_TRUE( contains( events[ 0 ], "\"itemName\":\"Sword\"" ) );
        for( uint32_t weapon : { Bow, Axe, Spear } )
        {
            island.update();
            collector.handleEquipment( false, 1u, EquipmentSlotType_HandRight, Sword );
            collector.handleEquipment( true, 1u, EquipmentSlotType_HandRight, weapon );
            advance( 300000000u );
        }
        island.update();
        EXPECT_TRUE( takeRecorded().empty() );
        advance( 699999000u );  // 1 s less a microsecond after the last switch (the clock counts whole microseconds)
        island.update();
        EXPECT_TRUE( takeRecorded().empty() );
        advance( 1000u );
        island.update();
        events = takeRecorded();
        ASSERT_EQ( events.size(), 2u );
        EXPECT_EQ( getName( events[ 0 ] ), "equipmentUnequipped" );
        EXPECT_TRUE( contains( events[ 0 ], "\"equipmentSlotType\":\"HandRight\",\"itemId\":100,\"itemName\":\"Sword\"" ) );
        EXPECT_EQ( getName( events[ 1 ] ), "equipmentEquipped" );
        EXPECT_TRUE( contains( events[ 1 ], "\"itemName\":\"Spear\"" ) );
    }

    // Player 1 hits Goblin twice, 10 with the last flag set and 5 without, giving 2 hits, 1 crit
    // and 15 damage; player 2 deals 2.5 with Bow and receives 4.0 flagged from Goblin. The Crate
    // hit adds nothing because Crate is not tracked. The kill yields one enemyKilled2 per
    // attacker, each with the weapon that attacker used.
    TEST_F( MetricsStateTest, AnEnemyKilledGivesEachAttackerTheirOwnNumbers )
    {
        collector.handleHitEffect( 1u, MetricsNoEntity, Goblin, Sword, 10.0f, DamageEffectiveness_Normal, 0.0f, 1u );
        collector.handleHitEffect( 1u, MetricsNoEntity, Goblin, Sword, 5.0f, DamageEffectiveness_Normal, 0.0f, 0u );
        collector.handleHitEffect( 2u, MetricsNoEntity, Goblin, Bow, 2.5f, DamageEffectiveness_Normal, 0.0f, 0u );
        collector.handleHitEffect( Goblin, MetricsNoEntity, 2u, 0u, 4.0f, DamageEffectiveness_Normal, 0.0f, 1u );
        collector.handleHitEffect( Crate, MetricsNoEntity, Goblin, 0u, 1.0f, DamageEffectiveness_Normal, 0.0f, 0u );
        EXPECT_TRUE( takeRecorded().empty() ) << "hits are gathered, not uploaded";
        collector.handleGameplayEvent( 0xef91f67du, 1u, Goblin, 0u );
        const std::vector< std::string > events = takeRecorded();
        ASSERT_EQ( events.size(), 2u );
        EXPECT_EQ( getName( events[ 0 ] ), "enemyKilled2" );
        EXPECT_TRUE( contains( events[ 0 ], "\"entityId\":10,\"entityTemplate\":" + std::to_string( GoblinTemplate ) + ",\"entityName\":\"Goblin\","
                                            "\"hitsDealt\":2,\"critsDealt\":1,\"damageDealt\":15.000000,"
                                            "\"hitsReceived\":0,\"critsReceived\":0,\"damageReceived\":0.000000,"
                                            "\"itemId\":100,\"itemName\":\"Sword\"" ) )
            << events[ 0 ];
        EXPECT_TRUE( contains( events[ 1 ], "\"hitsDealt\":1,\"critsDealt\":0,\"damageDealt\":2.500000,"
                                            "\"hitsReceived\":1,\"critsReceived\":1,\"damageReceived\":4.000000,"
                                            "\"itemId\":101" ) )
            << events[ 1 ];
        // The tracker is free again: a second kill reports nothing.
        collector.handleGameplayEvent( 0xef91f67du, 1u, Goblin, 0u );
        EXPECT_TRUE( takeRecorded().empty() );
    }

    // The 90 s advance becomes timeSpentOnLevel 90. Leaving flushes the open placed aggregates
    // (voxel type 2, Dirt, and the crate prop) after playerLeftIsland, and drops player 1's hits
    // on Goblin, so a later kill credited to player 2, who never hit, reports nothing.
    TEST_F( MetricsStateTest, APlayerWhoLeavesLosesEnemyStatisticsButGetsTheOpenAggregates )
    {
        collector.handleHitEffect( 1u, MetricsNoEntity, Goblin, Sword, 10.0f, DamageEffectiveness_Normal, 0.0f, 0u );
        collector.handlePlace( 1u, 2u, 0u );
        collector.handlePlace( 1u, 0u, CrateTemplate );
        advance( 90000000000u );
        Metrics::reportPlayerLeftIsland( &collector, 1u );
        std::vector< std::string > events = takeRecorded();
        ASSERT_EQ( events.size(), 3u );
        EXPECT_EQ( getName( events[ 0 ] ), "playerLeftIsland" );
        EXPECT_TRUE( contains( events[ 0 ], "\"timeSpentOnLevel\":90.000000" ) ) << events[ 0 ];
        EXPECT_EQ( getName( events[ 1 ] ), "voxelsPlaced" );
        EXPECT_TRUE( contains( events[ 1 ], "\"voxelName\":\"Dirt\"" ) );
        EXPECT_EQ( getName( events[ 2 ] ), "propsPlaced" );
        EXPECT_TRUE( contains( events[ 2 ], "\"entityName\":\"Crate\"" ) );
        collector.handleGameplayEvent( 0xef91f67du, 2u, Goblin, 0u );
        EXPECT_TRUE( takeRecorded().empty() );
    }

    // Server-context events carry the session guid "11" as user and the dedicated flag given to
    // session.init; playerLeft carries the leaving player's guid, and the slot of handle 2 is
    // cleared to 0.
    TEST_F( MetricsStateTest, ServerEventsUseTheServerContextAndTheGameEndsAfterTheLastUpload )
    {
        Metrics::reportMultiplayerGameStarted( &session, makeUniverse( makeGuid( 0x66 ), UniverseSize_Normal, GameplayMode_Creative ) );
        Metrics::reportPlayerLeft( &serverMetrics, PlayerHandle2 );
        const uint64_t starts[ 3 ] = { 0u, 0u, 0u };
        const uint64_t ends[ 3 ] = { 5000000u, 6000000u, 7000000u };
        Metrics::reportServerLoadingTime( &serverMetrics, starts, ends );  // not on a dedicated server
        std::vector< std::string > events = takeRecorded();
        ASSERT_EQ( events.size(), 2u );
        EXPECT_EQ( getName( events[ 0 ] ), "multiplayerGameStarted" );
        EXPECT_EQ( getUser( events[ 0 ] ), "11" );
        EXPECT_TRUE( contains( events[ 0 ], "\"gameplayMode\":\"Creative\",\"isDedicatedServer\":true" ) ) << events[ 0 ];
        EXPECT_EQ( getName( events[ 1 ] ), "playerLeft" );
        EXPECT_EQ( getUser( events[ 1 ] ), "a2" );
        EXPECT_EQ( session.players[ 2 ].playerHandle, 0u );
    }

    // Three frames of samples stay inside the first minute and produce nothing; after advancing 60
    // s the next sample of each kind closes its window, and each report comes out in the context
    // of its caller: server user or island planet, cluster and island ids.
    TEST_F( MetricsStateTest, PerformanceAndLoadingTimesGoWithTheServerOrIslandContext )
    {
        for( int frame = 0; frame < 3; ++frame )
        {
            Metrics::reportServerPerformance( &serverMetrics, 1u, 2u, 33000000u, 2u, false );
            Metrics::reportIslandServerPerformance( &collector, 2u, 40u, 3u, 20000000u, false );
        }
        Metrics::reportServerPerformance( &serverMetrics, 1u, 2u, 0u, 0u, false );  // no frame: no sample
        EXPECT_TRUE( takeRecorded().empty() );
        advance( 60000000000u );
        Metrics::reportServerPerformance( &serverMetrics, 1u, 2u, 33000000u, 2u, false );
        Metrics::reportIslandServerPerformance( &collector, 2u, 40u, 3u, 20000000u, false );
        std::vector< std::string > events = takeRecorded();
        ASSERT_EQ( events.size(), 2u );
        EXPECT_EQ( getName( events[ 0 ] ), "serverPerformance" );
        EXPECT_EQ( getUser( events[ 0 ] ), "11" );
        EXPECT_TRUE( contains( events[ 0 ], "\"islandServerCount\":1,\"playerCount\":2,\"frameTimeAvg\":16.000000,"
                                            "\"frameTimeStdDev\":0.000000" ) )
            << events[ 0 ];
        EXPECT_EQ( getName( events[ 1 ] ), "islandServerPerformance" );
        EXPECT_TRUE( contains( events[ 1 ], "\"planetId\":1,\"clusterId\":2,\"islandId\":3," ) ) << events[ 1 ];
        EXPECT_TRUE( contains( events[ 1 ], "\"playerCount\":2,\"entityCount\":40,\"islandSize\":\"XLarge\","
                                            "\"frameTimeAvg\":20.000000" ) )
            << events[ 1 ];
        // The final reports add nothing once a report was made.
        Metrics::reportServerPerformance( &serverMetrics, 1u, 2u, 0u, 0u, true );
        Metrics::reportIslandServerPerformance( &collector, 2u, 40u, 3u, 20000000u, true );
        EXPECT_TRUE( takeRecorded().empty() );

        // Step i starts at 1 s and lasts i ms, so each time field expected below equals its step
        // index, except the two overridden steps.
        uint64_t starts[ MetricsIslandLoadingStepCount ] = {};
        uint64_t ends[ MetricsIslandLoadingStepCount ] = {};
        for( uint32_t i = 0u; i < MetricsIslandLoadingStepCount; ++i )
        {
            starts[ i ] = 1000000000u;
            ends[ i ] = 1000000000u + uint64_t( i ) * 1000000u;
        }
        // Step 2 expects 0 and step 15 expects 4294967295, the 32-bit maximum.
        ends[ 2 ] = 0u;                         // ended before it started
        ends[ 15 ] = 0xffffffffffffffffull;  // too long for 32 bits of milliseconds
        Metrics::reportIslandServerLoadingTime( &collector, starts, ends, 1u );
        events = takeRecorded();
        ASSERT_EQ( events.size(), 1u );
        EXPECT_TRUE( contains( events[ 0 ], "\"islandSize\":\"Normal\",\"loadingIslandHeaderTime\":1,"
                                            "\"loadingIslandThemeTime\":0,\"generateIslandTime\":3,\"playOnEnterTime\":4,"
                                            "\"createVoxelFluidTime\":5,\"loadingIslandTime\":7,\"vaporizeFluidTime\":11,"
                                            "\"growSimulationTime\":12,\"islandAnalysisTime\":13,\"step10Time\":14,"
                                            "\"saveWorldTime\":4294967295" ) )
            << events[ 0 ];
    }

    // The listener sees achievement and item-collected events dispatched on the island registry.
    // The set is recognised by the CRCs of fixed guid strings: without the four armour pieces, or
    // with any other weapon CRC, nothing fires; with all four and the right weapon, one
    // achievement goes to player 1.
    TEST_F( MetricsStateTest, TheEquipmentSetAndMailTransfersAreRecognisedByTheirGuids )
    {
        CountingListener achievements( { getReflectionType< MetricsEventAchievementFulfilled >()->signatureCrc,
                                         getReflectionType< MetricsEventItemCollected >()->signatureCrc } );
        island.registry.registerListener( &achievements );
        const uint32_t attack = computeStringCrc32( "adb244ff-6f70-4d5e-b05e-dfd1fddcbfb6" );
        Metrics::checkEquipmentSetAchievement( &collector, attack, 1u );
        EXPECT_TRUE( achievements.handled.empty() ) << "the set is not worn";
        access.equipped[ 1u * 16u + EquipmentSlotType_Arms ] = computeStringCrc32( "1b51f7cf-9bb6-4769-b502-620e7697492a" );
        access.equipped[ 1u * 16u + EquipmentSlotType_Torso ] = computeStringCrc32( "d3a9157f-3864-46ae-8178-eb3e569359bb" );
        access.equipped[ 1u * 16u + EquipmentSlotType_Head ] = computeStringCrc32( "0e829d2d-0d5d-4b20-a58f-15f2e01e5d69" );
        access.equipped[ 1u * 16u + EquipmentSlotType_Legs ] = computeStringCrc32( "256806a1-2a6d-44d3-9b5c-f4d13e0405a5" );
        Metrics::checkEquipmentSetAchievement( &collector, attack + 1u, 1u );
        EXPECT_TRUE( achievements.handled.empty() ) << "another weapon";
        Metrics::checkEquipmentSetAchievement( &collector, attack, 1u );
        ASSERT_EQ( achievements.handled.size(), 1u );
        EXPECT_EQ( achievements.handled[ 0 ].second, 1u );

        // Mail: from the mail sender's template into a player's inventory, for a known item, with an amount.
        achievements.handled.clear();
        // Goblin's template is not the mail sender's, so the transfer produces no item-collected
        // event.
        Metrics::reportItemCollectedByTransfer( &collector, Goblin, 2u, Sword, 1u );
        EXPECT_TRUE( achievements.handled.empty() ) << "not the mail sender";
        // Unregistered before the local listener is destroyed; takeRecorded then drains anything
        // queued so nothing leaks into later tests.
        island.registry.unregisterListener( &achievements );
        takeRecorded();
    }

    // A forced report with no samples reports nothing. Samples are kept as whole milliseconds: 10,
    // 10.5 and 10.999999 ms count as 10 each, and with 20 ms the mean of 10, 10, 10, 20 is 12.5
    // and the population deviation is sqrt(75 / 4) = 4.3301. The fourth sample arrives more than
    // 60 s after reset(0), which triggers the report.
    TEST( PerformanceSampler, ReportsAverageAndDeviationOnceAMinuteOrWhenForced )
    {
        PerformanceSampler sampler;
        sampler.reset( 0u );
        EXPECT_FALSE( sampler.addSample( PerformanceSampler::NoSample, true, 10u ).reported ) << "no sample";
        for( uint64_t sample : { 10000000u, 10500000u, 10999999u } )
        {
            EXPECT_FALSE( sampler.addSample( sample, false, 1000u ).reported );
        }
        const PerformanceSampler::Report report = sampler.addSample( 20000000u, false, 60000000001u );
        ASSERT_TRUE( report.reported );
        EXPECT_FLOAT_EQ( report.average, 12.5f );
        EXPECT_FLOAT_EQ( report.deviation, 4.3301272f );
        EXPECT_EQ( sampler.reported, 1u );
        for( int i = 0; i < 3; ++i )
        {
            // 5000 ms samples come out as 999, so sample values are capped at 999 ms; the forced
            // call then reports average 999 with no deviation.
            sampler.addSample( 5000000000u, false, 60000000002u );
        }
        const PerformanceSampler::Report slow = sampler.addSample( PerformanceSampler::NoSample, true, 60000000003u );
        ASSERT_TRUE( slow.reported );
        EXPECT_FLOAT_EQ( slow.average, 999.0f );
        EXPECT_FLOAT_EQ( slow.deviation, 0.0f );
    }

    // With a backend initialised without transport, the first end call returns false and the
    // second true, by which point the server context is released and no contexts stay alive.
    TEST( MetricsSessionEnd, TheGameEndsAtOnceWithoutAnUploadingBackend )
    {
        RecordingAllocator allocator;
        ManualAnalyticsClock clock;
        AnalyticsSettings settings;
        settings.pClock = &clock;
        auto pBackend = std::make_unique< AnalyticsBackend >();
        pBackend->init( &allocator, nullptr, settings );  // disabled
        MetricsSession session{};
        session.init( pBackend.get(), Guid{}, Guid{}, true );
        EXPECT_FALSE( Metrics::reportMultiplayerGameEnded( &session ) );
        EXPECT_TRUE( Metrics::reportMultiplayerGameEnded( &session ) );
        EXPECT_EQ( session.pServerContext, nullptr );
        EXPECT_EQ( pBackend->liveContextCount, 0u );
        pBackend->shutdown( &allocator );
    }

    TEST( MetricsDurations, LoadingStepsAndIslandSizeClasses )
    {
        // Durations are nanoseconds turned into milliseconds, truncated: 3999999 - 1000000 =
        // 2999999 ns gives 2. An end before the start gives 0, and anything past 0xffffffff ms is
        // clamped to that maximum.
        EXPECT_EQ( Metrics::getDurationMilliseconds( 5000000u, 4000000u ), 0u ) << "ended before it started";
        EXPECT_EQ( Metrics::getDurationMilliseconds( 1000000u, 3999999u ), 2u );
        EXPECT_EQ( Metrics::getDurationMilliseconds( 0u, 0xffffffffull * 1000000u ), 0xffffffffu );
        EXPECT_EQ( Metrics::getDurationMilliseconds( 0u, 0x100000000ull * 1000000u ), 0xffffffffu );
        struct Case
        {
            uint32_t width, height, depth, expected;
        };
        // Per the table, width or depth above 128, 256, 384, 512 and 1024 gives classes 1 to 5, a
        // height above 128 gives 1 and above 256 gives 5, and the largest class any side reaches
        // wins.
        const Case cases[] = {
            { 128, 128, 128, 0 }, { 129, 64, 64, 1 }, { 64, 129, 64, 1 }, { 257, 64, 64, 2 }, { 64, 64, 257, 2 },
            { 256, 256, 256, 1 }, { 385, 64, 64, 3 }, { 64, 200, 385, 3 }, { 513, 64, 64, 4 }, { 1025, 64, 64, 5 },
            { 64, 257, 64, 5 },
        };
        for( const Case& entry : cases )
        {
            EXPECT_EQ( Metrics::getIslandSizeClass( entry.width, entry.height, entry.depth ), entry.expected )
                << entry.width << "x" << entry.height << "x" << entry.depth;
        }
    }

    TEST( MetricsBackendRegistry, DispatchFindsTheTypeAndKeepsAtMostFourListeners )
    {
        RecordingAllocator allocator;
        MetricsBackendRegistry registry{};
        // Creating for 32 types takes one allocation named for the registry, and exactly 32 type
        // registrations fit.
        ASSERT_TRUE( registry.create( &allocator, 32u ) );
        EXPECT_EQ( allocator.countRequests( "MetricsBackendRegistry" ), 1u );
        for( uint32_t i = 0u; i < 32u; ++i )
        {
            EXPECT_TRUE( registry.registerEventType( 0x1000u * i + 7u ) );
        }
        EXPECT_FALSE( registry.registerEventType( 0x99u ) ) << "the pool is full";
        std::vector< CountingListener > listeners;
        for( int i = 0; i < 5; ++i )
        {
            listeners.emplace_back( std::vector< uint32_t >{ 0x5007u, 0xdeadu } );
        }
        // All five listeners are emplaced before any address is taken, so vector growth cannot
        // move an object the registry already points to.
        for( CountingListener& listener : listeners )
        {
            registry.registerListener( &listener );
        }
        MetricsEventBase event{ 0x5007u };
        // Only the first four registrations are kept for 0x5007, so the fifth listener receives
        // nothing; 0xdead was never registered as a type, so its dispatch reaches no one.
        MetricsEventDispatch( &registry, &event, 3u );
        for( int i = 0; i < 4; ++i )
        {
            ASSERT_EQ( listeners[ size_t( i ) ].handled.size(), 1u );
            EXPECT_EQ( listeners[ size_t( i ) ].handled[ 0 ].second, 3u );
        }
        EXPECT_TRUE( listeners[ 4 ].handled.empty() ) << "a fifth listener is not registered";
        MetricsEventBase unknown{ 0xdeadu };
        MetricsEventDispatch( &registry, &unknown, 0u );
        EXPECT_EQ( listeners[ 0 ].handled.size(), 1u ) << "a type without entry reaches nobody";

        // Removing the second listener leaves three, with the third shifted into its place.
        registry.unregisterListener( &listeners[ 1 ] );
        const MetricsBackendRegistryEntry* pEntry = registry.findEntry( 0x5007u );
        ASSERT_NE( pEntry, nullptr );
        EXPECT_EQ( pEntry->listenerCount, 3u );
        EXPECT_EQ( pEntry->listeners[ 1 ], &listeners[ 2 ] ) << "later listeners move up";
        registry.destroy( &allocator );
        EXPECT_EQ( allocator.getLiveCount(), 0u );
    }
}
