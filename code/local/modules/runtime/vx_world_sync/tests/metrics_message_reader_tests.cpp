/*
 * Tests the client side of the metrics echo. MetricsMessageReader parses a message into the event
 * it names and dispatches it through a client registry to RecordingListener, which keeps a byte
 * copy of each event. Round-trip cases use MetricsEventHandler to produce the bytes, read them
 * back and compare them member by member through reflection. Other cases check that achievement 17
 * sets tutorialCompleted while 18 does not, and that malformed input returns a specific error,
 * dispatches nothing and leaves one prefixed trace. The listener's eventSize must be set to the
 * expected event's size before each read.
 */
#include "metrics_messaging_test_support.h"

#include "vx_world_sync/sources/global/metrics_event_handler.h"
#include "vx_world_sync/sources/global/metrics_message_reader.h"

#include "dataschema/sources/global/reflection.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_registry.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Keeps a byte copy of each event the client's registry hands it (the test says how large the next one is).
        class RecordingListener : public MetricsListener
        {
          public:
            void destroy() override {}
            // Copies exactly eventSize bytes from the event pointer, so eventSize must be set to
            // the dispatched type's size first.
            void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override
            {
                const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( pEvent );
                events.emplace_back( pBytes, pBytes + eventSize );
                players.push_back( playerIndex );
            }
            void appendHandledEventTypes( MetricsEventTypeList* pList ) override
            {
                for( const uint32_t type : s_types )
                {
                    pList->append( type );
                }
            }

            // The eleven signatures the listener claims; ClientMetrics also registers each one
            // with the registry.
            static constexpr uint32_t s_types[] = { MetricsEventTypeCrc_VoxelMined,
                                                    MetricsEventTypeCrc_VoxelPlaced,
                                                    MetricsEventTypeCrc_ItemCraftingStarted,
                                                    MetricsEventTypeCrc_PortalUsed,
                                                    MetricsEventTypeCrc_LevelUp,
                                                    MetricsEventTypeCrc_CraftingstationUpgradeStarted,
                                                    MetricsEventTypeCrc_PropPlaced,
                                                    MetricsEventTypeCrc_IslandUnlocked,
                                                    MetricsEventTypeCrc_AchievementFulfilled,
                                                    MetricsEventTypeCrc_MissionCompleted,
                                                    MetricsEventTypeCrc_EnemyKilled };

            // Starts at the base size; tests raise it to the full event's size before reading.
            size_t eventSize = sizeof( MetricsEventBase );
            std::vector< std::vector< uint8_t > > events;
            std::vector< uint16_t > players;
        };

        // The client's registry with every echoed type and the recording listener.
        struct ClientMetrics
        {
            test::RecordingAllocator allocator;
            MetricsBackendRegistry registry{};
            RecordingListener listener;
            MetricsMessageReader reader{};

            // Types are registered before the listener. The reader is pointed at the registry so
            // that parsed events dispatch to the listener.
            ClientMetrics()
            {
                EXPECT_TRUE( registry.create( &allocator, 16u ) );
                for( const uint32_t type : RecordingListener::s_types )
                {
                    EXPECT_TRUE( registry.registerEventType( type ) );
                }
                registry.registerListener( &listener );
                reader.pRegistry = &registry;
            }
            // The registry is destroyed with the allocator it was created from.
            ~ClientMetrics() { registry.destroy( &allocator ); }
        };

        struct RoundTripCase
        {
            const char* pName;
            const MetricsEventBase* pEvent;
            const ReflectionType* pType;
        };

        // Pairs an event with its reflection record so the comparison can walk its members; only
        // the event's address is kept, so the event must outlive the case.
        template< typename T >
        RoundTripCase roundTripCase( const char* pName, const T& event )
        {
            return RoundTripCase{ pName, &event, getReflectionType< T >() };
        }

        // The first member, of the type or its bases, whose bytes differ; null when they all match (padding is not
        // compared: copies need not keep it).
        const char* findDifferentMember( const ReflectionType* pType, const void* pLeft, const void* pRight )
        {
            // Walks the type and then each struct base, comparing each member's bytes at its
            // offset over the member type's size; the walk ends at a null or non-struct base.
            for( ; pType != nullptr && getTypeCategory( pType ) == TypeCategory_Struct; pType = pType->pBaseType )
            {
                for( uint64_t index = 0u; index < pType->memberCount; ++index )
                {
                    const ReflectionMember& member = pType->pMembers[ index ];
                    if( memcmp( static_cast< const uint8_t* >( pLeft ) + member.offset,
                                static_cast< const uint8_t* >( pRight ) + member.offset, member.pType->size ) != 0 )
                    {
                        return member.pName;
                    }
                }
            }
            return nullptr;
        }
    }  // namespace

    // Every kind of message the island's handler writes reads back into the event it was made from (the members the
    // message carries; the others are what a new event holds).
    TEST( MetricsMessageReader, EveryEchoedEventReadsBackAsItself )
    {
        MetricsEventPropPlaced prop = makeMetricsEvent< MetricsEventPropPlaced >();
        prop.entityTemplate = 0x89abcdefu;
        MetricsEventItemCraftingStarted crafting = makeMetricsEvent< MetricsEventItemCraftingStarted >();
        crafting.recipeId = 0x01020304u;
        MetricsEventCraftingstationUpgradeStarted upgrade =
            makeMetricsEvent< MetricsEventCraftingstationUpgradeStarted >();
        // 0xfffffffe checks that a recipe id using the full 32 bits survives the trip.
        upgrade.recipeId = 0xfffffffeu;
        MetricsEventEnemyKilled killed = makeMetricsEvent< MetricsEventEnemyKilled >();
        killed.entityTemplate = 0xfedcba98u;
        MetricsEventLevelUp levelUp = makeMetricsEvent< MetricsEventLevelUp >();
        // 255 is the largest level that fits the single byte the message carries; 256 is refused
        // below.
        levelUp.characterLevel = 255u;
        MetricsEventAchievementFulfilled achievement = makeMetricsEvent< MetricsEventAchievementFulfilled >();
        achievement.achievementId = 16u;
        const MetricsEventIslandUnlocked unlocked = makeMetricsEvent< MetricsEventIslandUnlocked >();
        const MetricsEventPortalUsed portal = makeMetricsEvent< MetricsEventPortalUsed >();
        const MetricsEventVoxelPlaced placed = makeMetricsEvent< MetricsEventVoxelPlaced >();
        const MetricsEventVoxelMined mined = makeMetricsEvent< MetricsEventVoxelMined >();
        MetricsEventMissionCompleted mission = makeMetricsEvent< MetricsEventMissionCompleted >();
        // Only an event quest completion is echoed, so the round trip needs isEventQuest set.
        mission.isEventQuest = true;

        const RoundTripCase cases[] = {
            roundTripCase( "prop placed", prop ),
            roundTripCase( "crafting started", crafting ),
            roundTripCase( "crafting station upgrade", upgrade ),
            roundTripCase( "enemy killed", killed ),
            roundTripCase( "level up", levelUp ),
            roundTripCase( "achievement", achievement ),
            roundTripCase( "island unlocked", unlocked ),
            roundTripCase( "portal used", portal ),
            roundTripCase( "voxel placed", placed ),
            roundTripCase( "voxel mined", mined ),
            roundTripCase( "event quest completed", mission ),
        };
        for( const RoundTripCase& testCase : cases )
        {
            SCOPED_TRACE( testCase.pName );
            test::RecordingMessaging messaging;
            messaging.handles = { test::PlayerOfClient2 };
            MetricsEventHandler handler( &messaging );
            // The handler writes for player 2, but the reader is given 3. The listener's recorded
            // 3 shows the reader's own argument decides the player.
            handler.handleMetricsEvent( testCase.pEvent, 2u );
            ASSERT_EQ( messaging.sent.size(), 1u );

            ClientMetrics client;
            // Must be set before reading so that the listener copies the whole event for the
            // member comparison.
            client.listener.eventSize = testCase.pType->size;
            const std::vector< uint8_t >& bytes = messaging.sent[ 0 ].bytes;
            EXPECT_EQ( client.reader.readMessage( bytes.data(), bytes.size(), 3u ), ErrorId_Ok );
            ASSERT_EQ( client.listener.events.size(), 1u );
            EXPECT_EQ( client.listener.players[ 0 ], 3u );
            EXPECT_EQ( findDifferentMember( testCase.pType, client.listener.events[ 0 ].data(), testCase.pEvent ),
                       nullptr );
            // Achievement 16 leaves the flag clear, unlike 17 in the next test.
            EXPECT_FALSE( client.reader.tutorialCompleted );
        }
    }

    TEST( MetricsMessageReader, TheTutorialsAchievementSetsTheFlag )
    {
        ClientMetrics client;
        client.listener.eventSize = sizeof( MetricsEventAchievementFulfilled );
        // Achievement 18 is dispatched but leaves the flag clear; 17 sets it.
        const std::vector< uint8_t > other = test::bigEndianWords( { MetricsEventTypeCrc_AchievementFulfilled, 18u } );
        EXPECT_EQ( client.reader.readMessage( other.data(), other.size(), 0u ), ErrorId_Ok );
        EXPECT_FALSE( client.reader.tutorialCompleted );
        const std::vector< uint8_t > tutorial =
            test::bigEndianWords( { MetricsEventTypeCrc_AchievementFulfilled, 17u } );
        EXPECT_EQ( client.reader.readMessage( tutorial.data(), tutorial.size(), 0u ), ErrorId_Ok );
        EXPECT_TRUE( client.reader.tutorialCompleted );
        EXPECT_EQ( client.listener.events.size(), 2u ) << "both achievements are dispatched";
        EXPECT_EQ( client.reader.readMessage( other.data(), other.size(), 0u ), ErrorId_Ok );
        EXPECT_TRUE( client.reader.tutorialCompleted ) << "a later achievement does not clear it";
    }

    TEST( MetricsMessageReader, MalformedMessagesAreRefusedAndDispatchNothing )
    {
        // MissionStarted is a real metrics type, yet the reader still refuses it because the
        // island does not echo it.
        const uint32_t missionStarted = getReflectionType< MetricsEventMissionStarted >()->signatureCrc;
        // The value word is cut to three bytes, leaving seven bytes in all.
        std::vector< uint8_t > propShort = test::bigEndianWords( { MetricsEventTypeCrc_PropPlaced, 7u } );
        propShort.pop_back();
        // Portal used is a type word alone, so one extra byte makes five bytes, which must be
        // refused rather than ignored.
        std::vector< uint8_t > portalLong = test::bigEndianWords( { MetricsEventTypeCrc_PortalUsed } );
        portalLong.push_back( 0u );
        struct MalformedCase
        {
            const char* pName;
            std::vector< uint8_t > bytes;
            ErrorId expected;
        };
        // Short input yields EofReached, and unknown or unechoed types yield NotSupported.
        // Trailing bytes yield CorruptData, and a level of 256, one past a byte, yields
        // InvalidValue.
        const MalformedCase cases[] = {
            { "empty", {}, ErrorId_EofReached },
            { "three bytes of a type", { 0x06u, 0xfau, 0x54u }, ErrorId_EofReached },
            { "unknown type", test::bigEndianWords( { 0x12345678u } ), ErrorId_NotSupported },
            { "unknown type with a value", test::bigEndianWords( { 0x12345678u, 1u } ), ErrorId_NotSupported },
            { "a metrics event the island does not echo", test::bigEndianWords( { missionStarted } ),
              ErrorId_NotSupported },
            { "level up without its level", test::bigEndianWords( { MetricsEventTypeCrc_LevelUp } ),
              ErrorId_EofReached },
            { "prop placed one byte short", propShort, ErrorId_EofReached },
            { "portal used with a byte after it", portalLong, ErrorId_CorruptData },
            { "achievement with a word after it",
              test::bigEndianWords( { MetricsEventTypeCrc_AchievementFulfilled, 17u, 0u } ), ErrorId_CorruptData },
            { "level above a byte", test::bigEndianWords( { MetricsEventTypeCrc_LevelUp, 256u } ),
              ErrorId_InvalidValue },
        };
        for( const MalformedCase& testCase : cases )
        {
            SCOPED_TRACE( testCase.pName );
            ClientMetrics client;
            // Collects traces during the read; each refusal must leave exactly one line with the
            // reader's prefix.
            test::TraceRecorder traces;
            // An exact-size copy, so that the sanitizer sees any read past the message.
            std::unique_ptr< uint8_t[] > copy( new uint8_t[ testCase.bytes.size() ] );
            // memcpy is skipped for empty input, where data() may be null and memcpy still
            // requires valid pointers.
            if( !testCase.bytes.empty() )
            {
                memcpy( copy.get(), testCase.bytes.data(), testCase.bytes.size() );
            }
            // The original length is passed, so the reader sees exactly the bytes of the case and
            // nothing beyond them.
            EXPECT_EQ( client.reader.readMessage( copy.get(), testCase.bytes.size(), 0u ), testCase.expected );
            EXPECT_TRUE( client.listener.events.empty() );
            // Even the achievement case carrying 17 must not set the flag, because that message is
            // refused before dispatch.
            EXPECT_FALSE( client.reader.tutorialCompleted );
            EXPECT_EQ( traces.withPrefix( "[MetricsMessageReader] " ).size(), 1u );
        }
    }
}  // namespace quor
