/*
 * Tests the entity system against an EntityTestWorld built over a component type registry holding
 * the test types, a base type and the predeclared Mover and Recorder types. They cover the four
 * server id pools and their records, the free-id chain (allocating, releasing, claiming), entity
 * creation with its create, initialize and shutdown callbacks, and rollback when a callback, the
 * pending queue or component storage fails. They also cover creations that wait for a template
 * resource and are retried, and replacing an entity under an id already in use. The component
 * callback log is shared by all tests, so each one clears it before checking.
 */
#include "entity/sources/global/entity_system.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "test_component_types.h"

#include <gtest/gtest.h>

#include <set>

namespace quor
{
    using namespace test;

    namespace
    {
        // Template CRCs used by the tests below. The first three are the templates that
        // standardTemplates builds; UnlistedCrc is never given to the registry, so a creation with
        // it stays pending until its id is released.
        constexpr uint32_t PlainCrc = 0x7f000001u;      // base, mover
        constexpr uint32_t RecordedCrc = 0x7f000002u;   // base, three recorders
        constexpr uint32_t NoBaseCrc = 0x7f000003u;     // mover only
        constexpr uint32_t UnlistedCrc = 0x7f0000ffu;   // not in the registry

        // Recorder init data is read by the tests as { fail create, fail initialize, name }: a
        // nonzero first field makes the create callback fail and a nonzero second field makes
        // initialize fail. The name is what the callback log shows, so s_failingInitialize and
        // s_third both log as "c".
        const RecorderInitData s_first = { 0, 0, "a" };
        const RecorderInitData s_second = { 0, 0, "b" };
        const RecorderInitData s_failingInitialize = { 0, 1, "c" };
        const RecorderInitData s_third = { 0, 0, "c" };
        const RecorderInitData s_failingCreate = { 1, 0, "b" };

        // Builds a TemplateSpec from its CRC, name and component declarations in the order they
        // are given, which is also the order the callbacks run.
        TemplateSpec makeSpec( uint32_t templateCrc, const char* pName, std::vector< ComponentDeclaration > components )
        {
            TemplateSpec spec;
            spec.templateCrc = templateCrc;
            spec.name = pName;
            spec.components = std::move( components );
            return spec;
        }

        // Owns everything one test needs. Members are built in declaration order, so the type
        // registry exists before the world that is made over it.
        struct SystemWorld
        {
            RecordingAllocator typeAllocator;
            ComponentTypeRegistry types{};
            TestTypeIndices indices;
            std::unique_ptr< EntityTestWorld > pWorld;

            // Creates the type registry and registers the test types, plus any extra ones from
            // registerMore, before the world is built, since the world takes its templates' types
            // from the registry.
            explicit SystemWorld( std::vector< TemplateSpec > specs, uint64_t blockSize = 1024u * 1024u,
                                  void ( *registerMore )( ComponentTypeRegistry* ) = nullptr )
            {
                types.create( &typeAllocator, nullptr, 0u );
                registerTestTypes( &types, &indices );
                if( registerMore != nullptr )
                {
                    registerMore( &types );
                }
                // Static so that the array passed as the predeclared list outlives the world that
                // keeps it; the two entries give every base component a two-slot cache in this
                // order.
                static const uint32_t s_predeclared[] = { MoverTypeCrc, RecorderTypeCrc };
                pWorld = std::make_unique< EntityTestWorld >( &types, std::move( specs ), BaseTypeCrc, s_predeclared, 2u,
                                                              getDefaultCreationParameterConfig(), blockSize );
                // Construction itself can run callbacks; clearing the log here means each test
                // sees only the callbacks it causes.
                getCallbackLog().clear();
            }
            ~SystemWorld()
            {
                // The world holds a pointer to types and destroys its entities, components
                // included, when it goes, so it must be reset before the registry is destroyed.
                pWorld.reset();
                types.destroy();
            }
            EntitySystem& system() { return pWorld->entitySystem; }
        };

