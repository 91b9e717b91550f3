/*
 * Tests an AnalyticsBackend against a test HTTP collector and a manual clock set up by the
 * fixture. Tests queue events on reference-counted contexts, then either advance the clock, fill a
 * buffer or request a flush. They wait for the collector to receive batches and check the bodies
 * in three ways: byte for byte, by event count through a helper script, or by searching for
 * values. They also check traces, retry waits, the offline and disabled flags, and the live
 * context count. The last test builds backends by hand to check which collector URLs leave the
 * backend switched off.
 */
#include "metrics/sources/global/analytics_backend.h"

#include "dataschema/sources/global/guid_reflection.h"
#include "metrics_testsupport/sources/global/analytics_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Types that a program's game data would declare; here only for the tests.
namespace quor
{
    // Reflected so that the context's gameplayMode and universeSize numbers appear by their names
    // ("Adventure", "Creative", "Large") in the golden batch.
    enum GameplayMode : int32_t
    {
        GameplayMode_Adventure = 0,
        GameplayMode_Creative = 1,
    };
    enum UniverseSize : int32_t
    {
        UniverseSize_Small = 0,
        UniverseSize_Large = 2,
    };
    enum TestMood : int32_t
    {
        TestMood_Calm = 0,
        TestMood_Angry = 1,
    };
    struct TestPoint
    {
        float x;
        float y;
    };

    // Covers the member kinds the JSON writer meets: bool, signed and unsigned integers of several
    // widths, a float, two pointer texts (one left null), an enum, a Guid, a char array and a
    // nested struct.
    struct MetricsEventTestSample : MetricsEventBase
    {
        bool flag;
        int8_t smallSigned;
        int16_t mediumSigned;
        uint32_t count;
        uint64_t bigCount;
        float ratio;
        const char* label;
        const char* missing;
        TestMood mood;
        Guid guid;
        char tag[ 8 ];
        TestPoint point;
    };

    struct MetricsEventTestBaseLevel : MetricsEventBase
    {
        uint32_t baseValue;
    };

    // Two levels of derivation under a name longer than the 31 characters that an event name keeps
    // in the batch.
    struct MetricsEventTestDerivedLevelWithAVeryLongName : MetricsEventTestBaseLevel
    {
        uint32_t ownValue;
    };

    struct MetricsEventTestIsland : MetricsEventBase
    {
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
    };

    struct MetricsEventTestText : MetricsEventBase
    {
        const char* text;
    };

    // Its size is 204 bytes: a 4-byte type field plus 200 bytes of payload, which is what each
    // copy takes from the buffer's arena.
    struct MetricsEventTestBulky : MetricsEventBase
    {
        char payload[ 200 ];
    };

