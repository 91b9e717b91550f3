/*
 * Tests the entity template registry over a fake resource system that hands out owned templates
 * under resource ids 0x1000 and up. The fixture registers the templates so that their records must
 * be sorted. The tests then drive loadTemplateResources with elapsed nanoseconds to check how
 * loads are queued, requested, polled and given up on. They also check that references and pins
 * keep a resource loaded, and that a released one is freed only after a delay, when the release
 * policy allows it and the fake accepts the release. Redirects, pin removal, destroy retries and a
 * single resource load step are covered as well.
 */
#include "entity/sources/global/entity_template_registry.h"

#include "entity_testsupport/sources/global/entity_test_world.h"

#include <gtest/gtest.h>

namespace quor
{
    using namespace test;

    namespace
    {
        // count templates with CRCs given in descending order (so that the records must be sorted).
        struct RegistryFixture
        {
            // The registry takes its tables from this allocator, and the fake resources from
            // resources; policy decides whether a due release may go ahead.
            RecordingAllocator allocator;
            FakeTemplateResources resources;
            ReleasePolicy policy;
            std::vector< std::unique_ptr< OwnedTemplate > > templates;
            std::vector< TemplateResourceLink > links;
            EntityTemplateRegistryData data{};
            EntityTemplateRegistry registry{};

            // pinAll pins every template at creation, which queues a load for each.
            // pollsBeforeDone is how many polls the fake answers as not done; a load completes on
            // the poll after that.
            RegistryFixture( uint32_t count, bool pinAll, uint32_t pollsBeforeDone = 0u )
            {
                resources.pollsBeforeDone = pollsBeforeDone;
                for( uint32_t index = 0u; index < count; ++index )
                {
                    TemplateSpec spec;
                    // CRCs fall by 0x01010101 per index, from 0xf0000000, so crc(1) is 0xeefefeff
                    // and a higher index always has a lower CRC.
                    spec.templateCrc = 0xf0000000u - index * 0x01010101u;
                    spec.name = "T" + std::to_string( index );
                    templates.push_back( std::make_unique< OwnedTemplate >( spec ) );
                    links.push_back( { spec.templateCrc, { 0x1000u + index, EntityTemplateServerResourceType } } );
                    resources.add( 0x1000u + index, &templates.back()->entityTemplate );
                }
                data.entityTemplates = { links.data(), uint32_t( links.size() ) };
                EXPECT_TRUE( registry.create( &allocator, { &data, &policy, pinAll }, &resources ) );
            }
            // Destroy fails while a release is refused, so each retry first clears refuseReleases.
            // At the end no resource data may still be live.
            ~RegistryFixture()
            {
                for( uint32_t attempt = 0u; attempt < 100u && !registry.destroy(); ++attempt )
                {
                    resources.refuseReleases = 0u;
                }
                EXPECT_EQ( resources.liveData, 0 );
            }

            uint32_t crc( uint32_t index ) const { return links[ index ].templateCRC; }
        };
    }

    TEST( EntityTemplateRegistry, PinnedTemplatesLoadAndStay )
    {
        RegistryFixture fixture( 40u, true, 2u );
        // Pinning queues all 40 loads at once.
        EXPECT_EQ( fixture.registry.loadQueue.count, 40u );
        for( uint32_t index = 1u; index < 40u; ++index )
        {
            // The records are sorted by ascending CRC even though the links were given in
            // descending order.
            EXPECT_LT( fixture.registry.pRecords[ index - 1u ].templateCrc, fixture.registry.pRecords[ index ].templateCrc );
        }
        EXPECT_EQ( fixture.registry.getTemplateData( fixture.crc( 3u ) ), nullptr );
        // With pollsBeforeDone 2 each load completes on its third poll; 40 records fit in one
        // update's poll budget, so three updates finish them all.
        for( uint32_t update = 0u; update < 3u; ++update )
        {
            fixture.registry.loadTemplateResources( 16000000u );
        }
        EXPECT_EQ( fixture.registry.loadQueue.count, 0u );
        for( uint32_t index = 0u; index < 40u; ++index )
        {
            ASSERT_EQ( fixture.registry.getTemplateData( fixture.crc( index ) ), &fixture.templates[ index ]->entityTemplate );
            // The only reference on each record is its pin.
            EXPECT_EQ( fixture.registry.findTemplate( fixture.crc( index ), true )->referenceCount, 1u );
        }
        EXPECT_STREQ( fixture.registry.getTemplateName( fixture.crc( 5u ) ), "T5" );
        // An unknown CRC gets this fixed name, newline included.
        EXPECT_STREQ( fixture.registry.getTemplateName( 0x12345u ), "Invalid template CRC.\n" );
        EXPECT_EQ( fixture.registry.getTemplateDataByIndex( 40u ), nullptr );
        // Pinned, with a policy that agrees: a long time later they are still there.
        for( uint32_t update = 0u; update < 100u; ++update )
        {
            // Even after 100 seconds of updates the pinned templates are never released.
            fixture.registry.loadTemplateResources( 1000000000u );
        }
        EXPECT_EQ( fixture.resources.releaseCount, 0u );
    }