        // Holds a heap block from its initialize callback to its shutdown callback: a component that never shuts
        // down leaks it, which LeakSanitizer reports.
        constexpr uint32_t HolderTypeCrc = 0x11110004u;
        // The header is the first member, so the ComponentHeader pointer that the callbacks
        // receive can be cast back to the whole component.
        struct HolderComponent
        {
            ComponentHeader header;
            std::vector< uint8_t >* pHeld;
        };
        // Filled in by registerType through its pointer; until registerHolder runs it stays
        // UnregisteredIndex.
        uint64_t s_holderTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        // Registers the holder type with only an initialize and a shutdown callback. Initialize
        // allocates a 256-byte vector and reports success with 0; shutdown frees it and clears the
        // pointer.
        void registerHolder( ComponentTypeRegistry* pTypes )
        {
            pTypes->registerType(
                &s_holderTypeIndex, sizeof( HolderComponent ), 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr,
                []( ComponentHeader* pInstance, ComponentContext*, uint32_t ) -> int32_t
                {
                    reinterpret_cast< HolderComponent* >( pInstance )->pHeld = new std::vector< uint8_t >( 256u );
                    return 0;
                },
                []( ComponentHeader* pInstance, ComponentContext* )
                {
                    HolderComponent* pHolder = reinterpret_cast< HolderComponent* >( pInstance );
                    delete pHolder->pHeld;
                    pHolder->pHeld = nullptr;
                },
                nullptr, nullptr, HolderTypeCrc, "Holder" );
        }

        // Plain has a base and a mover, Recorded a base and three recorders, and NoBase only a
        // mover, so the tests can tell entities apart by their component counts.
        std::vector< TemplateSpec > standardTemplates()
        {
            return { makeSpec( PlainCrc, "Plain", { declare( BaseTypeCrc, "base" ), declare( MoverTypeCrc, "mover" ) } ),
                     makeSpec( RecordedCrc, "Recorded",
                               { declare( BaseTypeCrc, "base" ), declare( RecorderTypeCrc, "first", &s_first ),
                                 declare( RecorderTypeCrc, "second", &s_second ),
                                 declare( RecorderTypeCrc, "third", &s_third ) } ),
                     makeSpec( NoBaseCrc, "NoBase", { declare( MoverTypeCrc, "mover" ) } ) };
        }
    }

    TEST( EntitySystem, CreationSetsUpTheServerPoolsAndRecords )
    {
        SystemWorld world( standardTemplates() );
        ASSERT_TRUE( world.pWorld->created );
        EntitySystem& system = world.system();
        // The four pools cover 4 + 40,000 + 4,096 + 4,096 = 48,196 ids, numbered 0 to 48,195
        // without gaps.
        EXPECT_EQ( system.getEntityIdCount(), 48196u );
        struct Pool
        {
            uint16_t first;
            uint16_t last;
            uint32_t colour;
            const char* pName;
        };
        // Expected first id, last id, colour and name of each pool; each pool's name is also the
        // name of exactly one allocation request.
        const Pool pools[] = { { 0u, 3u, 0xffffffffu, "Players" },
                               { 4u, 40003u, 0xff00ffffu, "Entities" },
                               { 40004u, 44099u, 0xff0080ffu, "PIDEs" },
                               { 44100u, 48195u, 0xffff0000u, "ClientOnlyEntities" } };
        for( uint16_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( system.getIdPoolFirstId( index ), pools[ index ].first );
            EXPECT_EQ( system.getIdPoolLastId( index ), pools[ index ].last );
            EXPECT_EQ( system.getIdPoolColour( index ), pools[ index ].colour );
            EXPECT_STREQ( system.getIdPoolName( index ), pools[ index ].pName );
            EXPECT_EQ( world.pWorld->allocator.countRequests( pools[ index ].pName ), 1u );
        }
        // 40,004 is the first id of the PIDEs pool, the pool at index 2.
        EXPECT_EQ( system.findIdPool( 40004u ), 2u );
        EXPECT_EQ( world.pWorld->allocator.countRequests( "EntitySystemData" ), 1u );
        // The entity table has one entry more than there are ids: 48,197 against 48,196.
        EXPECT_EQ( system.componentStorage.entityTableSize, 48197u );
        EXPECT_FALSE( system.entityExists( InvalidEntityId ) );
        // 48,196 is one past the last pool id, so it is neither a valid id nor an existing entity,
        // while 48,195 is still valid.
        EXPECT_FALSE( system.entityExists( 48196u ) );
        EXPECT_TRUE( system.isValidEntityId( 48195u ) );
        EXPECT_FALSE( system.isValidEntityId( 48196u ) );
    }