    QUOR_REFLECT_ENUM( GameplayMode, QUOR_ENUM_NAMED_VALUE( "Adventure", GameplayMode_Adventure ),
                       QUOR_ENUM_NAMED_VALUE( "Creative", GameplayMode_Creative ) );
    QUOR_REFLECT_ENUM( UniverseSize, QUOR_ENUM_NAMED_VALUE( "Small", UniverseSize_Small ),
                       QUOR_ENUM_NAMED_VALUE( "Large", UniverseSize_Large ) );
    QUOR_REFLECT_ENUM( TestMood, QUOR_ENUM_NAMED_VALUE( "Calm", TestMood_Calm ),
                       QUOR_ENUM_NAMED_VALUE( "Angry", TestMood_Angry ) );
    QUOR_REFLECT_STRUCT( TestPoint, QUOR_MEMBER( x ), QUOR_MEMBER( y ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventTestSample,
                              QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( flag ), QUOR_MEMBER( smallSigned ), QUOR_MEMBER( mediumSigned ),
                              QUOR_MEMBER( count ), QUOR_MEMBER( bigCount ), QUOR_MEMBER( ratio ), QUOR_MEMBER( label ),
                              QUOR_MEMBER( missing ), QUOR_MEMBER( mood ), QUOR_MEMBER( guid ), QUOR_MEMBER( tag ),
                              QUOR_MEMBER( point ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventTestBaseLevel,
                              QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( baseValue ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventTestDerivedLevelWithAVeryLongName,
                              QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< MetricsEventTestBaseLevel >() ),
                              QUOR_MEMBER( ownValue ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventTestIsland,
                              QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( planetId ), QUOR_MEMBER( clusterId ), QUOR_MEMBER( islandId ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventTestText,
                              QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( text ) );
    QUOR_REFLECT_STRUCT_WITH( MetricsEventTestBulky,
                              QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< MetricsEventBase >() ),
                              QUOR_MEMBER( payload ) );
}

namespace quor::test
{
    namespace
    {
        // Users of the test contexts; each GUID text is 36 characters and fits MetricsGuidTextSize
        // with its terminator.
        constexpr char UserA[] = "11111111-1111-1111-1111-111111111111";
        constexpr char UserB[] = "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
        constexpr char UserC[] = "cccccccc-cccc-cccc-cccc-cccccccccccc";

        // Passes the body to count_events.py through a temporary file and returns the script's
        // output, the batch's event count as text. The file is removed before returning.
        std::string countEvents( const std::string& body )
        {
            const std::string file = writeTemporaryFile( body );
            const std::string count = runPython( "count_events.py " + file );
            ::unlink( file.c_str() );
            return count;
        }

        // Only planetId is set, and cluster and island stay zero, so each queued copy can be told
        // apart in a batch by its planetId.
        MetricsEventTestIsland makeIslandEvent( uint8_t planet )
        {
            MetricsEventTestIsland event = makeMetricsEvent< MetricsEventTestIsland >();
            event.planetId = planet;
            return event;
        }
    }

    using AnalyticsBackendTest = AnalyticsFixture;

    // Queues five events over three contexts that differ in which optional parts they carry and
    // flushes once. It compares the whole body with a golden text, then recomputes the path's
    // signature with an independent script.
    TEST_F( AnalyticsBackendTest, ABatchIsTheSignedJsonEventListByteForByte )
    {
        start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
        // Every optional part is set, so every context field appears. characterClass is expected
        // as the unsigned decimal form of its 32-bit value.
        MetricsContext* pFull = makeContext( UserA );
        pFull->hasCharacter = 1u;
        copyTestText( pFull->characterID, "33333333-3333-3333-3333-333333333333" );
        pFull->characterLevel = 3u;
        pFull->characterClass = 0xdeadbeefu;
        pFull->hasGame = 1u;
        copyTestText( pFull->gameID, "44444444-4444-4444-4444-444444444444" );
        pFull->hasUniverse = 1u;
        copyTestText( pFull->universeGuid, "55555555-5555-5555-5555-555555555555" );
        pFull->hasGameplay = 1u;
        pFull->gameplayMode = GameplayMode_Adventure;
        pFull->universeSize = UniverseSize_Large;
        pFull->hasIsland = 1u;
        pFull->planetId = 1u;
        pFull->clusterId = 2u;
        pFull->islandId = 3u;
        // Creative gameplay with an island: the golden shows gameplayMode for it but no
        // universeSize.
        MetricsContext* pCreative = makeContext( UserB );
        pCreative->hasGameplay = 1u;
        pCreative->gameplayMode = GameplayMode_Creative;
        pCreative->universeSize = UniverseSize_Large;
        pCreative->hasIsland = 1u;
        pCreative->planetId = 1u;
        pCreative->clusterId = 2u;
        pCreative->islandId = 3u;
        // This context sets only the user, so the derived event's line shows the minimum: userID,
        // sessionID, timestamp, platform and gameVersion.
        MetricsContext* pBare = makeContext( UserC );

        MetricsEventTestSample sample = makeMetricsEvent< MetricsEventTestSample >();
        sample.flag = true;
        sample.smallSigned = -5;
        sample.mediumSigned = -300;
        sample.count = 42u;
        sample.bigCount = 5000000000u;
        sample.ratio = 1.5f;
        sample.label = "stone \"block\"";
        // The golden has no "missing" key, so a null text member is left out of the object.
        sample.missing = nullptr;
        sample.mood = TestMood_Angry;
        // Bytes 1 to 16 in memory order. The golden expects the first three groups byte-reversed
        // (04030201, 0605, 0807) and the last two as stored.
        uint8_t guidBytes[ sizeof( Guid ) ];
        for( uint8_t i = 0; i < 16u; ++i )
        {
            guidBytes[ i ] = uint8_t( i + 1u );
        }
        memcpy( &sample.guid, guidBytes, sizeof( sample.guid ) );
        std::strcpy( sample.tag, "abc" );
        // The nested point does not appear anywhere in the golden text.
        sample.point = TestPoint{ 1.0f, 2.0f };
        pBackend->queueEvent( &sample, pFull );

        // The golden writes a "levelUpName" of "default" before the event's own characterLevel and
        // leaves the context's characterLevel out of this event.
        MetricsEventLevelUp levelUp = makeMetricsEvent< MetricsEventLevelUp >();
        levelUp.characterLevel = 7u;
        pBackend->queueEvent( &levelUp, pFull );

        // The event's own island IDs take the place of the context's: the golden carries 9, 8, 7
        // and not the context's 1, 2, 3.
        MetricsEventTestIsland island = makeMetricsEvent< MetricsEventTestIsland >();
        island.planetId = 9u;
        island.clusterId = 8u;
        island.islandId = 7u;
        pBackend->queueEvent( &island, pCreative );

        // Written as a reward object. Items become entries without itemId, and the second item's
        // null itemType is left out. goldAmount becomes a single virtual currency entry.
        MetricsEventItemCollected collected = makeMetricsEvent< MetricsEventItemCollected >();
        collected.rewardName = ItemCollectedRewardName_Quest;
        collected.items[ 0 ] = ItemCollectedItemEntry{ 11u, "Sword", "Weapon", 1u };
        collected.items[ 1 ] = ItemCollectedItemEntry{ 12u, "Apple", nullptr, 3u };
        collected.itemsCount = 2u;
        collected.goldAmount = 25u;
        pBackend->queueEvent( &collected, pCreative );

        // The golden cuts its name to 31 characters ("testDerivedLevelWithAVeryLongNa") and writes
        // its own member before the base type's.
        MetricsEventTestDerivedLevelWithAVeryLongName derived =
            makeMetricsEvent< MetricsEventTestDerivedLevelWithAVeryLongName >();
        derived.baseValue = 1u;
        derived.ownValue = 2u;
        pBackend->queueEvent( &derived, pBare );

        // Five events are far below the 48 of FlushEventCount, so only this request makes the
        // batch go without advancing the clock.
        pBackend->requestFlush();
        waitForBatches( 1u );

        // All five events expect the same timestamp, because the manual clock is not moved while
        // they are queued.
        const std::string time = "\"eventTimestamp\":\"2023-11-14 22:13:20\"";
        const std::string full = "\"userID\":\"11111111-1111-1111-1111-111111111111\",\"sessionID\":"
                                 "\"22222222-2222-2222-2222-222222222222\"," +
                                 time +
                                 ",\"eventParams\":{\"platform\":\"PC_CLIENT\",\"gameVersion\":\"1.2.3\","
                                 "\"characterID\":\"33333333-3333-3333-3333-333333333333\",\"characterClass\":3735928559,";
        const std::string fullTail = "\"gameID\":\"44444444-4444-4444-4444-444444444444\",\"universeGuid\":"
                                     "\"55555555-5555-5555-5555-555555555555\",\"gameplayMode\":\"Adventure\","
                                     "\"universeSize\":\"Large\",\"planetId\":1,\"clusterId\":2,\"islandId\":3,";
        const std::string creative = "\"userID\":\"aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa\",\"sessionID\":"
                                     "\"22222222-2222-2222-2222-222222222222\"," +
                                     time +
                                     ",\"eventParams\":{\"platform\":\"PC_CLIENT\",\"gameVersion\":\"1.2.3\","
                                     "\"gameplayMode\":\"Creative\",";
        // In each object, eventName comes first, then the context's user, session and timestamp.
        // "eventParams" follows with platform and gameVersion, the context's optional parts and
        // then the event's members. The comparison checks this order exactly.
        const std::string golden =
            "{\"eventList\":["
            "{\"eventName\":\"testSample\"," + full + "\"characterLevel\":3," + fullTail +
            "\"flag\":true,\"smallSigned\":-5,\"mediumSigned\":-300,\"count\":42,\"bigCount\":5000000000,"
            "\"ratio\":1.500000,\"label\":\"stone \\\"block\\\"\",\"mood\":\"Angry\","
            "\"guid\":\"04030201-0605-0807-090a-0b0c0d0e0f10\",\"tag\":\"abc\"}},"
            "{\"eventName\":\"levelUp\"," + full + fullTail + "\"levelUpName\":\"default\",\"characterLevel\":7}},"
            "{\"eventName\":\"testIsland\"," + creative + "\"planetId\":9,\"clusterId\":8,\"islandId\":7}},"
            "{\"eventName\":\"itemCollected\"," + creative +
            "\"planetId\":1,\"clusterId\":2,\"islandId\":3,\"reward\":{\"rewardName\":\"Quest\",\"rewardProducts\":{"
            "\"items\":[{\"item\":{\"itemAmount\":1,\"itemName\":\"Sword\",\"itemType\":\"Weapon\"}},"
            "{\"item\":{\"itemAmount\":3,\"itemName\":\"Apple\"}}],"
            "\"virtualCurrencies\":[{\"virtualCurrency\":{\"virtualCurrencyAmount\":25,\"virtualCurrencyName\":"
            "\"Gold\",\"virtualCurrencyType\":\"GRIND\"}}]}}}},"
            "{\"eventName\":\"testDerivedLevelWithAVeryLongNa\",\"userID\":\"cccccccc-cccc-cccc-cccc-cccccccccccc\","
            "\"sessionID\":\"22222222-2222-2222-2222-222222222222\"," + time +
            ",\"eventParams\":{\"platform\":\"PC_CLIENT\",\"gameVersion\":\"1.2.3\",\"ownValue\":2,\"baseValue\":1}}"
            "]}";
        // All five events travel in a single POST.
        ASSERT_EQ( pServer->getRequestCount(), 1u );
        const HttpTestRequest request = pServer->getRequests()[ 0 ];
        EXPECT_EQ( request.body, golden );
        EXPECT_EQ( request.method, "POST" );
        EXPECT_EQ( request.getHeader( "content-type" ), "application/json" );

        // The signature, computed by an independent program from the same seed and table.
        const std::string prefix = "/collect/api/test-environment/bulk/hash/";
        ASSERT_EQ( request.path.rfind( prefix, 0 ), 0u ) << request.path;
        // The table and the seed go to the script as lower-case hex text: 64 digits for the 32
        // table bytes and 16 for the 64-bit seed.
        char table[ 65 ] = {};
        for( uint64_t i = 0; i < AnalyticsBackend::SignatureLength; ++i )
        {
            std::snprintf( table + 2u * i, 3u, "%02x", AnalyticsBackend::SignatureTable[ i ] );
        }
        char seed[ 17 ] = {};
        std::snprintf( seed, sizeof( seed ), "%016llx", static_cast< unsigned long long >( AnalyticsBackend::SignatureSeed ) );
        const std::string file = writeTemporaryFile( request.body );
        // The part of the path after the prefix is the body's signature. It must equal the
        // script's output for the same body bytes.
        EXPECT_EQ( request.path.substr( prefix.size() ),
                   runPython( std::string( "signature.py " ) + seed + " " + table + " " + file ) );
        ::unlink( file.c_str() );

        // Every event reference went back: only the test's own references remain.
        releaseContexts();
        EXPECT_EQ( pBackend->liveContextCount, 0u );
    }

    // Exercises both time triggers of the upload thread's check: the event count threshold, and
    // the 150-second interval for a smaller buffer.
    TEST_F( AnalyticsBackendTest, FortyEightEventsGoAtTheNextCheckAndFewerWaitOneHundredFiftySeconds )
    {
        start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
        MetricsContext* pContext = makeContext( UserA );
        for( int i = 0; i < 48; ++i )
        {
            const MetricsEventTestIsland event = makeIslandEvent( uint8_t( i ) );
            pBackend->queueEvent( &event, pContext );
        }
        // Ends the current idle wait, and the check that follows finds 48 events, exactly
        // FlushEventCount, so the batch is uploaded.
        clock.advance( AnalyticsBackend::IdleWaitNs );
        waitForBatches( 1u );
        EXPECT_EQ( countEvents( getBatch( 0 ) ), "48" );

        // 47 events: the buffer stopped being empty at the check after the first one was queued.
        const uint64_t idleWaits = waitForIdleWait( 1u );
        for( int i = 0; i < 47; ++i )
        {
            const MetricsEventTestIsland event = makeIslandEvent( uint8_t( i ) );
            pBackend->queueEvent( &event, pContext );
        }
        // 149,999,000,000 ns is one millisecond short of 150 s, and the check that this advance
        // allows must not upload yet.
        clock.advance( 149999000000u );
        waitForIdleWait( idleWaits + 1u );
        EXPECT_EQ( pServer->getRequestCount(), 1u );
        // The next check (an idle wait later) finds the 150 s passed.
        clock.advance( AnalyticsBackend::IdleWaitNs );
        waitForBatches( 2u );
        EXPECT_EQ( countEvents( getBatch( 1 ) ), "47" );
    }

    TEST_F( AnalyticsBackendTest, TheSixtyFifthEventIsDroppedAndForcesTheUpload )
    {
        start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
        MetricsContext* pContext = makeContext( UserA );
        // The first 64 events fill the 64 slots of SlotCount, with planetId 0 to 63. The 65th
        // finds no slot, is dropped and requests the flush itself, so neither a clock advance nor
        // requestFlush is needed.
        for( int i = 0; i < 65; ++i )
        {
            const MetricsEventTestIsland event = makeIslandEvent( uint8_t( i ) );
            pBackend->queueEvent( &event, pContext );
        }
        waitForBatches( 1u );
        EXPECT_EQ( countEvents( getBatch( 0 ) ), "64" );
        EXPECT_NE( getBatch( 0 ).find( "\"planetId\":63" ), std::string::npos );
        EXPECT_EQ( getBatch( 0 ).find( "\"planetId\":64" ), std::string::npos );
    }

    // These copies run out of arena before slots. A sixth copy would bring the total to 6 × 204 =
    // 1,224 of 1,024 bytes, so it is dropped and forces the upload.
    TEST_F( AnalyticsBackendTest, AnEventBeyondTheArenaIsDroppedAndForcesTheUpload )
    {
        start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
        MetricsContext* pContext = makeContext( UserA );
        MetricsEventTestBulky bulky = makeMetricsEvent< MetricsEventTestBulky >();
        std::strcpy( bulky.payload, "heavy" );
        for( int i = 0; i < 6; ++i )  // 5 x 204 bytes fit the 1,024-byte arena
        {
            pBackend->queueEvent( &bulky, pContext );
        }
        waitForBatches( 1u );
        EXPECT_EQ( countEvents( getBatch( 0 ) ), "5" );
    }

    TEST_F( AnalyticsBackendTest, ABatchBeyondTheBodyBufferEndsWithTheLastEventThatFitAndStaysValid )
    {
        start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
        MetricsContext* pContext = makeContext( UserA );
        // Each event writes a 600-character text, so 64 of them need more than 38,400 bytes, well
        // beyond the 22,000-byte body buffer. The batch must stop at an event boundary and still
        // close as valid JSON.
        const std::string text( 600u, 'q' );
        MetricsEventTestText event = makeMetricsEvent< MetricsEventTestText >();
        event.text = text.c_str();
        for( int i = 0; i < 64; ++i )
        {
            pBackend->queueEvent( &event, pContext );
        }
        pBackend->requestFlush();
        waitForBatches( 1u );
        const std::string body = getBatch( 0 );
        EXPECT_LE( body.size(), AnalyticsBackend::BodyBufferSize );
        const std::string count = countEvents( body );  // parses only when the body is complete JSON
        ASSERT_FALSE( count.empty() );
        const size_t events = std::stoul( count );
        EXPECT_LT( events, 64u );
        // One more event (its comma and object) would not have fit before the closing brackets.
        const size_t eventSize = ( body.size() - 16u ) / events;
        EXPECT_GT( body.size() + eventSize, AnalyticsBackend::BodyBufferSize );
        // Events that did not fit the body still gave their context references back.
        releaseContexts();
        EXPECT_EQ( pBackend->liveContextCount, 0u );
    }

    TEST_F( AnalyticsBackendTest, ThreeTimeOutsSendTheBackendOffline )
    {
        HttpClientSettings settings;
        // Each held request ends at the client's 300 ms transfer timeout, which counts as a failed
        // attempt.
        settings.transferTimeoutMs = 300u;
        start(
            []( const HttpTestRequest& ) {
                HttpTestResponse response = answerCollector( 200 );
                // The collector keeps every request open and never answers it.
                response.hold = true;
                return response;
            },
            settings );
        TraceRecorder traces;
        MetricsContext* pContext = makeContext( UserA );
        const MetricsEventTestIsland event = makeIslandEvent( 1u );
        pBackend->queueEvent( &event, pContext );
        pBackend->requestFlush();
        ASSERT_TRUE( pumpUntil( [ & ] { return !pBackend->isFlushPending(); } ) );
        // A slow machine may time an attempt out before the collector has read it.
        EXPECT_LE( pServer->getRequestCount(), 3u );
        EXPECT_EQ( traces.count( "[analytics] upload failed, attempt 1\n" ), 1u );
        EXPECT_EQ( traces.count( "[analytics] upload failed, attempt 2\n" ), 1u );
        EXPECT_EQ( traces.count( "[analytics] upload failed, attempt 3\n" ), 1u );
        // One retry delay follows each of the three failed attempts, the last one included, before
        // the backend goes offline.
        EXPECT_EQ( clock.getRetryWaits(), std::vector< uint64_t >( 3u, AnalyticsBackend::RetryDelayNs ) );
        EXPECT_EQ( pBackend->offline, 1u );

        // Offline: events are dropped without a reference, and a flush request does not hold the stop step.
        pBackend->queueEvent( &event, pContext );
        EXPECT_EQ( pContext->referenceCount.load(), 1u );
        pBackend->requestFlush();
        EXPECT_FALSE( pBackend->isFlushPending() );
        // Ends the collector's held requests before the stop step runs.
        pServer->releaseHeld();
        AnalyticsStopStep step;
        // Returns true on its first run: with the backend offline, a flush request leaves nothing
        // pending, so the step shuts the backend down and destroys the client at once.
        EXPECT_TRUE( step.run( pBackend.get(), &pClient, &allocator ) );
        EXPECT_EQ( pClient, nullptr );
    }

    TEST_F( AnalyticsBackendTest, ARequestThatCannotStartIsAFailedAttempt )
    {
        start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
        TraceRecorder traces;
        MetricsContext* pContext = makeContext( UserA );
        const MetricsEventTestIsland event = makeIslandEvent( 1u );
        pBackend->queueEvent( &event, pContext );
        allocator.refuse = true;  // the client cannot copy the body: no request starts
        pBackend->requestFlush();
        ASSERT_TRUE( pumpUntil( [ & ] { return !pBackend->isFlushPending(); } ) );
        allocator.refuse = false;
        EXPECT_EQ( traces.count( "[analytics] upload failed, attempt 3\n" ), 1u );
        EXPECT_EQ( pBackend->offline, 1u );
        // All three attempts failed without a request reaching the collector. An upload that
        // cannot start counts toward going offline just as a timeout does.
        EXPECT_EQ( pServer->getRequestCount(), 0u );
    }

    TEST_F( AnalyticsBackendTest, ACollectorThatRefusesABatchLosesOnlyThatBatch )
    {
        // Answers 500, then 400, then 200. The counter is static, so it persists across calls of
        // the lambda.
        start( []( const HttpTestRequest& ) {
            static std::atomic< int > s_answers{ 0 };
            const int answer = s_answers.fetch_add( 1 );
            return answerCollector( answer == 0 ? 500 : answer == 1 ? 400 : 200 );
        } );
        MetricsContext* pContext = makeContext( UserA );
        for( uint8_t batch = 0; batch < 3u; ++batch )
        {
            const MetricsEventTestIsland event = makeIslandEvent( batch );
            pBackend->queueEvent( &event, pContext );
            pBackend->requestFlush();
            waitForBatches( batch + 1u );
        }
        // Three requests for three batches means a refused batch is not retried. Each request
        // carried its own batch's planetId.
        ASSERT_EQ( pServer->getRequestCount(), 3u );
        for( uint8_t batch = 0; batch < 3u; ++batch )
        {
            EXPECT_NE( getBatch( batch ).find( "\"planetId\":" + std::to_string( batch ) ), std::string::npos );
        }
        // Error statuses from a collector that does answer do not send the backend offline.
        EXPECT_EQ( pBackend->offline, 0u );
    }

    TEST_F( AnalyticsBackendTest, TheStopStepWaitsForTheLastUpload )
    {
        start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
        MetricsContext* pContext = makeContext( UserA );
        for( uint8_t i = 0; i < 3u; ++i )
        {
            const MetricsEventTestIsland event = makeIslandEvent( i );
            pBackend->queueEvent( &event, pContext );
        }
        AnalyticsStopStep step;
        // The first run requests the last upload and cannot finish while that upload is pending.
        EXPECT_FALSE( step.run( pBackend.get(), &pClient, &allocator ) );
        // Later runs drive the HTTP client until the batch is answered. They then shut the backend
        // down (state back to 0) and destroy the client.
        ASSERT_TRUE( pumpUntil( [ & ] { return step.run( pBackend.get(), &pClient, &allocator ); } ) );
        EXPECT_EQ( pClient, nullptr );
        EXPECT_EQ( pBackend->state, 0u );
        ASSERT_EQ( pServer->getRequestCount(), 1u );
        // The three events queued before the stop step all arrive in that single batch.
        EXPECT_EQ( countEvents( getBatch( 0 ) ), "3" );
    }

    TEST_F( AnalyticsBackendTest, EventsQueuedBeforeACloneKeepTheOldIdentity )
    {
        start( []( const HttpTestRequest& ) { return answerCollector( 200 ); } );
        // Made with createContext, so only the test's release and the backend's event references
        // decide when this context dies.
        MetricsContext* pContext = pBackend->createContext();
        copyTestText( pContext->userID, UserA );
        pContext->hasCharacter = 1u;
        pContext->characterLevel = 5u;
        const MetricsEventTestIsland event = makeIslandEvent( 1u );
        pBackend->queueEvent( &event, pContext );
        MetricsContext* pOld = pContext;
        // After the clone releases the test's reference, the first event's reference keeps the old
        // context alive.
        pBackend->cloneContext( &pContext );
        EXPECT_NE( pContext, pOld );
        EXPECT_STREQ( pContext->userID, UserA );
        EXPECT_EQ( pContext->referenceCount.load(), 1u );
        // Changed on the copy only, so the event queued before the clone still reports level 5.
        pContext->characterLevel = 6u;
        pBackend->queueEvent( &event, pContext );
        pBackend->requestFlush();
        waitForBatches( 1u );
        const std::string body = getBatch( 0 );
        // Both levels appear, the old one first, in the order the events were queued.
        const size_t first = body.find( "\"characterLevel\":5" );
        const size_t second = body.find( "\"characterLevel\":6" );
        EXPECT_NE( first, std::string::npos );
        EXPECT_NE( second, std::string::npos );
        EXPECT_LT( first, second );
        // The old context died with its last event.
        EXPECT_EQ( pBackend->liveContextCount, 1u );
        pBackend->releaseContext( pContext );
        EXPECT_EQ( pBackend->liveContextCount, 0u );
    }

    TEST_F( AnalyticsBackendTest, WithoutAnHttpClientTheBackendIsDisabled )
    {
        // The last argument starts the backend without an HTTP client.
        start( []( const HttpTestRequest& ) { return answerCollector( 200 ); }, HttpClientSettings{}, false );
        EXPECT_EQ( pBackend->disabled, 1u );
        // Its thread has nothing to poll for: it sleeps until the stop rather than every 200 ms.
        EXPECT_EQ( clock.getIdleWaitDurations(), std::vector< uint64_t >{ AnalyticsBackend::DisabledWaitNs } );
        MetricsContext* pContext = makeContext( UserA );
        const MetricsEventTestIsland event = makeIslandEvent( 1u );
        pBackend->queueEvent( &event, pContext );
        // The event is dropped without taking a reference, so the count stays at the test's own
        // one.
        EXPECT_EQ( pContext->referenceCount.load(), 1u );
        pBackend->requestFlush();
        // A disabled backend never has a flush pending, so the stop step can finish on its first
        // run.
        EXPECT_FALSE( pBackend->isFlushPending() );
        AnalyticsStopStep step;
        EXPECT_TRUE( step.run( pBackend.get(), &pClient, &allocator ) );
        EXPECT_EQ( pServer->getRequestCount(), 0u );
        // Without a client, postAndWait returns ErrorId_NoConnection instead of posting.
        EXPECT_EQ( pBackend->postAndWait( "x", 1u, nullptr ).error, ErrorId_NoConnection );
    }

    TEST( AnalyticsBackendSettings, AnEmptyOrOverlongCollectorUrlLeavesTheBackendOff )
    {
        RecordingAllocator allocator;
        HttpClient* pClient = HttpClient::create( &allocator ).value;
        ManualAnalyticsClock clock;
        // 8 + 80 = 88 characters. Adding "/collect/api/key/bulk/hash/" (27 characters) gives 115,
        // more than the 95 of MaximumCollectUrlLength (128 - 1 - 32).
        const std::string overlong = "https://" + std::string( 80u, 'h' );
        struct Case
        {
            const char* pUrl;
            uint8_t disabled;
            const char* pCollectUrl;
        };
        // The valid URL gives a 49-character collect URL, within the 95 allowed. Every disabled
        // case leaves collectUrl empty.
        const Case cases[] = {
            { "", 1u, "" },
            { nullptr, 1u, "" },
            { overlong.c_str(), 1u, "" },
            { "https://collector.test", 0u, "https://collector.test/collect/api/key/bulk/hash/" },
        };
        for( const Case& entry : cases )
        {
            TraceRecorder traces;
            AnalyticsSettings settings;
            settings.pCollectorUrl = entry.pUrl;
            settings.pEnvironmentKey = "key";
            settings.pClock = &clock;
            auto pBackend = std::make_unique< AnalyticsBackend >();
            pBackend->init( &allocator, pClient, settings );
            EXPECT_EQ( pBackend->disabled, entry.disabled );
            EXPECT_STREQ( pBackend->collectUrl, entry.pCollectUrl );
            // Only the overlong URL is traced; an empty or null URL disables the backend without a
            // trace.
            EXPECT_EQ( traces.all().size(), entry.pUrl == overlong.c_str() ? 1u : 0u );
            // Each backend is shut down before the next iteration builds a new one on the same
            // client and clock.
            pBackend->shutdown( &allocator );
        }
        // The client outlives every backend built on it and is destroyed by the test itself.
        EXPECT_TRUE( HttpClient::destroy( &allocator, pClient ) );
    }
}
