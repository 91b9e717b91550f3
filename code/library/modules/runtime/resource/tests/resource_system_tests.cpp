/*
 * Drives the resource system end to end over packages that the test support writes. A request
 * makes a record for the resource and one for each dependency. Section files load through the
 * content system, and initialization data is fixed up and passed to the registered handler, then
 * freed. Requests and releases wait in a command ring that ResourceSystem::update drains. A
 * release that runs starts a cool-down during which new loads stay queued. The tests also cover
 * shared dependencies, refused keys and cycles, damaged data, the section memory budget,
 * registration rules, queries and what destroy releases.
 */
#include "resource_testsupport/sources/global/resource_test_support.h"

#include <cstring>

namespace quor
{
    namespace
    {
        using test::fourcc;
        using test::getRecord;
        using test::makeKey;

        // "a" (generic "TSTA") points at its resident section 1 and holds, at offset 16 of that section, the address
        // of its dependency "b" (generic "TSTB"), which points at its own section 1.
        const char* const TwoGenericResources = R"({ "resources": [
            { "name": "a", "type": "TSTA", "dependencies": [ { "name": "b", "type": "TSTB" } ],
              "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ],
                              "referenceFixups": [ [ 1, 0, 16 ] ] },
                            { "kind": 0, "text": "root of a..............." } ] },
            { "name": "b", "type": "TSTB",
              "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] },
                            { "kind": 0, "text": "root of b" } ] } ] })";

        // Counts its calls; post-initialization answers what the test sets.
        class CountingHandler : public ResourceTypeHandler
        {
          public:
            void destroy( uint32_t ) override {}
            ErrorId initialize( ResourceRuntimeData runtimeData, const ResourceInitializationData& initData,
                                uint32_t* pValue ) override
            {
                *pValue = 0u;
                ++initializeCount;
                lastInitSize = initData.size;
                memset( runtimeData.pData, 0x5A, runtimeData.size );
                return initializeResult;
            }
            void deinitialize( ResourceRuntimeData ) override { ++deinitializeCount; }
            ErrorId postInitialize( ResourceRuntimeData ) override
            {
                ++postInitializeCount;
                // An empty queue answers Ok, so a test that queues no results sees every
                // post-initialization succeed. Each queued answer is used once, front first.
                return postInitializeResults.empty() ? ErrorId_Ok : takeFirst();
            }

            // Precondition: the queue is not empty, which postInitialize checks before calling.
            ErrorId takeFirst()
            {
                const ErrorId result = postInitializeResults.front();
                postInitializeResults.erase( postInitializeResults.begin() );
                return result;
            }

            ErrorId initializeResult = ErrorId_Ok;
            // Consumed front first; for example, { Ok, Ok, TimeOut } makes the third call answer
            // TimeOut.
            std::vector< ErrorId > postInitializeResults;
            uint32_t initializeCount = 0u;
            uint32_t deinitializeCount = 0u;
            uint32_t postInitializeCount = 0u;
            // The byte size of the last initialization data seen; it is 0 when the resource has no
            // kind-3 first section.
            uint64_t lastInitSize = 0u;
        };

        class ResourceSystemTest : public test::ResourceSystemFixture
        {
          protected:
            void registerGenerics()
            {
                // The third argument is the content format that package entries must carry;
                // TracesNameTheResourceFromItsPackage registers 0x1234 to see a mismatch refused.
                ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, fourcc( "TSTA" ), 0u, 0u ) );
                ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, fourcc( "TSTB" ), 0u, 0u ) );
            }

            LoadedResource* findRecord( const char* pName, const char* pType )
            {
                // Answers the live record for the key, or null once that record is gone.
                return ResourceSystem::findRecord( pSystem, makeKey( pName, pType ) );
            }
        };
    }

    TEST_F( ResourceSystemTest, LoadsAResourceWithItsDependencyAndFixesUpPointersAndReferences )
    {
        registerGenerics();
        addPackage( TwoGenericResources );
        const Result< void* > loaded = load( "a", "TSTA" );
        ASSERT_EQ( ErrorId_Ok, loaded.error );

        // The generic runtime data is the address of the root in section 1; the reference fix-up put b's runtime
        // data address at offset 16 of it.
        const char* pRoot = *static_cast< const char* const* >( loaded.value );
        // The first 9 bytes are "root of a"; the rest of the section is long enough to hold the
        // 8-byte address at offset 16.
        EXPECT_EQ( std::string( "root of a" ), std::string( pRoot, 9u ) );
        void* pDependencyData;
        memcpy( &pDependencyData, pRoot + 16, 8u );
        LoadedResource* pB = findRecord( "b", "TSTB" );
        ASSERT_NE( nullptr, pB );
        // The address written is b's runtime data, not its root; one more dereference reaches
        // "root of b".
        EXPECT_EQ( pB->getRuntimeData(), pDependencyData );
        EXPECT_EQ( std::string( "root of b" ), std::string( *static_cast< const char* const* >( pDependencyData ), 9u ) );

        // One reference each: the caller's on a, a's on b. The initialization data is gone.
        EXPECT_EQ( 1u, getRecord( loaded.value )->referenceCount );
        EXPECT_EQ( 1u, pB->referenceCount );
        EXPECT_EQ( LoadedResourceState_Ready, pB->state );
        EXPECT_EQ( 0u, sectionAllocator.getLiveCount() );
        // The budgeted bytes return to zero once the initialization blocks are freed.
        EXPECT_EQ( 0u, pSystem->sectionMemory.budgetedBytesInUse );

        // Dropping the caller's reference releases a, and a's release drops the last reference on
        // b, so both records go.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
        EXPECT_EQ( nullptr, findRecord( "a", "TSTA" ) );
        EXPECT_EQ( nullptr, findRecord( "b", "TSTB" ) );
        EXPECT_EQ( 1u, pPackage->pSlot->referenceCount );  // only the binding
    }

    // A generic type's check sees the root and only the sections that stay; what it refuses is not loaded and its
    // runtime data keeps no address of it.
    TEST_F( ResourceSystemTest, AGenericTypesCheckSeesTheSectionsThatStayAndCanRefuse )
    {
        struct Seen
        {
            const void* pRoot = nullptr;
            ResourceSectionBlocks sections = {};
            ErrorId answer = ErrorId_Ok;
        };
        // The check is a capture-less lambda, so what it sees has to travel through a static; the
        // static is reset so a repeated run starts clean.
        static Seen s_seen;
        s_seen = Seen{};
        GenericResourceTypeHandler checked( nullptr, []( const void* pRoot, const ResourceSectionBlocks& sections ) {
            s_seen.pRoot = pRoot;
            s_seen.sections = sections;
            return s_seen.answer;
        } );
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerResourceType( pSystem, &checked, fourcc( "TSTB" ), 0u, 8u, 0u ) );
        addPackage( TwoGenericResources );

        const Result< void* > accepted = load( "b", "TSTB" );
        ASSERT_EQ( ErrorId_Ok, accepted.error );
        // The runtime data holds the root's address, the same pointer the check received.
        EXPECT_EQ( *static_cast< const void* const* >( accepted.value ), s_seen.pRoot );
        EXPECT_EQ( nullptr, s_seen.sections.pMemory[ 0 ] );  // the initialization section goes after the load
        EXPECT_EQ( s_seen.pRoot, s_seen.sections.pMemory[ 1 ] );
        EXPECT_EQ( 9u, s_seen.sections.size[ 1 ] );
        // The bytes from the root to the end of its section: all 9.
        EXPECT_EQ( 9u, getResourceSectionBytesLeft( s_seen.sections, s_seen.pRoot ) );
        // "root of b" fills its section: no terminating zero inside it.
        EXPECT_FALSE( isResourceTextInside( s_seen.sections, static_cast< const char* >( s_seen.pRoot ) ) );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, accepted.value ) );

        s_seen.answer = ErrorId_CorruptData;
        // With the check refusing, the same load now fails with the check's error.
        test::captureOutput( [ & ] { EXPECT_EQ( ErrorId_CorruptData, load( "b", "TSTB" ).error ); } );

        // Without sections to check against the handler refuses too, and leaves the runtime data empty.
        uint8_t runtime[ 8 ];
        memset( runtime, 0xAB, sizeof( runtime ) );
        const void* pRoot = runtime;
        uint32_t value = 0u;
        // initialize is called directly with no section blocks, so the root cannot be checked
        // against any section and is refused.
        EXPECT_EQ( ErrorId_CorruptData, checked.initialize( ResourceRuntimeData{ runtime, 8u },
                                                            ResourceInitializationData{ &pRoot, 8u, 0u }, &value ) );
        // The runtime bytes held 0xAB beforehand; both ends now read zero, so the failed
        // initialize cleared them.
        EXPECT_EQ( 0u, runtime[ 0 ] | runtime[ 7 ] );
        // checked lives on this test's stack, so its type is unregistered before checked goes out
        // of scope.
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::unregisterResourceType( pSystem, fourcc( "TSTB" ) ) );
    }

    TEST_F( ResourceSystemTest, SectionKindsDecideMemoryLoadingAndWhatStaysAfterInitialization )
    {
        CountingHandler handler;
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerResourceType( pSystem, &handler, fourcc( "KIND" ), 0u, 16u, 0u ) );
        addPackage( R"({ "resources": [ { "name": "k", "type": "KIND", "sections": [
            { "kind": 3, "text": "init!!", "initData": true }, { "kind": 0, "text": "resident" },
            { "kind": 2, "zeros": 32 }, { "kind": 1, "text": "none" }, { "kind": 0, "zeros": 0 } ] } ] })" );
        const Result< void* > loaded = load( "k", "KIND" );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        LoadedResource* pRecord = getRecord( loaded.value );
        // "init!!" is 6 bytes: the handler sees exactly the size of the kind-3 section.
        EXPECT_EQ( 6u, handler.lastInitSize );
        // 0x03 covers sections 0 and 1. The zero-filled kind 2, the kind-1 text and the empty
        // kind-0 section are not fetched.
        EXPECT_EQ( 0x03u, pRecord->loadMask );  // the kind-3 and kind-0 files
        EXPECT_EQ( 0x03u, pRecord->loadedMask );
        EXPECT_EQ( nullptr, pRecord->sectionMemory[ 0 ] );  // freed after initialization
        ASSERT_NE( nullptr, pRecord->sectionMemory[ 1 ] );
        EXPECT_EQ( "resident", std::string( static_cast< const char* >( pRecord->sectionMemory[ 1 ] ), 8u ) );
        EXPECT_NE( nullptr, pRecord->sectionMemory[ 2 ] );  // allocated, not fetched
        // Kind 1 gets no memory, even though its entry has text.
        EXPECT_EQ( nullptr, pRecord->sectionMemory[ 3 ] );
        // A zero-sized section gets no block.
        EXPECT_EQ( nullptr, pRecord->sectionMemory[ 4 ] );
        // No block of the section allocator stays live, although sections 1 and 2 still hold
        // memory.
        EXPECT_EQ( 0u, sectionAllocator.getLiveCount() );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
        // Releasing the only reference runs deinitialize once.
        EXPECT_EQ( 1u, handler.deinitializeCount );
    }

    TEST_F( ResourceSystemTest, RequestsSharingADependencyShareOneRecord )
    {
        registerGenerics();
        addPackage( R"({ "resources": [
            { "name": "a", "type": "TSTA", "dependencies": [ { "name": "b", "type": "TSTB" } ],
              "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "a" } ] },
            { "name": "c", "type": "TSTA", "dependencies": [ { "name": "b", "type": "TSTB" } ],
              "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "c" } ] },
            { "name": "b", "type": "TSTB",
              "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "b" } ] } ] })" );
        // Both requests start before either is waited on, so the second one finds b's record
        // already made.
        const Result< ResourceLoadRequest* > first = ResourceSystem::requestLoad( pSystem, makeKey( "a", "TSTA" ) );
        const Result< ResourceLoadRequest* > second = ResourceSystem::requestLoad( pSystem, makeKey( "c", "TSTA" ) );
        ASSERT_EQ( ErrorId_Ok, first.error );
        ASSERT_EQ( ErrorId_Ok, second.error );
        LoadedResource* pB = findRecord( "b", "TSTB" );
        ASSERT_NE( nullptr, pB );
        EXPECT_GE( pB->referenceCount, 2u );  // one per request, more while its sections load

        const Result< void* > a = ResourceSystem::waitForResource( pSystem, first.value, WaitForeverNs );
        const Result< void* > c = ResourceSystem::waitForResource( pSystem, second.value, WaitForeverNs );
        ASSERT_EQ( ErrorId_Ok, a.error );
        ASSERT_EQ( ErrorId_Ok, c.error );
        // Still the same record after both loads: b was created only once.
        EXPECT_EQ( pB, findRecord( "b", "TSTB" ) );
        EXPECT_EQ( 2u, pB->referenceCount );  // one per initialized dependent
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, a.value ) );
        // Releasing a drops a's reference on b; c's reference remains.
        EXPECT_EQ( 1u, pB->referenceCount );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, c.value ) );
        EXPECT_EQ( nullptr, findRecord( "b", "TSTB" ) );
    }

    TEST_F( ResourceSystemTest, RefusesKeysInNoPackageAndDependencyCycles )
    {
        registerGenerics();
        addPackage( R"({ "resources": [
            { "name": "a", "type": "TSTA", "dependencies": [ { "name": "b", "type": "TSTB" } ] },
            { "name": "b", "type": "TSTB", "dependencies": [ { "name": "c", "type": "TSTB" } ] },
            { "name": "c", "type": "TSTB", "dependencies": [ { "name": "a", "type": "TSTA" } ] },
            { "name": "self", "type": "TSTA", "dependencies": [ { "name": "self", "type": "TSTA" } ] },
            { "name": "lost", "type": "TSTA", "dependencies": [ { "name": "nowhere", "type": "TSTB" } ] } ] })" );
        struct Case
        {
            const char* pName;
            ErrorId error;
            const char* pTrace;
        };
        // "lost" exists, but its dependency does not, so it is refused like a key in no package. a
        // → b → c → a and self → self are cycles.
        const Case cases[] = {
            { "missing", ErrorId_ResourceNotFound, "in any package!" },
            { "lost", ErrorId_ResourceNotFound, "in any package!" },
            { "a", ErrorId_CorruptData, "Dependency cycle" },
            { "self", ErrorId_CorruptData, "Dependency cycle" },
        };
        // The loop variable is named test, yet test::captureOutput still finds the namespace: the
        // name before :: is looked up only among namespaces, types and templates.
        for( const Case& test : cases )
        {
            Result< ResourceLoadRequest* > request = {};
            const std::string output = test::captureOutput(
                [ & ] { request = ResourceSystem::requestLoad( pSystem, makeKey( test.pName, "TSTA" ) ); } );
            EXPECT_EQ( test.error, request.error ) << test.pName;
            EXPECT_NE( std::string::npos, output.find( test.pTrace ) ) << output;
            EXPECT_NE( std::string::npos, output.find( "Failed to start load command!" ) ) << output;
            // A refused request leaves no record for its key.
            EXPECT_EQ( nullptr, findRecord( test.pName, "TSTA" ) );
        }
    }

    TEST_F( ResourceSystemTest, ARequestWaitsQueuedWhileItsPackageLoads )
    {
        registerGenerics();
        test::writePackage( &allocator, folder, "late.rip", TwoGenericResources );
        // addPackage returns before the file is read, and the system stays in its package-loading
        // phase until the package is bound.
        const Result< ResourcePackage* > added = ResourceSystem::addPackage( pSystem, "/content/late.rip" );
        ASSERT_EQ( ErrorId_Ok, added.error );
        pPackage = added.value;
        EXPECT_EQ( ResourceSystemPhase_LoadingPackage, pSystem->phase );
        // b cannot be looked up yet, so the request is queued instead of refused.
        const Result< ResourceLoadRequest* > request = ResourceSystem::requestLoad( pSystem, makeKey( "b", "TSTB" ) );
        ASSERT_EQ( ErrorId_Ok, request.error );
        EXPECT_EQ( ResourceLoadRequestState_Queued, request.value->state );
        // A zero timeout answers TimeOut at once and leaves the request queued.
        EXPECT_EQ( ErrorId_TimeOut, ResourceSystem::waitForResource( pSystem, request.value, 0u ).error );
        EXPECT_EQ( ResourceLoadRequestState_Queued, request.value->state );
        const Result< void* > loaded = ResourceSystem::waitForResource( pSystem, request.value, WaitForeverNs );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
    }

    TEST_F( ResourceSystemTest, QueuedReleasesWaitForActiveRequestsAndStartTheCooldown )
    {
        registerGenerics();
        addPackage( TwoGenericResources );
        const Result< void* > b = load( "b", "TSTB" );
        ASSERT_EQ( ErrorId_Ok, b.error );
        // While a's load is active, the system is in its resource-loading phase, so the release
        // below cannot run yet.
        const Result< ResourceLoadRequest* > active = ResourceSystem::requestLoad( pSystem, makeKey( "a", "TSTA" ) );
        ASSERT_EQ( ErrorId_Ok, active.error );
        ASSERT_EQ( ResourceSystemPhase_LoadingResources, pSystem->phase );

        // The release waits behind the active request, then runs once it is done.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResource( pSystem, b.value ) );
        // The release waits as the only command in the ring.
        EXPECT_EQ( 1u, pSystem->commandCount );
        const Result< void* > a = ResourceSystem::waitForResource( pSystem, active.value, WaitForeverNs );
        ASSERT_EQ( ErrorId_Ok, a.error );
        // update runs the queued commands; the loop ends once the release has run.
        while( pSystem->commandCount != 0u )
        {
            ResourceSystem::update( pSystem );
        }
        EXPECT_EQ( ResourceSystem::UnloadCooldown, pSystem->cooldown );
        // The release dropped the caller's reference, and a's reference keeps b's record alive.
        EXPECT_EQ( 1u, findRecord( "b", "TSTB" )->referenceCount );  // a's reference remains

        // A new load starts no earlier than in the fifth update.
        const Result< ResourceLoadRequest* > next = ResourceSystem::requestLoad( pSystem, makeKey( "b", "TSTB" ) );
        ASSERT_EQ( ErrorId_Ok, next.error );
        // The state is checked before each update: the request is still queued before updates 1 to
        // 5 and has started after the fifth.
        for( uint32_t update = 1u; update <= 5u; ++update )
        {
            EXPECT_EQ( ResourceLoadRequestState_Queued, next.value->state ) << update;
            ResourceSystem::update( pSystem );
        }
        EXPECT_NE( ResourceLoadRequestState_Queued, next.value->state );
        const Result< void* > again = ResourceSystem::waitForResource( pSystem, next.value, WaitForeverNs );
        ASSERT_EQ( ErrorId_Ok, again.error );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, again.value ) );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, a.value ) );
    }

    TEST_F( ResourceSystemTest, ReleasesValidateTheAddressBeforeReadingIt )
    {
        registerGenerics();
        addPackage( TwoGenericResources );
        const Result< void* > b = load( "b", "TSTB" );
        ASSERT_EQ( ErrorId_Ok, b.error );
        uint64_t stackValue[ 8 ] = {};
        // Three addresses that are no resource's runtime data: a small integer, a stack address,
        // and an address 8 bytes into b's real runtime data.
        void* const bogus[] = { reinterpret_cast< void* >( uintptr_t( sizeof( LoadedResource ) ) ), &stackValue[ 4 ],
                                static_cast< uint8_t* >( b.value ) + 8 };
        for( void* pAddress : bogus )
        {
            const std::string output = test::captureOutput( [ & ] {
                EXPECT_EQ( ErrorId_InvalidArgument, ResourceSystem::releaseResource( pSystem, pAddress ) );
                EXPECT_EQ( ErrorId_InvalidArgument, ResourceSystem::releaseResourceReference( pSystem, pAddress ) );
            } );
            // Each refusal traces that no record matched the address.
            EXPECT_NE( std::string::npos, output.find( "Could not find resource for resource data" ) );
        }
        // A null address is refused too.
        EXPECT_EQ( ErrorId_InvalidArgument, ResourceSystem::releaseResource( pSystem, nullptr ) );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, b.value ) );
        // The record is gone: a second release of the same address is refused, not a use after free.
        test::captureOutput(
            [ & ] { EXPECT_EQ( ErrorId_InvalidArgument, ResourceSystem::releaseResource( pSystem, b.value ) ); } );
    }

    TEST_F( ResourceSystemTest, TypeRegistrationFollowsLiveRecords )
    {
        CountingHandler first;
        CountingHandler second;
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerResourceType( pSystem, &first, fourcc( "KIND" ), 0u, 8u, 0u ) );
        // Registering the same type again while nothing of it is loaded replaces the handler, so
        // only second initializes.
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerResourceType( pSystem, &second, fourcc( "KIND" ), 0u, 8u, 0u ) );
        addPackage( R"({ "resources": [ { "name": "k", "type": "KIND" } ] })" );
        const Result< void* > loaded = load( "k", "KIND" );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        EXPECT_EQ( 0u, first.initializeCount );
        EXPECT_EQ( 1u, second.initializeCount );
        EXPECT_EQ( 0u, second.lastInitSize );  // no kind-3 first section: no initialization data

        test::captureOutput( [ & ] {
            // Once a record of the type is live, re-registering answers AlreadyExists and
            // unregistering answers InvalidState.
            EXPECT_EQ( ErrorId_AlreadyExists,
                       ResourceSystem::registerResourceType( pSystem, &first, fourcc( "KIND" ), 0u, 8u, 0u ) );
            EXPECT_EQ( ErrorId_InvalidState, ResourceSystem::unregisterResourceType( pSystem, fourcc( "KIND" ) ) );
        } );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
        // With the record gone, unregistering succeeds, and a second attempt finds no
        // registration.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::unregisterResourceType( pSystem, fourcc( "KIND" ) ) );
        EXPECT_EQ( ErrorId_KeyNotFound, ResourceSystem::unregisterResourceType( pSystem, fourcc( "KIND" ) ) );

        // A format other than the registered one is refused; no registration at all is 25.
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerResourceType( pSystem, &first, fourcc( "KIND" ), 77u, 8u, 0u ) );
        test::captureOutput( [ & ] {
            // This registration expects format 77, the package entry carries another, so the load
            // is refused.
            EXPECT_EQ( ErrorId_IncompatibleData, load( "k", "KIND" ).error );
            ResourceSystem::unregisterResourceType( pSystem, fourcc( "KIND" ) );
            EXPECT_EQ( ErrorId_NoFactoryFound, load( "k", "KIND" ).error );
        } );
    }

    TEST_F( ResourceSystemTest, TheCommandRingHoldsFiveHundredTwelveCommands )
    {
        registerGenerics();
        addPackage( TwoGenericResources );
        const Result< void* > b = load( "b", "TSTB" );
        ASSERT_EQ( ErrorId_Ok, b.error );
        ResourceSystem::update( pSystem );
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::releaseResource( pSystem, b.value ) );  // cool-down: loads wait
        // The release ran at once, leaving the ring empty before it is filled below.
        ASSERT_EQ( 0u, pSystem->commandCount );
        std::vector< ResourceLoadRequest* > requests;
        // Each request waits queued behind the cool-down, so each one takes a slot in the ring
        // until all CommandCapacity slots are used.
        for( uint32_t index = 0u; index < ResourceSystem::CommandCapacity; ++index )
        {
            const Result< ResourceLoadRequest* > request = ResourceSystem::requestLoad( pSystem, makeKey( "b", "TSTB" ) );
            ASSERT_EQ( ErrorId_Ok, request.error );
            requests.push_back( request.value );
        }
        const std::string output = test::captureOutput( [ & ] {
            // One request past capacity is refused with OutOfMemory and a trace.
            EXPECT_EQ( ErrorId_OutOfMemory, ResourceSystem::requestLoad( pSystem, makeKey( "b", "TSTB" ) ).error );
        } );
        EXPECT_NE( std::string::npos, output.find( "Resource command queue is full! try to add the command again at a "
                                                   "later timer" ) );
        // Canceled while queued: never started, and collecting them frees them whenever their commands come up.
        for( ResourceLoadRequest* pRequest : requests )
        {
            test::captureOutput( [ & ] { EXPECT_EQ( ErrorId_Ok, ResourceSystem::cancelLoadRequest( pSystem, pRequest ) ); } );
            EXPECT_EQ( ErrorId_Canceled, ResourceSystem::waitForResource( pSystem, pRequest, 0u ).error );
        }
        // update drains the canceled commands. The release had already run, so b's record is gone
        // afterwards.
        while( pSystem->commandCount != 0u )
        {
            ResourceSystem::update( pSystem );
        }
        EXPECT_EQ( nullptr, findRecord( "b", "TSTB" ) );
    }

    TEST_F( ResourceSystemTest, AMissingPackageFileIsReportedAndCanBeAddedAgain )
    {
        // addPackage accepts a path whose file does not exist; the read happens later, and its
        // error comes from waitForPackageLoads.
        const Result< ResourcePackage* > added = ResourceSystem::addPackage( pSystem, "/content/none.rip" );
        ASSERT_EQ( ErrorId_Ok, added.error );
        EXPECT_EQ( ErrorId_FileNotFound, ResourceSystem::waitForPackageLoads( pSystem, added.value, WaitForeverNs ) );
        test::writePackage( &allocator, folder, "none.rip", TwoGenericResources );
        // After a failed load, the same path may be added again.
        const Result< ResourcePackage* > again = ResourceSystem::addPackage( pSystem, "/content/none.rip" );
        ASSERT_EQ( ErrorId_Ok, again.error );
        pPackage = again.value;
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::waitForPackageLoads( pSystem, pPackage, WaitForeverNs ) );
        test::captureOutput( [ & ] {
            // A path that is already bound is refused.
            EXPECT_EQ( ErrorId_AlreadyExists, ResourceSystem::addPackage( pSystem, "/content/none.rip" ).error );
        } );

        // Damaged images are refused when they are bound.
        test::writeTextFile( folder / "swapped.rip", std::string( "FPIR" ) + std::string( 32u, '\0' ) );
        // The four leading bytes make bind answer WrongEndianness, and 32 zeros fill out a 36-byte
        // header. Adding still succeeds; the error appears only on waiting.
        const Result< ResourcePackage* > swapped = ResourceSystem::addPackage( pSystem, "/content/swapped.rip" );
        ASSERT_EQ( ErrorId_Ok, swapped.error );
        EXPECT_EQ( ErrorId_WrongEndianness, ResourceSystem::waitForPackageLoads( pSystem, swapped.value, WaitForeverNs ) );
    }

    TEST_F( ResourceSystemTest, PostInitializationIsRetriedWhereItAskedToWait )
    {
        CountingHandler handler;
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerResourceType( pSystem, &handler, fourcc( "KIND" ), 0u, 8u, 0u ) );
        addPackage( R"({ "resources": [
            { "name": "one", "type": "KIND", "dependencies": [ { "name": "two", "type": "KIND" } ] },
            { "name": "two", "type": "KIND", "dependencies": [ { "name": "three", "type": "KIND" } ] },
            { "name": "three", "type": "KIND" } ] })" );
        // Three post-initializations are queued, and the third answers TimeOut.
        handler.postInitializeResults = { ErrorId_Ok, ErrorId_Ok, ErrorId_TimeOut };
        const Result< ResourceLoadRequest* > request = ResourceSystem::requestLoad( pSystem, makeKey( "one", "KIND" ) );
        ASSERT_EQ( ErrorId_Ok, request.error );
        // By the time the zero-timeout wait returns, two resources are Ready, and the one whose
        // post-initialization timed out is still Initialized.
        EXPECT_EQ( ErrorId_TimeOut, ResourceSystem::waitForResource( pSystem, request.value, 0u ).error );
        EXPECT_EQ( LoadedResourceState_Ready, request.value->ppResources[ 0 ]->state );
        EXPECT_EQ( LoadedResourceState_Ready, request.value->ppResources[ 1 ]->state );
        EXPECT_EQ( LoadedResourceState_Initialized, request.value->ppResources[ 2 ]->state );
        // The next wait retries only that resource; with the queue now empty it answers Ok, for 3
        // + 1 = 4 calls in all.
        const Result< void* > loaded = ResourceSystem::waitForResource( pSystem, request.value, 0u );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        EXPECT_EQ( 4u, handler.postInitializeCount );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
        // Each of the three records is deinitialized on release.
        EXPECT_EQ( 3u, handler.deinitializeCount );
    }

    TEST_F( ResourceSystemTest, ARecordKeepsItsLoadErrorForLaterRequests )
    {
        registerGenerics();
        test::writePackage( &allocator, folder, "test.rip", TwoGenericResources );
        // b's resident section file is missing.
        Sha1Digest digest;
        // Section files are named by the SHA-1 of their bytes, so this is the name of b's resident
        // section.
        Sha1::compute( &digest, "root of b" );
        char name[ 41 ];
        formatSha1HexText( name, sizeof( name ), digest );
        // std::remove answers 0 on success.
        ASSERT_EQ( 0, std::remove( ( folder / name ).c_str() ) );
        const Result< ResourcePackage* > added = ResourceSystem::addPackage( pSystem, "/content/test.rip" );
        ASSERT_EQ( ErrorId_Ok, added.error );
        pPackage = added.value;
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::waitForPackageLoads( pSystem, pPackage, WaitForeverNs ) );

        const Result< ResourceLoadRequest* > first = ResourceSystem::requestLoad( pSystem, makeKey( "b", "TSTB" ) );
        ASSERT_EQ( ErrorId_Ok, first.error );
        // a depends on b, so the second request shares b's failing record.
        const Result< ResourceLoadRequest* > second = ResourceSystem::requestLoad( pSystem, makeKey( "a", "TSTA" ) );
        ASSERT_EQ( ErrorId_Ok, second.error );
        test::captureOutput( [ & ] {
            // Both requests fail with the file error of b's missing section.
            EXPECT_EQ( ErrorId_FileNotFound, ResourceSystem::waitForResource( pSystem, first.value, WaitForeverNs ).error );
            EXPECT_EQ( ErrorId_FileNotFound, ResourceSystem::waitForResource( pSystem, second.value, WaitForeverNs ).error );
        } );
        // The section loads still in flight must finish before the failed records can be checked
        // for removal.
        while( pSystem->contentLoadsOutstanding != 0u )
        {
            ResourceSystem::update( pSystem );
        }
        EXPECT_EQ( nullptr, findRecord( "b", "TSTB" ) );
        EXPECT_EQ( nullptr, findRecord( "a", "TSTA" ) );
    }

    TEST_F( ResourceSystemTest, DamagedInitializationDataFailsTheResource )
    {
        registerGenerics();
        struct Case
        {
            const char* pResource;
            ErrorId error;
        };
        const Case cases[] = {
            // Pointer written past the end of its section.
            { R"({ "name": "x", "type": "TSTA", "sections": [ { "kind": 3, "zeros": 8,
                   "pointerFixups": [ [ 1, 0, 0, 0 ] ] }, { "text": "tiny" } ] })",
              ErrorId_CorruptData },
            // Reference to a dependency the resource does not have.
            { R"({ "name": "x", "type": "TSTA", "sections": [ { "kind": 3, "zeros": 8,
                   "referenceFixups": [ [ 0, 3, 0 ] ] } ] })",
              ErrorId_CorruptData },
            // The section file is shorter than its entry.
            { R"({ "name": "x", "type": "TSTA", "sections": [ { "kind": 3, "zeros": 8, "initData": true,
                   "size": 40 } ] })",
              ErrorId_CorruptData },
            // Generic data that is not one pointer, and a generic type without initialization data.
            { R"({ "name": "x", "type": "TSTA", "sections": [ { "kind": 3, "zeros": 6, "initData": true } ] })",
              ErrorId_InvalidArgument },
            { R"({ "name": "x", "type": "TSTA", "sections": [ { "kind": 0, "zeros": 8 } ] })", ErrorId_InvalidArgument },
        };
        uint32_t index = 0u;
        for( const Case& test : cases )
        {
            // Each case gets its own package file, case0.rip, case1.rip and so on.
            const std::string name = "case" + std::to_string( index++ ) + ".rip";
            test::writePackage( &allocator, folder, name, std::string( R"({ "resources": [ )" ) + test.pResource + " ] }" );
            const Result< ResourcePackage* > added =
                ResourceSystem::addPackage( pSystem, ( "/content/" + name ).c_str() );
            ASSERT_EQ( ErrorId_Ok, added.error );
            ASSERT_EQ( ErrorId_Ok, ResourceSystem::waitForPackageLoads( pSystem, added.value, WaitForeverNs ) );
            test::captureOutput( [ & ] { EXPECT_EQ( test.error, load( "x", "TSTA" ).error ) << test.pResource; } );
            while( pSystem->contentLoadsOutstanding != 0u )
            {
                ResourceSystem::update( pSystem );
            }
            EXPECT_EQ( nullptr, findRecord( "x", "TSTA" ) );
            // The package is removed each time, so the next case's "x" is found only in its own
            // package.
            EXPECT_EQ( ErrorId_Ok, ResourceSystem::removePackage( pSystem, added.value ) );
        }
        // No initialization block outlives a failed load.
        EXPECT_EQ( 0u, sectionAllocator.getLiveCount() );
    }

    TEST_F( ResourceSystemTest, AnExceededBudgetHoldsInitializationDataBack )
    {
        // The system is recreated with a budget of 1, so only one kind-3 block can be live at a
        // time.
        createSystem( 1u );
        CountingHandler handler;
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerResourceType( pSystem, &handler, fourcc( "KIND" ), 0u, 8u, 0u ) );
        addPackage( R"({ "resources": [
            { "name": "one", "type": "KIND", "dependencies": [ { "name": "two", "type": "KIND" } ],
              "sections": [ { "kind": 3, "text": "one's data", "initData": true } ] },
            { "name": "two", "type": "KIND", "sections": [ { "kind": 3, "text": "two's data", "initData": true } ] } ] })" );
        const Result< ResourceLoadRequest* > request = ResourceSystem::requestLoad( pSystem, makeKey( "one", "KIND" ) );
        ASSERT_EQ( ErrorId_Ok, request.error );
        // The first kind-3 block fits; the second waits until it is freed.
        EXPECT_EQ( 0u, request.value->ppResources[ 0 ]->allocPending );
        EXPECT_EQ( 1u, request.value->ppResources[ 1 ]->allocPending );
        // One block is live: the one whose allocation went through.
        EXPECT_EQ( 1u, sectionAllocator.getLiveCount() );
        const Result< void* > loaded = ResourceSystem::waitForResource( pSystem, request.value, WaitForeverNs );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        // Both resources initialize: the waiting allocation goes through once the first block is
        // freed.
        EXPECT_EQ( 2u, handler.initializeCount );
        // All budgeted bytes are back.
        EXPECT_EQ( 0u, pSystem->sectionMemory.budgetedBytesInUse );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
    }

    TEST_F( ResourceSystemTest, LoadAndWaitAnswersNotYetUntilTheRequestIsDone )
    {
        registerGenerics();
        addPackage( TwoGenericResources );
        ResourceLoadRequest* pPending = nullptr;
        void* pData = nullptr;
        ErrorId result = ErrorId_TimeOut;
        uint32_t calls = 0u;
        // Each call either finishes or answers TimeOut, keeping the request in pPending between
        // calls; the test updates the system in between.
        while( result == ErrorId_TimeOut )
        {
            result = loadResourceAndWait( &pData, &pPending, makeKey( "a", "TSTA" ), pSystem );
            ++calls;
            if( result == ErrorId_TimeOut )
            {
                EXPECT_NE( nullptr, pPending );
                ResourceSystem::update( pSystem );
            }
        }
        EXPECT_EQ( ErrorId_Ok, result );
        // More than one call shows that the first call did not finish at once.
        EXPECT_GT( calls, 1u );
        // A finished request is cleared from pPending.
        EXPECT_EQ( nullptr, pPending );
        ASSERT_NE( nullptr, pData );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, pData ) );

        test::captureOutput( [ & ] {
            EXPECT_EQ( ErrorId_ResourceNotFound, loadResourceAndWait( &pData, &pPending, makeKey( "zz", "TSTA" ), pSystem ) );
        } );
        // A key in no package is refused at once and leaves no pending request.
        EXPECT_EQ( nullptr, pPending );
    }

    TEST_F( ResourceSystemTest, ApplicationTypesCheckTheirInitializationDataSize )
    {
        FixedCopyResourceTypeHandler panm( 28u );
        FixedCopyResourceTypeHandler janm( 16u );
        FixedCopyResourceTypeHandler lanm( 8u );
        FixedCopyResourceTypeHandler* handlers[] = { &panm, &janm, &lanm };
        // Registers the set of application types, each with its own format, runtime size and
        // flags, as the checks below show.
        ASSERT_EQ( ErrorId_Ok, registerApplicationResourceTypes( pSystem, handlers ) );
        EXPECT_EQ( 3u, ResourceSystem::findRegistration( pSystem, fourcc( "PANM" ) )->contentFormat );
        // The 28-byte PANM handler gets a 32-byte runtime block.
        EXPECT_EQ( 32u, ResourceSystem::findRegistration( pSystem, fourcc( "PANM" ) )->runtimeSize );
        EXPECT_EQ( 7u, ResourceSystem::findRegistration( pSystem, fourcc( "JANM" ) )->contentFormat );
        EXPECT_EQ( 1u, ResourceSystem::findRegistration( pSystem, fourcc( "LANM" ) )->flags );
        addPackage( R"({ "resources": [
            { "name": "p", "type": "PANM", "contentFormat": 3, "sections": [ { "kind": 3, "initData": true,
              "hex": "0102030405060708111213141516171821222324252627283132333499" } ] },
            { "name": "short", "type": "JANM", "contentFormat": 7, "sections": [ { "kind": 3, "initData": true,
              "hex": "0102030405060708" } ] } ] })" );
        // p's section holds 29 bytes. The handler copies 28 of them and leaves the rest of the
        // 32-byte block zero, so the final byte never arrives.
        const Result< void* > p = load( "p", "PANM" );
        ASSERT_EQ( ErrorId_Ok, p.error );
        const uint8_t* pBytes = static_cast< const uint8_t* >( p.value );
        EXPECT_EQ( 0x01u, pBytes[ 0 ] );
        EXPECT_EQ( 0x34u, pBytes[ 27 ] );
        EXPECT_EQ( 0x00u, pBytes[ 28 ] );  // 28 bytes copied, the rest stays zero
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, p.value ) );
        // 8 bytes of JANM data are fewer than its handler copies, so the load is refused.
        test::captureOutput( [ & ] { EXPECT_EQ( ErrorId_IncompatibleData, load( "short", "JANM" ).error ); } );

        ExactCopyResourceTypeHandler exact;
        uint8_t runtime[ 16 ] = {};
        const uint8_t data[ 17 ] = { 1, 2, 3 };
        uint32_t value = 0u;
        // ExactCopy wants the data size to equal the runtime size: 16 into 16 is copied, while 17
        // is refused.
        EXPECT_EQ( ErrorId_Ok, exact.initialize( ResourceRuntimeData{ runtime, 16u },
                                                 ResourceInitializationData{ data, 16u, 0u }, &value ) );
        EXPECT_EQ( 3u, runtime[ 2 ] );
        test::captureOutput( [ & ] {
            EXPECT_EQ( ErrorId_IncompatibleData, exact.initialize( ResourceRuntimeData{ runtime, 16u },
                                                                   ResourceInitializationData{ data, 17u, 0u }, &value ) );
        } );
    }

    TEST_F( ResourceSystemTest, QueriesAnswerFromTheBoundPackages )
    {
        registerGenerics();
        addPackage( TwoGenericResources );
        EXPECT_TRUE( ResourceSystem::isResourceInAnyPackage( pSystem, makeKey( "a", "TSTA" ) ) );
        // The name exists only with TSTA, since a key is name and type together.
        EXPECT_FALSE( ResourceSystem::isResourceInAnyPackage( pSystem, makeKey( "a", "TSTB" ) ) );
        // The package is bound and nothing is loading, so the system is idle.
        EXPECT_TRUE( ResourceSystem::isIdle( pSystem ) );
        const StringRange name = ResourceSystem::getResourceName( pSystem, makeKey( "b", "TSTB" ) );
        EXPECT_EQ( "b", std::string( name.pBegin, name.pEnd ) );
        const Result< ResourcePackageEntry > entry = ResourceSystem::getResourceEntry( pSystem, makeKey( "a", "TSTA" ) );
        ASSERT_EQ( ErrorId_Ok, entry.error );
        EXPECT_EQ( 1u, entry.value.dependencyCount );
        EXPECT_EQ( ErrorId_Ok,
                   ResourceSystem::findResourceSectionByKind( pSystem, makeKey( "a", "TSTA" ), 3u ).error );
        // The fixture's package sits in slot 0, and slot 1 holds no package containing a.
        EXPECT_EQ( pPackage, ResourceSystem::getSlotPackage( pSystem, 0u ) );
        EXPECT_EQ( ErrorId_ResourceNotFound, ResourceSystem::findResourceInSlot( pSystem, 1u, makeKey( "a", "TSTA" ) ).error );
        // a is in a package but not loaded.
        EXPECT_EQ( ErrorId_ResourceNotFound, ResourceSystem::findLoadedResource( pSystem, makeKey( "a", "TSTA" ) ).error );

        uint32_t locations[ 4 ];
        const Result< uint64_t > collected =
            ResourceSystem::collectResourceLocations( pSystem, makeKey( "a", "TSTA" ), locations, 4u );
        ASSERT_EQ( ErrorId_Ok, collected.error );
        ASSERT_EQ( 2u, collected.value );  // the requested resource first, then its dependency
        EXPECT_EQ( makeKey( "b", "TSTB" ).resourceId, ResourceSystem::getEntry( pSystem, locations[ 1 ] )->resourceId );
        // A single slot cannot hold both locations.
        EXPECT_EQ( ErrorId_BufferTooSmall,
                   ResourceSystem::collectResourceLocations( pSystem, makeKey( "a", "TSTA" ), locations, 1u ).error );
        PackageResourceInfo resources[ 4 ];
        // The last argument is where the listing starts: from 0 both resources are listed, from 1
        // only one.
        EXPECT_EQ( 2u, ResourceSystem::listPackageResources( pSystem, resources, 4u, 0u ) );
        EXPECT_EQ( 1u, ResourceSystem::listPackageResources( pSystem, resources, 4u, 1u ) );
        const Result< void* > loaded = load( "a", "TSTA" );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        LoadedResourceInfo lines[ 4 ];
        ASSERT_EQ( 2u, ResourceSystem::listLoadedResources( pSystem, lines, 4u, 0u, 0u ) );
        // A type of 0 lists every type, while TSTB keeps only b.
        ASSERT_EQ( 1u, ResourceSystem::listLoadedResources( pSystem, lines, 4u, 0u, fourcc( "TSTB" ) ) );
        EXPECT_EQ( "b", std::string( lines[ 0 ].name.pBegin, lines[ 0 ].name.pEnd ) );
        EXPECT_EQ( 9u, lines[ 0 ].sectionBytes );  // "root of b"; the initialization data is gone
        EXPECT_EQ( 1u, lines[ 0 ].referenceCount );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );

        // Per the expectations, key 20 is found at word 9 and key 25 is absent. With only the
        // first 16 bytes in view, the count reaches past the end and nothing is found.
        const uint32_t blob[] = { 0u, 3u, 10u, 32u, 20u, 36u, 30u, 40u, 0xAAu, 0xBBu, 0xCCu };
        EXPECT_EQ( &blob[ 9 ], ResourceSystem::findInResourceBlob( blob, sizeof( blob ), 20u ) );
        EXPECT_EQ( nullptr, ResourceSystem::findInResourceBlob( blob, sizeof( blob ), 25u ) );
        EXPECT_EQ( nullptr, ResourceSystem::findInResourceBlob( blob, 16u, 30u ) );  // count past the end
    }

    TEST_F( ResourceSystemTest, CountsTheRecordsOfTheLoadedResourceMap )
    {
        registerGenerics();
        addPackage( TwoGenericResources );
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
        const Result< ResourceLoadRequest* > request = ResourceSystem::requestLoad( pSystem, makeKey( "a", "TSTA" ) );
        ASSERT_EQ( ErrorId_Ok, request.error );
        EXPECT_EQ( 2u, ResourceSystem::getLoadedResourceCount( pSystem ) );  // a and its dependency, still loading
        const Result< void* > a = ResourceSystem::waitForResource( pSystem, request.value, WaitForeverNs );
        ASSERT_EQ( ErrorId_Ok, a.error );
        const Result< void* > b = ResourceSystem::findLoadedResource( pSystem, makeKey( "b", "TSTB" ) );
        ASSERT_EQ( ErrorId_Ok, b.error );
        EXPECT_EQ( 2u, ResourceSystem::getLoadedResourceCount( pSystem ) );  // more owners, no more records
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, a.value ) );
        // Releasing a removes its record. b lives on through the reference that findLoadedResource
        // took.
        EXPECT_EQ( 1u, ResourceSystem::getLoadedResourceCount( pSystem ) );
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, b.value ) );
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
    }

    TEST_F( ResourceSystemTest, DestroyReleasesTheRecordsRequestsAndReleasesStillAlive )
    {
        // The fixture's system is destroyed first, so the live allocation count is taken with no
        // system at all.
        destroySystem();
        const uint64_t liveBefore = allocator.getLiveCount();
        createSystem( 0u );
        CountingHandler handler;
        registerGenerics();
        ASSERT_EQ( ErrorId_Ok,
                   ResourceSystem::registerResourceType( pSystem, &handler, fourcc( "KIND" ), 0u, 16u, 0u ) );
        addPackage( R"({ "resources": [
            { "name": "a", "type": "TSTA", "dependencies": [ { "name": "b", "type": "TSTB" } ],
              "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "a" } ] },
            { "name": "b", "type": "TSTB",
              "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "b" } ] },
            { "name": "k", "type": "KIND", "sections": [ { "kind": 3, "text": "k's data", "initData": true },
                                                         { "kind": 0, "text": "k resident" } ] },
            { "name": "m", "type": "KIND", "sections": [ { "kind": 3, "text": "m's data", "initData": true },
                                                         { "kind": 0, "text": "m resident" } ] } ] })" );
        // Held by the caller: a (and b through it), and k.
        const Result< void* > a = load( "a", "TSTA" );
        const Result< void* > k = load( "k", "KIND" );
        ASSERT_EQ( ErrorId_Ok, a.error );
        ASSERT_EQ( ErrorId_Ok, k.error );
        // A request whose section files are still on their way.
        const Result< ResourceLoadRequest* > loading = ResourceSystem::requestLoad( pSystem, makeKey( "m", "KIND" ) );
        ASSERT_EQ( ErrorId_Ok, loading.error );
        // m's section files are still being fetched, so m is loading when destroy comes.
        EXPECT_EQ( ResourceLoadRequestState_Loading, loading.value->state );
        // A release queued behind the active request, and behind it a request still queued and one canceled and
        // already collected.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResource( pSystem, a.value ) );
        const Result< ResourceLoadRequest* > queued = ResourceSystem::requestLoad( pSystem, makeKey( "b", "TSTB" ) );
        ASSERT_EQ( ErrorId_Ok, queued.error );
        EXPECT_EQ( ResourceLoadRequestState_Queued, queued.value->state );
        const Result< ResourceLoadRequest* > canceled = ResourceSystem::requestLoad( pSystem, makeKey( "a", "TSTA" ) );
        ASSERT_EQ( ErrorId_Ok, canceled.error );
        test::captureOutput(
            [ & ] { EXPECT_EQ( ErrorId_Ok, ResourceSystem::cancelLoadRequest( pSystem, canceled.value ) ); } );
        EXPECT_EQ( ErrorId_Canceled, ResourceSystem::waitForResource( pSystem, canceled.value, 0u ).error );
        // The ring holds the queued release, the queued b request and the canceled a request.
        EXPECT_EQ( 3u, pSystem->commandCount );

        // destroy is called with held records, a loading request and three commands still live;
        // the checks after it show what it released.
        const std::string output = test::captureOutput( [ & ] { ResourceSystem::destroy( &allocator, pSystem ); } );
        pSystem = nullptr;
        // Both pointers dangle after destroy.
        pPackage = nullptr;
        // Only k was still held by its caller; m never got as far as its initialization.
        EXPECT_NE( std::string::npos, output.find( "[resource] 1 resource(s) still referenced at shutdown" ) )
            << output;
        // Only k was initialized, and destroy deinitialized it.
        EXPECT_EQ( 1u, handler.initializeCount );
        EXPECT_EQ( 1u, handler.deinitializeCount );
        EXPECT_EQ( 0u, sectionAllocator.getLiveCount() );
        // Every allocation made since the system was recreated has been returned; on failure, the
        // first one still live is named.
        EXPECT_EQ( liveBefore, allocator.getLiveCount() ) << allocator.getFirstLiveName();
    }

    TEST_F( ResourceSystemTest, TracesNameTheResourceFromItsPackage )
    {
        // TSTA expects format 0x1234 and the package entry carries 7, so the load is refused and
        // both numbers appear in the trace.
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, fourcc( "TSTA" ), 0x1234u, 0u ) );
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, fourcc( "TSTB" ), 0u, 0u ) );
        addPackage( R"({ "resources": [
            { "name": "props/old barrel", "type": "TSTA", "contentFormat": 7,
              "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "a" } ] },
            { "name": "b", "type": "TSTB",
              "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "b" } ] } ] })" );
        const ResourceReference barrel = makeKey( "props/old barrel", "TSTA" );
        std::string output = test::captureOutput(
            [ & ] { EXPECT_EQ( ErrorId_IncompatibleData, ResourceSystem::requestLoad( pSystem, barrel ).error ); } );
        EXPECT_NE( std::string::npos, output.find( " (props/old barrel)! (Found:00000007 Expected:00001234)\n" ) )
            << output;
        EXPECT_NE( std::string::npos, output.find( "[resource] Could not create new resource 'props/old barrel'." ) )
            << output;

        // A started request names its resource through its record.
        const Result< ResourceLoadRequest* > started = ResourceSystem::requestLoad( pSystem, makeKey( "b", "TSTB" ) );
        ASSERT_EQ( ErrorId_Ok, started.error );
        // b's load starts at once, so its record exists, and the cancel trace takes the name from
        // it.
        ASSERT_EQ( ResourceLoadRequestState_Loading, started.value->state );
        output = test::captureOutput(
            [ & ] { EXPECT_EQ( ErrorId_Ok, ResourceSystem::cancelLoadRequest( pSystem, started.value ) ); } );
        EXPECT_NE( std::string::npos, output.find( "[resource] Canceling resource load request of Resource b!\n" ) )
            << output;
        EXPECT_EQ( ErrorId_Canceled, ResourceSystem::waitForResource( pSystem, started.value, 0u ).error );

        // A queued one finds it in the packages; a key in none has no name.
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, fourcc( "TSTA" ), 0u, 0u ) );
        // other.rip does not exist. Adding it puts the system back into its package-loading phase,
        // so new requests stay queued.
        const Result< ResourcePackage* > other = ResourceSystem::addPackage( pSystem, "/content/other.rip" );
        ASSERT_EQ( ErrorId_Ok, other.error );
        const ResourceReference nowhere = makeKey( "nowhere", "TSTA" );
        for( const ResourceReference key : { barrel, nowhere } )
        {
            const Result< ResourceLoadRequest* > queued = ResourceSystem::requestLoad( pSystem, key );
            ASSERT_EQ( ErrorId_Ok, queued.error );
            ASSERT_EQ( ResourceLoadRequestState_Queued, queued.value->state );
            output = test::captureOutput(
                [ & ] { EXPECT_EQ( ErrorId_Ok, ResourceSystem::cancelLoadRequest( pSystem, queued.value ) ); } );
            // A queued request's name comes from the packages; no package has "nowhere", so its
            // name is empty.
            EXPECT_NE( std::string::npos,
                       output.find( key == barrel
                                        ? "[resource] Canceling resource load request of Resource props/old barrel!\n"
                                        : "[resource] Canceling resource load request of Resource !\n" ) )
                << output;
            EXPECT_EQ( ErrorId_Canceled, ResourceSystem::waitForResource( pSystem, queued.value, 0u ).error );
        }
        // The missing file is reported only when waiting for that package.
        EXPECT_EQ( ErrorId_FileNotFound, ResourceSystem::waitForPackageLoads( pSystem, other.value, WaitForeverNs ) );
    }
}