    // Builds the system by hand, without a test world, to capture the size trace of create and to
    // make its allocations fail one by one.
    TEST( EntitySystem, TheMaintenanceTraceCarriesTheRecordBytes )
    {
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        types.create( &typeAllocator, nullptr, 0u );
        TestTypeIndices indices;
        registerTestTypes( &types, &indices );
        RecordingAllocator allocator;
        ComponentBlock block( 64u * 1024u );
        ComponentContext context{};
        EntitySystemParameters parameters{};
        parameters.pAllocator = &allocator;
        parameters.pComponentTypeRegistry = &types;
        parameters.dataStreamSize = 524288u;
        parameters.baseComponentTypeCrc = BaseTypeCrc;
        parameters.pComponentContext = &context;
        parameters.pIdPools = getServerIdPools();
        parameters.idPoolCount = 4u;
        parameters.pComponentMemory = block.pData;
        parameters.componentMemorySize = block.size;
        EntitySystem system{};
        const std::string output = captureOutput( [ & ] { EXPECT_TRUE( system.create( parameters ) ); } );
        // The trace text must match exactly, spelling included.
        EXPECT_EQ( output, "Entity Mainainance Data Size 5012384 bytes\n" );
        EXPECT_EQ( context.pEntitySystem, &system );
        system.destroy();
        // After destroy every allocation made by create must have been freed.
        EXPECT_EQ( allocator.getLiveCount(), 0u );

        // Any table that cannot be allocated fails the creation and leaves nothing behind.
        for( int64_t failAfter = 0; failAfter < 12; ++failAfter )
        {
            // failAfter is set relative to the allocations made so far, so the creation fails at
            // its first, second, ... twelfth allocation in turn. If create needs fewer
            // allocations, the later rounds simply succeed.
            allocator.failAfter = int64_t( allocator.allocations.size() ) + failAfter;
            EntitySystem failing{};
            bool created = true;
            captureOutput( [ & ] { created = failing.create( parameters ); } );
            if( !created )
            {
                // A failed creation must leave the id count at zero, so destroy on it finds
                // nothing to free.
                EXPECT_EQ( failing.entityIdCount, 0u );
            }
            failing.destroy();
            EXPECT_EQ( allocator.getLiveCount(), 0u ) << failAfter;
        }
        // -1 turns the failure injection off before the registry is torn down.
        allocator.failAfter = -1;
        types.destroy();
    }

