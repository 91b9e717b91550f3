/*
 * Runs CollisionComponent against a real CollSystem: binding a list of collider records, enabling
 * through an island context, moving colliders in and out of the system, removal, and following a
 * bound active byte during updateAll. It also checks the bounds of getColliderArrayEntry, the
 * shouldTestColliders pair rule, and two event handlers that keep only their owner's events in
 * fixed rings. ColliderList packs records back to back with one offset each, as ColliderArray
 * expects. The fixture creates the system and points the island context at it, and bind must run
 * after records are added and before setEnabled.
 */
#include "collision/sources/global/coll_system.h"
#include "collision/sources/global/collision_component.h"
#include "collision/sources/global/collision_event_handlers.h"

#include "entity/sources/global/chunked_component_storage.h"
#include "server_components/sources/global/island_component_context.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // A ColliderArray over records laid out one after another, as content lists them.
        struct ColliderList
        {
            // No bounds check is made. The largest use, five 64-byte spheres, takes 320 of these
            // bytes and five of the eight offsets.
            alignas( 16 ) uint8_t bytes[ 512 ] = {};
            uint32_t offsets[ 8 ] = {};
            // Used is the next free byte; count is the number of records added.
            uint32_t used = 0u;
            uint32_t count = 0u;

            template< typename Record >
            void add( Record record )
            {
                // Each record starts where the previous one ended, and offsets stay 16-byte
                // aligned only because each record size is a multiple of 16.
                std::memcpy( bytes + used, &record, sizeof( record ) );
                offsets[ count++ ] = used;
                used += uint32_t( sizeof( record ) );
            }
            ColliderArray array()
            {
                // The array points into this object, so it must not outlive the list, and later
                // edits to offsets show through it.
                return ColliderArray{ { reinterpret_cast< ColliderData* >( bytes ), count }, { offsets, count } };
            }
        };

        template< typename Record >
        Record makeRecord()
        {
            Record record{};
            // Gives both flag fields the separation mask.
            record.flags = ColliderFlagData{ ColliderMask_Separation, ColliderMask_Separation };
            // Stamps the record's own signature, so readers recognise its shape; a
            // value-initialized record would keep type 0.
            record.type = Record::SignatureCrc;
            return record;
        }

        struct ComponentFixture : ::testing::Test
        {
            ComponentFixture()
            {
                // Create must succeed before any test counts colliders; the destructor pairs it
                // with destroy.
                system.construct();
                EXPECT_TRUE( system.create( &allocator, nullptr, nullptr, nullptr ) );
                context.pCollisionSystem = &system;
                // Entity 12 is the key checked in indexMap below.
                component.header.entityId = 12u;
                component.header.flags = ComponentFlag_Active;
            }
            ~ComponentFixture() override { system.destroy(); }

            void bind( bool addToSystem )
            {
                initData.addColliderToSystem = addToSystem;
                // Takes a view of the list as it stands, so records must already be added.
                initData.collider = list.array();
                ASSERT_EQ( CollisionComponent::bindConfig( &component.header, &initData, nullptr ), 0 );
            }

            test::RecordingAllocator allocator;
            CollSystem system;
            IslandComponentContext context;
            ColliderList list;
            CollisionComponent::InitData initData{};
            CollisionComponent component{};
        };
    }  // namespace

    TEST_F( ComponentFixture, OnlyBoxesCapsulesAndSpheresEnterTheSystem )
    {
        list.add( makeRecord< SphereColliderData >() );
        list.add( makeRecord< CakeColliderData >() );
        list.add( makeRecord< AABBColliderData >() );
        // Binding alone adds nothing: the state stays out and the handles stay PoolHandleNone
        // until setEnabled.
        bind( true );
        EXPECT_FALSE( component.collidersInSystem );
        EXPECT_EQ( component.handles[ 0 ], PoolHandleNone );
        // Enabling adds the sphere and the box. The cake is skipped and keeps a PoolHandleNone
        // handle, which gives 2 colliders in the pool and 2 index entries under entity 12.
        EXPECT_EQ( CollisionComponent::setEnabled( &component.header, &context, 0u ), 0 );
        EXPECT_TRUE( component.collidersInSystem );
        EXPECT_NE( system.findCollider( component.handles[ 0 ] ), nullptr );
        EXPECT_EQ( component.handles[ 1 ], PoolHandleNone );
        EXPECT_NE( system.findCollider( component.handles[ 2 ] ), nullptr );
        EXPECT_EQ( system.getUsedCount(), 2u );
        EXPECT_EQ( system.indexMap.getCount( 12u ), 2u );

        // False takes every collider out and clears the handles; true puts them back.
        CollisionComponent::updateColliders( &component, &system, false );
        EXPECT_EQ( system.getUsedCount(), 0u );
        EXPECT_EQ( component.handles[ 0 ], PoolHandleNone );
        CollisionComponent::updateColliders( &component, &system, true );
        EXPECT_EQ( system.getUsedCount(), 2u );
        // The wanted state it already has: nothing happens.
        CollisionComponent::updateColliders( &component, &system, true );
        EXPECT_EQ( system.getUsedCount(), 2u );

        // Removal empties both the pool and the entity's index entries.
        CollisionComponent::removeColliders( &component.header, &context );
        EXPECT_FALSE( component.collidersInSystem );
        EXPECT_EQ( system.getUsedCount(), 0u );
        EXPECT_EQ( system.indexMap.getCount( 12u ), 0u );
    }

    // A test world hands its callbacks a plain context of exactly the base's size: the callbacks must not read an
    // island's members past it. They act as on an island without a collision system and say so once.
    TEST_F( ComponentFixture, APlainContextIsNoIslandsAndGivesNoCollisionSystem )
    {
        list.add( makeRecord< SphereColliderData >() );
        bind( true );
        const std::unique_ptr< ComponentContext > pPlain = std::make_unique< ComponentContext >();
        // Only the island context maps to itself; both the plain base context and null give null.
        EXPECT_EQ( getIslandComponentContext( pPlain.get() ), nullptr );
        EXPECT_EQ( getIslandComponentContext( &context ), &context );
        EXPECT_EQ( getIslandComponentContext( nullptr ), nullptr );

        // Everything printed during the lambda is collected into output.
        const std::string output = test::captureOutput( [ & ] {
            // With no system reachable, setEnabled still returns 0 and records the wanted state,
            // but no handle is taken and the pool stays empty.
            EXPECT_EQ( CollisionComponent::setEnabled( &component.header, pPlain.get(), 0u ), 0 );
            EXPECT_TRUE( component.collidersInSystem );
            CollisionComponent::removeColliders( &component.header, pPlain.get() );
        } );
        EXPECT_FALSE( component.collidersInSystem );
        EXPECT_EQ( component.handles[ 0 ], PoolHandleNone );
        EXPECT_EQ( system.getUsedCount(), 0u );
        // Traced once (the only test that hands a plain context).
        const std::string line = "Component context is not an island's: no collision system\n";
        // The line must end the output, and find returning that same last position shows it was
        // printed exactly once.
        ASSERT_GE( output.size(), line.size() );
        EXPECT_EQ( output.substr( output.size() - line.size() ), line );
        EXPECT_EQ( output.find( line ), output.size() - line.size() );

        // The island's context still reaches its system.
        CollisionComponent::setEnabled( &component.header, &context, 0u );
        EXPECT_EQ( system.getUsedCount(), 1u );
        CollisionComponent::removeColliders( &component.header, &context );
        EXPECT_EQ( system.getUsedCount(), 0u );
    }

    TEST_F( ComponentFixture, MoreThanFourCollidersFailTheCreation )
    {
        for( uint32_t index = 0u; index < 5u; ++index )
        {
            list.add( makeRecord< SphereColliderData >() );
        }
        initData.addColliderToSystem = true;
        initData.collider = list.array();
        // With five records, bindConfig returns 1 instead of the 0 that bind asserts.
        EXPECT_EQ( CollisionComponent::bindConfig( &component.header, &initData, nullptr ), 1 );
    }

    TEST_F( ComponentFixture, WithoutAddColliderToSystemTheStateFollowsButNothingIsAdded )
    {
        list.add( makeRecord< SphereColliderData >() );
        bind( false );
        CollisionComponent::setEnabled( &component.header, &context, 0u );
        // The state follows the request even though addColliderToSystem is false, and the pool
        // stays empty.
        EXPECT_TRUE( component.collidersInSystem );
        EXPECT_EQ( system.getUsedCount(), 0u );
    }

    TEST_F( ComponentFixture, ABoundActiveIsFollowedOncePerTick )
    {
        list.add( makeRecord< CapsuleColliderData >() );
        bind( true );
        uint8_t active = 0u;
        // While the bound byte is 0, setEnabled leaves the colliders out.
        component.connectorActive.pValue = &active;
        CollisionComponent::setEnabled( &component.header, &context, 0u );
        EXPECT_FALSE( component.collidersInSystem );

        // One chunk holding this component and a free place.
        CollisionComponent records[ 2 ] = {};
        // A copy goes into slot 0, so later checks read records[0], not component; slot 1 is
        // marked free with InvalidEntityId.
        records[ 0 ] = component;
        records[ 1 ].header.entityId = InvalidEntityId;
        ChunkHeader chunk{};
        chunk.pData = reinterpret_cast< uint8_t* >( records );
        chunk.slotCount = 2u;
        // A range over this one chunk, each slot one component wide.
        const ComponentRange< CollisionComponent > range{ { &chunk, sizeof( CollisionComponent ), 0u },
                                                          { nullptr, 0u, 0u } };
        // Each updateAll reads the byte once: 1 adds the capsule, and 0 on the next call takes it
        // out.
        active = 1u;
        CollisionComponent::updateAll( range, &system );
        EXPECT_TRUE( records[ 0 ].collidersInSystem );
        EXPECT_EQ( system.getUsedCount(), 1u );
        active = 0u;
        CollisionComponent::updateAll( range, &system );
        EXPECT_EQ( system.getUsedCount(), 0u );
    }

    TEST( ColliderArrayTest, EntriesOutsideTheListOrOffAlignmentAreRefused )
    {
        ColliderList list;
        list.add( makeRecord< SphereColliderData >() );
        ColliderArray array = list.array();
        EXPECT_NE( getColliderArrayEntry( array, 0u ), nullptr );
        // Index 1 is past the one listed record.
        EXPECT_EQ( getColliderArrayEntry( array, 1u ), nullptr );
        // Offset 4 breaks the 16-byte alignment of the record start and is refused.
        list.offsets[ 0 ] = 4u;
        EXPECT_EQ( getColliderArrayEntry( array, 0u ), nullptr );
        // The offsets' own count also bounds the index, so index 0 fails even though the list
        // still counts one record.
        array.offsets.count = 0u;
        EXPECT_EQ( getColliderArrayEntry( array, 0u ), nullptr );
    }

    TEST( PairRuleTest, EitherSideLookingForTheOtherIsEnough )
    {
        struct Case
        {
            ColliderFlagData a;
            ColliderFlagData b;
            bool tested;
        };
        // In the first two rows one side is 16 and the other looks for 16, so the pair is tested;
        // in the third neither looks for anything, so it is not.
        const Case cases[] = {
            { { 16u, 0u }, { 0u, 16u }, true },
            { { 0u, 16u }, { 16u, 0u }, true },
            { { 16u, 0u }, { 1u, 0u }, false },
            { { ColliderMask_WorldAll, 0u }, { 0u, ColliderMask_VoxelSolid }, true },
            { { ColliderMask_WorldAll, 0u }, { ColliderMask_Entity, ColliderMask_Entity }, false },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( shouldTestColliders( c.a, c.b ), c.tested ) << c.a.isA << " " << c.b.isA;
        }
    }

    namespace
    {
        // Builds a header that points at caller data of the given size; the data must outlive each
        // handle call.
        EventHeader makeEvent( uint32_t type, void* pData, uint64_t size )
        {
            EventHeader header{};
            header.type = type;
            header.pData = pData;
            header.dataSize = size;
            return header;
        }
    }  // namespace

    TEST( CollisionEventHandlerTest, KeepsTheOwnersContactsInARingOf32 )
    {
        CollisionEventHandler handler;
        // 5 is the owner and 9 the linked entity, whose contacts are dropped.
        handler.initialize( 5u, 9u );
        ContactEventData contact{};
        contact.colliderInfoA.id = 1u;
        contact.colliderInfoB.id = 5u;  // the owner as B counts
        const EventHeader event = makeEvent( ContactEventData::SignatureCrc, &contact, sizeof( contact ) );
        handler.handle( &event );
        EXPECT_EQ( handler.getEvents().count, 1u );
        // The linked entity's contacts and others' are ignored.
        ContactEventData linked = contact;
        linked.colliderInfoA.id = 9u;
        const EventHeader linkedEvent = makeEvent( ContactEventData::SignatureCrc, &linked, sizeof( linked ) );
        handler.handle( &linkedEvent );
        ContactEventData other = contact;
        other.colliderInfoB.id = 6u;
        const EventHeader otherEvent = makeEvent( ContactEventData::SignatureCrc, &other, sizeof( other ) );
        handler.handle( &otherEvent );
        EXPECT_EQ( handler.getEvents().count, 1u );
        // The 31 more make 32, filling the ring.
        for( uint32_t index = 1u; index < 32u; ++index )
        {
            handler.handle( &event );
        }
        EXPECT_EQ( handler.getEvents().count, 32u );
        // The 33rd overwrites the first.
        contact.colliderInfoA.id = 77u;
        // The 33rd wraps to slot 0, and count restarts at 1 rather than staying at 32.
        handler.handle( &event );
        EXPECT_EQ( handler.getEvents().count, 1u );
        EXPECT_EQ( handler.getEvents().pRecords[ 0 ].colliderInfoA.id, 77u );
        EXPECT_EQ( handler.getEvents().capacity, 32u );
        handler.clearEvents();
        EXPECT_EQ( handler.getEvents().count, 0u );

        uint32_t types[ 2 ] = {};
        // An empty list with room for two; the handler appends only its one contact type.
        EventTypeList list{ types, 0u, 2u };
        handler.appendHandledEventTypes( &list );
        EXPECT_EQ( list.count, 1u );
        EXPECT_EQ( types[ 0 ], 0x00008e19u );
        EXPECT_STREQ( handler.pName, "CollisionEventHandler" );
    }

    TEST( CombatEventHandlerTest, KeepsOnlyHitsOnItsOwner )
    {
        CombatEventHandler handler;
        // Only hits whose target is entity 5 are kept; being the source is not enough.
        handler.initialize( 5u );
        HitEffectEventData hit{};
        hit.sourceId = 5u;
        hit.targetId = 6u;
        const EventHeader event = makeEvent( HitEffectEventData::SignatureCrc, &hit, sizeof( hit ) );
        handler.handle( &event );
        EXPECT_EQ( handler.getEvents().count, 0u );
        hit.targetId = 5u;
        // Nine hits into a capacity of 8: the ninth wraps, leaving count 1.
        for( uint32_t index = 0u; index < 9u; ++index )
        {
            handler.handle( &event );
        }
        EXPECT_EQ( handler.getEvents().count, 1u );
        EXPECT_EQ( handler.getEvents().capacity, 8u );
        uint32_t types[ 2 ] = {};
        EventTypeList list{ types, 0u, 2u };
        handler.appendHandledEventTypes( &list );
        EXPECT_EQ( types[ 0 ], 0xb718f28cu );
    }
}  // namespace quor