    TEST( EntityTemplateRegistry, AtMost50StillLoadingPollsPerUpdate )
    {
        // 120 pinned loads that never finish within this test.
        RegistryFixture fixture( 120u, true, 1000u );
        fixture.registry.loadTemplateResources( 0u );
        // Each of the first 50 records was asked for and polled once; the rest wait.
        EXPECT_EQ( fixture.resources.requestCount, 50u );
        EXPECT_EQ( fixture.resources.pollCount, 50u );
        // Drops the fake's outstanding loads and makes later polls complete at once, before the
        // fixture is torn down.
        fixture.resources.loads.clear();
        fixture.resources.pollsBeforeDone = 0u;
    }

    TEST( EntityTemplateRegistry, ARefusedRequestIsRetriedAFailedLoadIsGivenUpOnceAndNamed )
    {
        RegistryFixture fixture( 2u, true );
        // With requests refused, each load cannot start: it traces the error and stays queued for
        // the next update, and does not count as failed.
        fixture.resources.refuseRequests = ErrorId_OutOfMemory;
        std::string output = captureOutput( [ & ] { fixture.registry.loadTemplateResources( 0u ); } );
        EXPECT_NE( output.find( "Could not start load resource 0x00001000! error='out of memory'\n" ), std::string::npos )
            << output;
        EXPECT_EQ( fixture.registry.loadQueue.count, 2u );
        EXPECT_EQ( fixture.registry.findFailedLoad(), nullptr );

        // A load that fails leaves the queue, so that nobody waits for it, and is traced once with its template.
        fixture.resources.refuseRequests = ErrorId_Ok;
        fixture.resources.failWith = ErrorId_CorruptData;
        output = captureOutput( [ & ] { fixture.registry.loadTemplateResources( 0u ); } );
        // Both loads fail on their first poll. Each is traced with its resource, and once more
        // with the template it belongs to.
        EXPECT_NE( output.find( "Could not load resource 0x00001001 ! error='corrupt data'\n" ), std::string::npos )
            << output;
        EXPECT_NE( output.find( "[entitysystem] Entity template 0xeefefeff could not be loaded from resource "
                                "00001001:ETSR\n" ),
                   std::string::npos )
            << output;
        EXPECT_EQ( fixture.registry.loadQueue.count, 0u );
        const EntityTemplateRecord* pFailed = fixture.registry.findFailedLoad();
        ASSERT_NE( pFailed, nullptr );
        // crc(1) is lower than crc(0), and the records are sorted by CRC, so it is the first
        // failed load found.
        EXPECT_EQ( pFailed->templateCrc, fixture.crc( 1u ) );  // the lowest CRC of the two that failed
        fixture.resources.failWith = ErrorId_Ok;
        // A failed load is not retried, so a later update does nothing and the template stays
        // without data.
        EXPECT_EQ( captureOutput( [ & ] { fixture.registry.loadTemplateResources( 0u ); } ), "" );
        EXPECT_EQ( fixture.registry.getTemplateData( fixture.crc( 1u ) ), nullptr );

        // Released and referenced again, each is tried again.
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            // State 1 releases each template's reference, which clears its failed state; state 0
            // then references it again and queues a new load.
            fixture.registry.setTemplateState( fixture.crc( index ), 1u );
        }
        EXPECT_EQ( fixture.registry.findFailedLoad(), nullptr );
        for( uint32_t index = 0u; index < 2u; ++index )
        {
            fixture.registry.setTemplateState( fixture.crc( index ), 0u );
        }
        EXPECT_EQ( fixture.registry.loadQueue.count, 2u );
        fixture.registry.loadTemplateResources( 0u );
        EXPECT_EQ( fixture.registry.loadQueue.count, 0u );
        EXPECT_EQ( fixture.registry.findFailedLoad(), nullptr );
        EXPECT_NE( fixture.registry.getTemplateData( fixture.crc( 0u ) ), nullptr );
        EXPECT_NE( fixture.registry.getTemplateData( fixture.crc( 1u ) ), nullptr );
    }

    TEST( EntityTemplateRegistry, ReferencesQueueLoadsAndReleasesAfterTheDelay )
    {
        RegistryFixture fixture( 3u, false );
        const uint32_t crc = fixture.crc( 0u );
        EXPECT_EQ( fixture.registry.loadQueue.count, 0u );
        // Two references on a record queue a single load.
        fixture.registry.addReference( crc );
        fixture.registry.addReference( crc );
        EXPECT_EQ( fixture.registry.loadQueue.count, 1u );
        fixture.registry.loadTemplateResources( 0u );
        ASSERT_NE( fixture.registry.getTemplateData( crc ), nullptr );

        fixture.registry.releaseReference( crc );
        EXPECT_EQ( fixture.registry.releaseQueue.count, 0u );
        // Only when the count drops to zero does the record enter the release queue.
        fixture.registry.releaseReference( crc );
        EXPECT_EQ( fixture.registry.releaseQueue.count, 1u );
        // A release without a reference changes nothing.
        fixture.registry.releaseReference( crc );
        EXPECT_EQ( fixture.registry.findTemplate( crc, true )->referenceCount, 0u );

        // 0 ns counts 1 ms, 2 s counts 250 ms: 39 x 250 + 249 x 1 ms is still below 10,000 ms.
        for( uint32_t update = 0u; update < 39u; ++update )
        {
            fixture.registry.loadTemplateResources( 2000000000u );
        }
        for( uint32_t update = 0u; update < 249u; ++update )
        {
            fixture.registry.loadTemplateResources( 0u );
        }
        EXPECT_NE( fixture.registry.getTemplateData( crc ), nullptr );
        // The policy says no: it stays.
        fixture.policy.allow = false;
        fixture.registry.loadTemplateResources( 0u );
        EXPECT_NE( fixture.registry.getTemplateData( crc ), nullptr );
        EXPECT_EQ( fixture.registry.findTemplate( crc, true )->releaseTimer, 10000u );

        // A new reference takes it out of the release queue without loading it again.
        fixture.registry.addReference( crc );
        EXPECT_EQ( fixture.registry.releaseQueue.count, 0u );
        EXPECT_EQ( fixture.registry.loadQueue.count, 0u );
        fixture.registry.releaseReference( crc );
        fixture.policy.allow = true;
        // The fake refuses one release, so the release that falls due is tried once more on the
        // next update.
        fixture.resources.refuseReleases = 1u;  // a full command queue: tried again on the next update
        // 40 updates reach the delay; the refused release is tried again on the 41st.
        for( uint32_t update = 0u; update < 40u; ++update )
        {
            fixture.registry.loadTemplateResources( 250000000u );
        }
        EXPECT_NE( fixture.registry.getTemplateData( crc ), nullptr );
        fixture.registry.loadTemplateResources( 250000000u );
        EXPECT_EQ( fixture.registry.getTemplateData( crc ), nullptr );
        EXPECT_EQ( fixture.registry.releaseQueue.count, 0u );
        EXPECT_EQ( fixture.resources.releaseCount, 1u );
        // Over the whole test the resource was requested only once and released only once.
        EXPECT_EQ( fixture.resources.requestCount, 1u );
    }

    TEST( EntityTemplateRegistry, ALoadDroppedWhileRunningKeepsItsRequest )
    {
        // pollsBeforeDone 3: the load completes on its fourth poll.
        RegistryFixture fixture( 2u, false, 3u );
        const uint32_t crc = fixture.crc( 1u );
        fixture.registry.addReference( crc );
        fixture.registry.loadTemplateResources( 0u );
        EXPECT_EQ( fixture.resources.requestCount, 1u );
        // Dropping the last reference takes the record out of the load queue, but the running
        // request is kept so that it is not issued twice.
        fixture.registry.releaseReference( crc );
        EXPECT_EQ( fixture.registry.loadQueue.count, 0u );
        EXPECT_NE( fixture.registry.findTemplate( crc, true )->loadRequest, EntityTemplateRegistry::NoLoadRequest );
        fixture.registry.addReference( crc );
        EXPECT_EQ( fixture.registry.loadQueue.count, 1u );
        // The first update already made one poll, so these three further polls complete the load
        // without a new request.
        for( uint32_t update = 0u; update < 3u; ++update )
        {
            fixture.registry.loadTemplateResources( 0u );
        }
        EXPECT_NE( fixture.registry.getTemplateData( crc ), nullptr );
        EXPECT_EQ( fixture.resources.requestCount, 1u );
    }

    TEST( EntityTemplateRegistry, PinningRedirectsAndDestroy )
    {
        RegistryFixture fixture( 3u, false );
        const uint32_t a = fixture.crc( 0u );
        const uint32_t b = fixture.crc( 1u );
        const uint32_t c = fixture.crc( 2u );
        // Setting state 0 twice pins the record only once.
        fixture.registry.setTemplateState( a, 0u );
        fixture.registry.setTemplateState( a, 0u );
        EXPECT_EQ( fixture.registry.findTemplate( a, true )->referenceCount, 1u );
        fixture.registry.setTemplateState( 0x999u, 0u );  // no record: nothing

        EXPECT_TRUE( fixture.registry.setTemplateRedirect( b, c ) );
        // findTemplate with true follows the redirect from b to c; with false it returns b's own
        // record.
        EXPECT_EQ( fixture.registry.findTemplate( b, true ), fixture.registry.findTemplate( c, false ) );
        EXPECT_EQ( fixture.registry.findTemplate( b, false )->templateCrc, b );
        // A redirect from c back to b would form a loop, so it is refused and traced.
        const std::string output = captureOutput( [ & ] { EXPECT_FALSE( fixture.registry.setTemplateRedirect( c, b ) ); } );
        EXPECT_NE( output.find( "would form a loop" ), std::string::npos );
        fixture.registry.addReference( b );  // counts on c
        EXPECT_EQ( fixture.registry.findTemplate( c, false )->referenceCount, 1u );
        fixture.registry.loadTemplateResources( 0u );
        // b reads the data loaded for c, since references on b count on c.
        EXPECT_EQ( fixture.registry.getTemplateData( b ), &fixture.templates[ 2 ]->entityTemplate );

        // unpinAll drops the pin reference on every pinned record and marks it as unpinned.
        fixture.registry.unpinAll();
        EXPECT_EQ( fixture.registry.findTemplate( a, true )->referenceCount, 0u );
        EXPECT_EQ( fixture.registry.findTemplate( a, true )->unpinned, 1u );

        // Destroy does not finish while a resource cannot be released yet.
        fixture.resources.refuseReleases = 1u;
        // The first destroy meets the one refused release and reports that it is not done; the
        // second finishes and leaves no records.
        EXPECT_FALSE( fixture.registry.destroy() );
        EXPECT_TRUE( fixture.registry.destroy() );
        EXPECT_EQ( fixture.registry.recordCount, 0u );
    }

    TEST( EntityTemplateRegistry, IsOfTemplateWithAndWithoutHierarchy )
    {
        TemplateSpec spec;
        spec.templateCrc = 0x10u;
        spec.hierarchy = { 0x20u, 0x30u };
        OwnedTemplate owned( spec );
        // The template's own CRC matches without the hierarchy, but a CRC found only in the
        // hierarchy matches only when the hierarchy is searched.
        EXPECT_TRUE( EntityTemplate::isOfTemplate( &owned.entityTemplate, 0x10u, false ) );
        EXPECT_TRUE( EntityTemplate::isOfTemplate( &owned.entityTemplate, 0x30u, true ) );
        EXPECT_FALSE( EntityTemplate::isOfTemplate( &owned.entityTemplate, 0x30u, false ) );
        EXPECT_FALSE( EntityTemplate::isOfTemplate( &owned.entityTemplate, 0x40u, true ) );
    }

    TEST( EntityTemplateRegistry, SingleResourceLoadStep )
    {
        FakeTemplateResources resources;
        TemplateSpec spec;
        OwnedTemplate owned( spec );
        resources.add( 0x77u, &owned.entityTemplate );
        resources.pollsBeforeDone = 1u;
        uint64_t request = EntityTemplateRegistry::NoLoadRequest;
        const EntityTemplateResource* pData = nullptr;
        const ResourceReference reference{ 0x77u, EntityTemplateServerResourceType };
        // The first call starts the request and, with one poll answered as not done, returns
        // ErrorId_TimeOut while keeping the request handle.
        EXPECT_EQ( loadSingleTemplateResource( &pData, &request, reference, &resources ), ErrorId_TimeOut );
        EXPECT_NE( request, EntityTemplateRegistry::NoLoadRequest );
        // The second call completes the load, fills in the data pointer and resets the handle to
        // NoLoadRequest.
        EXPECT_EQ( loadSingleTemplateResource( &pData, &request, reference, &resources ), ErrorId_Ok );
        EXPECT_EQ( pData->pTemplate, &owned.entityTemplate );
        EXPECT_EQ( request, EntityTemplateRegistry::NoLoadRequest );
        // The loaded data is given back to the fake, so no resource data remains live.
        resources.releaseResource( pData );
    }
}