    TEST( EntitySystem, IdsComeFromTheHeadOfTheChainAndReturnLastInFirstOut )
    {
        SystemWorld world( standardTemplates() );
        EntitySystem& system = world.system();
        // Pool 1 is the Entities pool, whose first id is 4, and ids come out in increasing order
        // from a fresh chain.
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 4u );
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 5u );
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 6u );
        system.releaseEntityId( 5u );
        // The released id 5 went to the head of the chain, so it is handed out again before 7.
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 5u );
        EXPECT_EQ( system.liveEntityCount, 3u );

        for( uint16_t player = 0u; player < 4u; ++player )
        {
            // Pool 0 holds the four player ids 0 to 3; once they are taken the fifth request gets
            // InvalidEntityId.
            EXPECT_EQ( system.allocateEntityId( 0u, PlainCrc ), player );
        }
        EXPECT_EQ( system.allocateEntityId( 0u, PlainCrc ), InvalidEntityId );

        // A second release traces once and leaves the chain as it was.
        system.releaseEntityId( 6u );
        // Id 6 was already released by the line above, so this release finds no live entity. It
        // only traces, and the chain stays 6 then 7.
        const std::string output = captureOutput( [ & ] { system.releaseEntityId( 6u ); } );
        EXPECT_EQ( output, "[entitypool] Tried to destroy entity 6, but it doesn't exist\n" );
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 6u );
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 7u );

        // Ids past the records are ignored instead of read or written.
        system.releaseEntityId( 50000u );
        EXPECT_EQ( system.getEntityTemplateCrc( 50000u ), 0u );
        EXPECT_EQ( system.getCreationParameter( 50000u ), nullptr );
        EXPECT_STREQ( system.getEntityTemplateName( 50000u ), "Invalid Template CRC" );
    }

    TEST( EntitySystem, ClaimingIdsUnlinksThemFromTheChain )
    {
        SystemWorld world( standardTemplates() );
        EntitySystem& system = world.system();
        // The free chain starts 4, 5, 6, 7. Claiming 6 links 5 straight to 7, and claiming the
        // head 4 makes 5 the new head, so the allocations that follow give 5, then 7.
        EXPECT_TRUE( system.claimEntityId( 6u, PlainCrc ) );  // not the head: its predecessor is relinked
        EXPECT_TRUE( system.claimEntityId( 4u, PlainCrc ) );  // the head
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 5u );
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 7u );
        // Out of range, so the claim fails.
        EXPECT_FALSE( system.claimEntityId( 50000u, PlainCrc ) );
        // Claiming an id in use under another template re-marks it and keeps the count exact.
        const uint16_t live = system.liveEntityCount;
        EXPECT_TRUE( system.claimEntityId( 6u, RecordedCrc ) );
        EXPECT_EQ( system.getEntityTemplateCrc( 6u ), RecordedCrc );
        EXPECT_EQ( system.liveEntityCount, live );
    }

    TEST( EntitySystem, CreatedEntitiesHaveLinkedComponentsAndABaseWithItsCache )
    {
        SystemWorld world( standardTemplates() );
        EntitySystem& system = world.system();
        // The first entity in pool 1 gets id 4, the first free id of the Entities pool.
        const EntityId id = system.createEntity( RecordedCrc, nullptr, 1u, true );
        ASSERT_EQ( id, 4u );
        EXPECT_TRUE( system.entityExists( id ) );
        EXPECT_TRUE( system.entityExistsWithTemplate( id, RecordedCrc ) );
        EXPECT_EQ( system.getEntityTemplateConfig( id ), world.pWorld->getTemplate( RecordedCrc ) );
        EXPECT_STREQ( system.getEntityTemplateName( id ), "Recorded" );
        EXPECT_STREQ( system.getTemplateName( 0x1234u ), "Invalid Template CRC" );
        // Every create callback runs in declaration order before any initialize callback runs. The
        // base component logs nothing, so only the three recorders appear.
        EXPECT_EQ( getCallbackLog(), ( std::vector< std::string >{ "create:a", "create:b", "create:c", "initialize:a:0",
                                                                   "initialize:b:0", "initialize:c:0" } ) );
        const EntityRecord* pRecord = system.getRecord( id );
        ComponentHeader* pBase = system.getBaseComponent( id );
        // The base component is stored first in the record's component list.
        ASSERT_EQ( pBase, pRecord->ppComponents[ 0 ] );
        ComponentHeader* pList[ 8 ] = {};
        // Four components: the base and the three recorders.
        EXPECT_EQ( system.collectEntityComponents( id, pList, 8u ), 4u );
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            EXPECT_EQ( pList[ index ], pRecord->ppComponents[ index ] );
            EXPECT_EQ( pList[ index ]->flags, ComponentFlag_Active | ComponentFlag_Created | ComponentFlag_Initialized );
            EXPECT_EQ( pList[ index ]->entityId, id );
            EXPECT_EQ( pList[ index ]->pTemplate, world.pWorld->getTemplate( RecordedCrc ) );
        }
        // Cache of the predeclared types {Mover, Recorder}: no mover; the last recorder wins.
        const EntityBaseComponent* pCache = reinterpret_cast< const EntityBaseComponent* >( pBase );
        EXPECT_EQ( pCache->predeclaredComponentCount, 2u );
        EXPECT_EQ( pCache->predeclaredComponents[ 0 ], nullptr );
        // All three recorders are written to the Recorder slot in turn, so the slot ends on the
        // last one, ppComponents[3].
        EXPECT_EQ( pCache->predeclaredComponents[ 1 ], pRecord->ppComponents[ 3 ] );
        // findComponent, unlike the cache, returns the first recorder of the entity.
        EXPECT_EQ( system.findComponent( world.indices.recorder, id ), pRecord->ppComponents[ 1 ] );
        EXPECT_FALSE( system.isEntityIncomplete( id ) );
        // The storage size a template needs is the sum of its component sizes.
        EXPECT_EQ( EntitySystem::getTemplateComponentSize( &world.types, world.pWorld->getTemplate( RecordedCrc ) ),
                   sizeof( EntityBaseComponent ) + 3u * sizeof( RecorderComponent ) );

        getCallbackLog().clear();
        system.destroyEntity( id );
        // Shutdown callbacks run in declaration order too, and every recorder goes back to
        // storage.
        EXPECT_EQ( getCallbackLog(), ( std::vector< std::string >{ "shutdown:a", "shutdown:b", "shutdown:c" } ) );
        EXPECT_FALSE( system.entityExists( id ) );
        EXPECT_EQ( system.componentStorage.getComponentCount( world.indices.recorder ), 0u );
        EXPECT_EQ( system.liveEntityCount, 0u );
    }

    TEST( EntitySystem, AFailingInitializeShutsDownOnlyTheInitializedAndReleasesTheId )
    {
        std::vector< TemplateSpec > specs = standardTemplates();
        // FailsInitialize has a base and three recorders, where the third fails initialize.
        // FailsCreate has no base, and its second recorder fails create.
        specs.push_back( makeSpec( 0x7f000010u, "FailsInitialize",
                                   { declare( BaseTypeCrc, "base" ), declare( RecorderTypeCrc, "a", &s_first ),
                                     declare( RecorderTypeCrc, "b", &s_second ),
                                     declare( RecorderTypeCrc, "c", &s_failingInitialize ) } ) );
        specs.push_back( makeSpec( 0x7f000011u, "FailsCreate",
                                   { declare( RecorderTypeCrc, "a", &s_first ),
                                     declare( RecorderTypeCrc, "b", &s_failingCreate ),
                                     declare( RecorderTypeCrc, "c", &s_third ) } ) );
        SystemWorld world( specs );
        EntitySystem& system = world.system();
        // A creation that fails returns InvalidEntityId.
        const std::string output =
            captureOutput( [ & ] { EXPECT_EQ( system.createEntity( 0x7f000010u, nullptr, 1u, true ), InvalidEntityId ); } );
        // The id is given back once, without a warning about a second release.
        EXPECT_EQ( output.find( "Tried to destroy entity" ), std::string::npos );
        // c failed in initialize, so only a and b, the two that were initialized, get a shutdown.
        EXPECT_EQ( getCallbackLog(),
                   ( std::vector< std::string >{ "create:a", "create:b", "create:c", "initialize:a:0", "initialize:b:0",
                                                 "initialize:c:0", "shutdown:a", "shutdown:b" } ) );
        EXPECT_EQ( system.liveEntityCount, 0u );
        EXPECT_EQ( system.componentStorage.getComponentCount( world.indices.recorder ), 0u );
        // The id was released, so 4 is the head of the chain again.
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 4u );  // the id went back

        getCallbackLog().clear();
        EXPECT_EQ( system.createEntity( 0x7f000011u, nullptr, 1u, true ), InvalidEntityId );
        // The create callbacks stop at the failing one; nothing was initialized, so nothing is shut down.
        EXPECT_EQ( getCallbackLog(), ( std::vector< std::string >{ "create:a", "create:b" } ) );
        EXPECT_EQ( system.componentStorage.getComponentCount( world.indices.recorder ), 0u );
    }

    TEST( EntitySystem, ATemplateWithoutBaseGivesAnEntityWithoutOne )
    {
        SystemWorld world( standardTemplates() );
        EntitySystem& system = world.system();
        EntityId id = InvalidEntityId;
        const std::string output = captureOutput( [ & ] { id = system.createEntity( NoBaseCrc, nullptr, 1u, true ); } );
        ASSERT_NE( id, InvalidEntityId );
        // Creation still succeeds, and only traces that the template has no base component.
        EXPECT_EQ( output, "Entity 4 with Template: NoBase has no base Component.\n" );
        EXPECT_EQ( system.getBaseComponent( id ), nullptr );
        // Without a base component the template config lookup also gives null.
        EXPECT_EQ( system.getEntityTemplateConfig( id ), nullptr );
        // An entity with no base still counts as complete.
        EXPECT_FALSE( system.isEntityIncomplete( id ) );
    }

    TEST( EntitySystem, CreationWaitsForItsTemplate )
    {
        SystemWorld world( standardTemplates() );
        EntitySystem& system = world.system();
        EntityTemplateRegistry& registry = world.pWorld->templateRegistry;
        // Unpin and release the template so that its resource goes away, then ask for it again.
        registry.setTemplateState( RecordedCrc, 1u );
        for( uint32_t update = 0u; update < 41u; ++update )
        {
            registry.loadTemplateResources( 250000000u );
        }
        ASSERT_EQ( registry.getTemplateData( RecordedCrc ), nullptr );
        // The fake then reports one poll as not done before the next load completes, so reloading
        // the template takes two updates.
        world.pWorld->resources.pollsBeforeDone = 1u;

        // The id is allocated and the entity exists at once, but it has no components until its
        // template has loaded; the creation waits in the pending queue.
        const EntityId id = system.createEntity( RecordedCrc, nullptr, 1u, true );
        ASSERT_EQ( id, 4u );
        EXPECT_TRUE( system.entityExists( id ) );
        EXPECT_EQ( system.getEntityComponentList( id ), nullptr );
        EXPECT_EQ( system.pendingCount, 1u );
        // No registry update has run yet, so the retry still finds no template and the entity
        // stays pending.
        system.retryPendingCreations();
        EXPECT_EQ( system.pendingCount, 1u );
        // The first update requests and polls the load, which is not done yet; the second poll
        // completes it, so the retry that follows can build the entity.
        registry.loadTemplateResources( 0u );
        registry.loadTemplateResources( 0u );
        system.retryPendingCreations();
        EXPECT_EQ( system.pendingCount, 0u );
        ASSERT_NE( system.getEntityComponentList( id ), nullptr );
        EXPECT_EQ( system.getEntityComponentList( id )->flags & ComponentFlag_Initialized, ComponentFlag_Initialized );

        // A pending entity that is released leaves the queue.
        world.pWorld->resources.pollsBeforeDone = 1000u;
        // The unlisted template never loads, so the creation stays pending until the id is
        // released.
        const EntityId waiting = system.createEntity( UnlistedCrc, nullptr, 1u, true );
        EXPECT_EQ( system.pendingCount, 1u );
        system.releaseEntityId( waiting );
        EXPECT_EQ( system.pendingCount, 0u );
        // Drops the fake's outstanding loads before the world is torn down.
        world.pWorld->resources.loads.clear();
    }

    TEST( EntitySystem, The4097thPendingCreationFails )
    {
        SystemWorld world( standardTemplates() );
        EntitySystem& system = world.system();
        // Every unlisted creation waits, so 4,096 entities fill the pending queue.
        for( uint32_t index = 0u; index < 4096u; ++index )
        {
            ASSERT_NE( system.createEntity( UnlistedCrc, nullptr, 1u, false ), InvalidEntityId );
        }
        const uint16_t live = system.liveEntityCount;
        // The 4,097th creation fails and gives its id back, so the live count is unchanged.
        EXPECT_EQ( system.createEntity( UnlistedCrc, nullptr, 1u, false ), InvalidEntityId );
        EXPECT_EQ( system.liveEntityCount, live );
        // Ids 4 to 4,099 are held by the pending entities, so the next free id is 4 + 4,096 =
        // 4,100.
        EXPECT_EQ( system.allocateEntityId( 1u, PlainCrc ), 4u + 4096u );
    }

    TEST( EntitySystem, FullStorageRollsTheEntityBack )
    {
        // A block of 16 chunks of 2,048 bytes: recorders fill chunk after chunk.
        std::vector< TemplateSpec > specs = standardTemplates();
        SystemWorld world( specs, 32u * 1024u );
        EntitySystem& system = world.system();
        std::vector< EntityId > ids;
        for( uint32_t index = 0u; index < 1000u; ++index )
        {
            EntityId id = InvalidEntityId;
            // The loop creates entities until storage is full; a creation that does not fit
            // returns InvalidEntityId.
            captureOutput( [ & ] { id = system.createEntity( RecordedCrc, nullptr, 1u, true ); } );
            if( id == InvalidEntityId )
            {
                break;
            }
            ids.push_back( id );
        }
        EXPECT_LT( ids.size(), 1000u );
        // The failing creation was rolled back completely: no live entity and no recorder remains
        // from it.
        EXPECT_EQ( system.liveEntityCount, ids.size() );
        const uint64_t recorders = system.componentStorage.getComponentCount( world.indices.recorder );
        EXPECT_EQ( recorders, 3u * ids.size() );
        for( EntityId id : ids )
        {
            system.destroyEntity( id );
        }
        // After every entity is destroyed, every storage chunk is free again.
        EXPECT_EQ( system.componentStorage.freeChunkCount, system.componentStorage.chunkCount );
    }

    TEST( EntitySystem, ManyEntitiesOfMixedTemplatesComeAndGoWithoutLeaks )
    {
        SystemWorld world( standardTemplates() );
        EntitySystem& system = world.system();
        std::set< EntityId > live;
        // A linear congruential generator seeded with 7 drives the test, so the same sequence of
        // creates and destroys runs every time.
        uint32_t state = 7u;
        for( uint32_t step = 0u; step < 3000u; ++step )
        {
            state = state * 1103515245u + 12345u;
            // About two steps in three create, and the rest destroy an entity; the set is never
            // empty when a destroy is chosen.
            if( ( state >> 16u ) % 3u != 0u || live.empty() )
            {
                const uint32_t templateCrc = ( state >> 8u ) % 2u == 0u ? PlainCrc : RecordedCrc;
                const EntityId id = system.createEntity( templateCrc, nullptr, 1u, true );
                ASSERT_NE( id, InvalidEntityId );
                // insert fails if the id is already live, which would mean the system handed out a
                // live id twice.
                EXPECT_TRUE( live.insert( id ).second );
            }
            else
            {
                auto victim = live.begin();
                // Picks a live entity at an index taken from other bits of the state.
                std::advance( victim, ( state >> 4u ) % live.size() );
                system.destroyEntity( *victim );
                live.erase( victim );
            }
        }
        EXPECT_EQ( system.liveEntityCount, live.size() );
        // Destroying the system destroys the rest; the allocator checks for leaks when the world goes.
    }

    // A creation under an id that names an entity replaces it: the entity that was there is shut down and freed
    // first (the observer told before its components go), whatever state it was in, and nothing of it stays.
    TEST( EntitySystem, CreatingUnderAnIdInUseReleasesTheEntityThatWasThere )
    {
        std::vector< TemplateSpec > specs = standardTemplates();
        specs.push_back( makeSpec( 0x7f000020u, "Holding",
                                   { declare( BaseTypeCrc, "base" ), declare( HolderTypeCrc, "holder" ),
                                     declare( RecorderTypeCrc, "a", &s_first ) } ) );
        // Declared before the world, so it still exists when the world's destruction tells the
        // observer about the last entity.
        std::vector< EntityId > told;  // outlives the world, whose end tells it too
        SystemWorld world( specs, 1024u * 1024u, &registerHolder );
        EntitySystem& system = world.system();
        // The observer is called with each removed entity's id and the context pointer, here the
        // vector that collects those ids.
        system.removalObserver = EntityRemovalObserver{
            []( EntityId id, void* pContext ) { static_cast< std::vector< EntityId >* >( pContext )->push_back( id ); },
            &told };

        // Allocated for the creation: nothing to release, nobody told.
        const EntityId id = system.createEntity( 0x7f000020u, nullptr, 1u, true );
        ASSERT_EQ( id, 4u );
        EXPECT_TRUE( told.empty() );

        // Each case recreates the entity under the same id. The counts are those afterwards.
        // Holding has exactly one holder and one recorder, so the recorder column also gives the
        // holder count.
        struct Case
        {
            const char* pName;
            uint32_t templateCrc;
            uint64_t recorders;  // afterwards
            uint64_t movers;
            std::vector< std::string > callbacks;
        };
        // Same template: the old recorder shuts down before the new one is created. Plain has no
        // recorder, so its callbacks show only the old one's shutdown. Going back from Plain shows
        // only the new recorder's create and initialize, since a mover logs nothing.
        const Case cases[] = {
            { "the same template", 0x7f000020u, 1u, 0u, { "shutdown:a", "create:a", "initialize:a:0" } },
            { "another template", PlainCrc, 0u, 1u, { "shutdown:a" } },
            { "back again", 0x7f000020u, 1u, 0u, { "create:a", "initialize:a:0" } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            told.clear();
            getCallbackLog().clear();
            ASSERT_TRUE( system.createEntityWithId( id, entry.templateCrc, nullptr, true ) );
            // The observer is told exactly once, with the replaced id, on each recreation.
            EXPECT_EQ( told, std::vector< EntityId >{ id } );
            EXPECT_TRUE( system.entityExistsWithTemplate( id, entry.templateCrc ) );
            EXPECT_EQ( system.liveEntityCount, 1u );
            EXPECT_EQ( system.componentStorage.getComponentCount( world.indices.recorder ), entry.recorders );
            EXPECT_EQ( system.componentStorage.getComponentCount( world.indices.mover ), entry.movers );
            EXPECT_EQ( system.componentStorage.getComponentCount( s_holderTypeIndex ), entry.recorders );
            EXPECT_EQ( getCallbackLog(), entry.callbacks );
        }

        // A pending creation under the id is dropped with it: the queue never holds the id twice.
        system.createEntityWithId( id, UnlistedCrc, nullptr, true );
        EXPECT_EQ( system.pendingCount, 1u );
        EXPECT_EQ( system.componentStorage.getComponentCount( s_holderTypeIndex ), 0u );
        // Recreating under the same id drops the waiting entry rather than adding a second one.
        ASSERT_TRUE( system.createEntityWithId( id, PlainCrc, nullptr, true ) );
        EXPECT_EQ( system.pendingCount, 0u );
        EXPECT_EQ( system.liveEntityCount, 1u );
        world.pWorld->resources.loads.clear();
        // Destroying the world destroys the entity; a holder that was never shut down would leak its block.
    }

    TEST( EntitySystemDeathTest, AnIdOutsideEveryPoolEndsTheProcess )
    {
        // The world is built inside the death test's child, so the process that ends is not the
        // one running the other tests. 60,000 lies beyond the last pool id 48,195, and the lookup
        // must exit with code 1.
        EXPECT_EXIT(
            {
                SystemWorld world( standardTemplates() );
                world.system().findIdPool( 60000u );
            },
            testing::ExitedWithCode( 1 ), "" );
    }
}
