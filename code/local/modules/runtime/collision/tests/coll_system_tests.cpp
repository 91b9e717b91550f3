/*
 * Exercises ColliderIndexMap and CollSystem under GoogleTest. The fixture registers the island
 * event types, then constructs and creates a system over a recording allocator, an event-system
 * fixture and FakePositions. FakePositions answers entity poses from a map the test fills with
 * place. A typical test places owners, adds colliders by owner id, calls update with a frame
 * number and reads back a copy of that frame's contact records. The random test runs two systems
 * fed the same adds, removals and moves, one walking the whole list and one keeping its
 * broadphase, and requires byte-identical contacts.
 */
#include "collision/sources/global/coll_system.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "server_components/sources/global/position_provider.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace quor
{
    namespace
    {
        // Components in x, y, z, w order with w last, as the quarter-turn test also writes them.
        constexpr Quaternion Identity{ 0.0f, 0.0f, 0.0f, 1.0f };
        Vector3 v3( float x, float y, float z ) { return Vector3{ x, y, z, 0.0f }; }

        // Entities at poses the test sets; the frame number is not looked at.
        class FakePositions final : public PositionProvider
        {
          public:
            // An unplaced id answers false and leaves both outputs alone; the orientation is
            // written only when asked for.
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
            {
                const auto found = poses.find( id );
                if( found == poses.end() )
                {
                    return false;
                }
                *pPosition = found->second.first;
                if( pOrientation != nullptr )
                {
                    *pOrientation = found->second.second;
                }
                return true;
            }
            void place( EntityId id, const Vector3& position, const Quaternion& orientation = Identity )
            {
                poses[ id ] = { position, orientation };
            }
            // Ordered by id, so the random test walks owners in the same order on every run and
            // draws its moves deterministically.
            std::map< EntityId, std::pair< Vector3, Quaternion > > poses;
        };

        // Both entries of the default flags are the Separation mask, so two default spheres match
        // whichever of them is dispatched.
        SphereColliderData makeSphere( float radius, ColliderFlagData flags = { ColliderMask_Separation,
                                                                                ColliderMask_Separation } )
        {
            SphereColliderData sphere{};
            sphere.flags = flags;
            sphere.type = SphereColliderData::SignatureCrc;
            sphere.radius = radius;
            return sphere;
        }

        struct CollisionFixture : ::testing::Test
        {
            // Event types are registered before create, and construct comes before create. The
            // destructor calls destroy while the members it uses still exist.
            CollisionFixture()
            {
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                system.construct();
                EXPECT_TRUE( system.create( &allocator, &events.system, &positions, nullptr ) );
            }
            ~CollisionFixture() override { system.destroy(); }

            // A copy, so later updates leave the returned records as they were.
            std::vector< ContactEventData > frameContacts() const
            {
                uint32_t count = 0u;
                const ContactEventData* pContacts = system.getFrameContacts( &count );
                return std::vector< ContactEventData >( pContacts, pContacts + count );
            }

            // Declared before the system, so these are built before it and destroyed after it.
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            FakePositions positions;
            CollSystem system;
        };
    }  // namespace

    // The exact values pin the function: any change moves each key's starting place and upsets the
    // placements the next test relies on.
    TEST( ColliderIndexMapTest, HashesWithTheMixingConstant )
    {
        // Two rounds of ((v >> 16) ^ v) * 0x45D9F3B and a final fold, in 32 bits.
        EXPECT_EQ( ColliderIndexMap::hash( 0u ), 0u );
        EXPECT_EQ( ColliderIndexMap::hash( 1u ), 0x31251ba7u );
        EXPECT_EQ( ColliderIndexMap::hash( 2u ), 0x66a79298u );
        EXPECT_EQ( ColliderIndexMap::hash( 1000u ), 0xf0d473ebu );
        EXPECT_EQ( ColliderIndexMap::hash( 0xfffeu ), 0x8efbfe8cu );
    }

    TEST( ColliderIndexMapTest, ErasingKeepsDisplacedKeysFindableAcrossTheWrap )
    {
        test::RecordingAllocator allocator;
        ColliderIndexMap map;
        ASSERT_TRUE( map.create( &allocator, 4u ) );
        // A request for 4 gives 16 places here.
        ASSERT_EQ( map.capacity, 16u );
        // 17 and 33 both start at place 15 (33 wraps to 0); 31 starts at 0 and is pushed to 1.
        ASSERT_TRUE( map.add( 17u ) );
        ASSERT_TRUE( map.add( 33u ) );
        ASSERT_TRUE( map.add( 31u ) );
        // A second add of a held key raises its count and takes no new place.
        ASSERT_TRUE( map.add( 31u ) );
        EXPECT_EQ( map.findPlace( 33u ), 0u );
        EXPECT_EQ( map.findPlace( 31u ), 1u );
        // Erasing 17 empties place 15. The test requires the keys pushed past it to move back, 33
        // to its start 15 and 31 to its start 0, so a later probe from either start finds them.
        // findPlace answers capacity for a key not held, and count counts distinct keys.
        map.remove( 17u );
        EXPECT_EQ( map.count, 2u );
        EXPECT_EQ( map.findPlace( 17u ), map.capacity );
        EXPECT_EQ( map.findPlace( 33u ), 15u );
        EXPECT_EQ( map.findPlace( 31u ), 0u );
        EXPECT_EQ( map.getCount( 31u ), 2u );
        map.remove( 31u );
        EXPECT_EQ( map.getCount( 31u ), 1u );
        map.remove( 31u );
        map.remove( 31u );  // no longer held: nothing changes
        EXPECT_EQ( map.count, 1u );
        EXPECT_EQ( map.getCount( 33u ), 1u );
        map.destroy();
    }

    TEST( ColliderIndexMapTest, GrowsBeforeItIsHalfFull )
    {
        test::RecordingAllocator allocator;
        ColliderIndexMap map;
        ASSERT_TRUE( map.create( &allocator, 16u ) );
        for( uint16_t key = 0u; key < 100u; ++key )
        {
            ASSERT_TRUE( map.add( key ) );
        }
        // 100 keys in 256 places keeps the load under one half, and every key keeps a count of 1
        // through the growth.
        EXPECT_EQ( map.capacity, 256u );
        for( uint16_t key = 0u; key < 100u; ++key )
        {
            EXPECT_EQ( map.getCount( key ), 1u ) << key;
        }
        map.destroy();
    }

    TEST_F( CollisionFixture, HandlesRunThroughGenerationsOneToSixtyTwoThenZero )
    {
        const SphereColliderData sphere = makeSphere( 1.0f );
        std::vector< uint16_t > generations;
        for( uint32_t round = 0u; round < 32u; ++round )
        {
            const PoolHandle handle = system.addSphereCollider( sphere, CollSystem::NoOwner );
            // Only one collider lives at a time, so the freed slot 0 is reused each round while
            // its generation moves on.
            ASSERT_EQ( getPoolHandleSlot( handle ), 0u );
            generations.push_back( getPoolHandleGeneration( handle ) );
            system.removeCollider( handle, CollSystem::NoOwner );
        }
        // Add and remove each advance the slot's generation: adds see 1, 3, ..., 61, then 0 after 62.
        EXPECT_EQ( generations.front(), 1u );
        EXPECT_EQ( generations[ 30 ], 61u );
        EXPECT_EQ( generations[ 31 ], 0u );
    }

    TEST_F( CollisionFixture, AStaleHandleDoesNotRemoveTheColliderThatReusedItsSlot )
    {
        const SphereColliderData sphere = makeSphere( 1.0f );
        const PoolHandle first = system.addSphereCollider( sphere, 7u );
        system.removeCollider( first, 7u );
        const PoolHandle second = system.addSphereCollider( sphere, 8u );
        ASSERT_EQ( getPoolHandleSlot( first ), getPoolHandleSlot( second ) );
        // Same slot, different generation, so the handles differ and the old one no longer names
        // the slot.
        ASSERT_NE( first, second );
        // The stale removal changes nothing: the collider stays findable, the pool still holds one
        // and owner 8 still has one entry.
        system.removeCollider( first, 7u );
        EXPECT_NE( system.findCollider( second ), nullptr );
        EXPECT_EQ( system.getUsedCount(), 1u );
        EXPECT_EQ( system.indexMap.getCount( 8u ), 1u );
        // A removal by PoolHandleNone is ignored as well.
        system.removeCollider( PoolHandleNone, 8u );
        EXPECT_EQ( system.getUsedCount(), 1u );
    }

    TEST_F( CollisionFixture, AFullPoolAnswersNone )
    {
        const SphereColliderData sphere = makeSphere( 1.0f );
        for( uint32_t index = 0u; index < CollSystem::Capacity; ++index )
        {
            // Each collider has its own owner id, so the map ends up holding as many owners as the
            // pool has slots.
            ASSERT_FALSE( isPoolHandleNone( system.addSphereCollider( sphere, uint16_t( index ) ) ) );
        }
        EXPECT_EQ( system.addSphereCollider( sphere, 5000u ), PoolHandleNone );
        EXPECT_EQ( system.getUsedCount(), CollSystem::Capacity );
        // More than 512 owners: the map grew once.
        EXPECT_EQ( system.indexMap.count, CollSystem::Capacity );
        EXPECT_EQ( system.indexMap.capacity, 2048u );
    }

    TEST_F( CollisionFixture, RemovingTheLastColliderOfAnOwnerErasesIt )
    {
        const SphereColliderData sphere = makeSphere( 1.0f );
        const PoolHandle a = system.addSphereCollider( sphere, 3u );
        const PoolHandle b = system.addSphereCollider( sphere, 3u );
        EXPECT_EQ( system.indexMap.getCount( 3u ), 2u );
        system.removeCollider( a, 3u );
        EXPECT_EQ( system.indexMap.getCount( 3u ), 1u );
        system.removeCollider( b, 3u );
        // findPlace answering capacity means the owner is no longer held at all.
        EXPECT_EQ( system.indexMap.findPlace( 3u ), system.indexMap.capacity );
    }

    TEST_F( CollisionFixture, ARestingSphereIsDispatchedOnceUntilItMovesOrTouches )
    {
        // The whole-list walk, so that the pair count shows every dispatch.
        system.useBroadphase = false;
        positions.place( 1u, v3( 0.0f, 0.0f, 0.0f ) );
        positions.place( 2u, v3( 10.0f, 0.0f, 0.0f ) );
        system.addSphereCollider( makeSphere( 1.0f ), 1u );
        system.addSphereCollider( makeSphere( 1.0f ), 2u );
        // Spheres of radius 1 ten units apart never touch, so each count here comes from dispatch
        // alone.
        system.update( 1u );
        EXPECT_EQ( getCollisionPairTestCount(), 2u );  // both were new
        system.update( 2u );
        EXPECT_EQ( getCollisionPairTestCount(), 0u );
        // Moving one puts it under test again, the other stays a candidate only.
        positions.place( 2u, v3( 10.0f, 0.0f, 1.0f ) );
        system.update( 3u );
        EXPECT_EQ( getCollisionPairTestCount(), 1u );
        EXPECT_TRUE( frameContacts().empty() );
    }

    TEST_F( CollisionFixture, TouchingSpheresStayUnderTestAndPostOneEventPerContact )
    {
        // Records contact events when the event system dispatches them.
        test::RecordingHandler handler( { ContactEventData::SignatureCrc } );
        events.system.addHandler( &handler );
        positions.place( 1u, v3( 0.0f, 0.0f, 0.0f ) );
        // Radii 1 and 1 at 1.5 apart overlap by 0.5, so the pair touches in every frame.
        positions.place( 2u, v3( 1.5f, 0.0f, 0.0f ) );
        system.addSphereCollider( makeSphere( 1.0f ), 1u );
        system.addSphereCollider( makeSphere( 1.0f ), 2u );
        for( uint32_t frame = 1u; frame <= 3u; ++frame )
        {
            system.update( frame );
            // Both are dispatched, so the pair is tested from each side: two contacts, newest collider first.
            const std::vector< ContactEventData > contacts = frameContacts();
            ASSERT_EQ( contacts.size(), 2u );
            EXPECT_EQ( contacts[ 0 ].colliderInfoA.id, 2u );
            EXPECT_EQ( contacts[ 0 ].colliderInfoB.id, 1u );
            EXPECT_EQ( contacts[ 1 ].colliderInfoA.id, 1u );
            // The contact lies half way between the two positions, and the normal points from A's
            // position towards B's.
            EXPECT_FLOAT_EQ( contacts[ 1 ].contactPoint.x, 0.75f );
            EXPECT_FLOAT_EQ( contacts[ 1 ].contactNormal.x, 1.0f );
            EXPECT_FLOAT_EQ( contacts[ 1 ].colliderPositionB.x, 1.5f );
            // Cleared first so that each frame's count stands alone; dispatchEvents delivers what
            // this frame's update posted.
            handler.received.clear();
            events.system.dispatchEvents();
            EXPECT_EQ( handler.received.size(), 2u );
        }
        // The handler is a local, so it is taken off the fixture's event system, which outlives
        // it.
        events.system.removeListener( &handler );
    }

    TEST_F( CollisionFixture, AFrameRecordsAtMost1024Contacts )
    {
        // Forty unit spheres at one point, so every ordered pair touches.
        for( uint16_t owner = 1u; owner <= 40u; ++owner )
        {
            positions.place( owner, v3( 0.0f, 0.0f, 0.0f ) );
            system.addSphereCollider( makeSphere( 1.0f ), owner );
        }
        system.update( 1u );
        // 40 x 39 contacts were found; the frame keeps the first 1,024.
        EXPECT_EQ( frameContacts().size(), 1024u );
    }

    // One run of MovingSphereTest: pName becomes the test name and radius is the mover's.
    // asCapsule says which swept image is expected: in these cases a radius of 0.25 or more
    // expects a Capsule, and 0.2 a Segment.
    struct MovingSphereCase
    {
        const char* pName;
        float radius;
        bool asCapsule;
    };

    class MovingSphereTest : public CollisionFixture, public ::testing::WithParamInterface< MovingSphereCase >
    {
    };

    TEST_P( MovingSphereTest, IsTestedAlongItsPathAndNeverAgainstItself )
    {
        const MovingSphereCase& c = GetParam();
        // A sphere it jumps over: only the swept image can reach it.
        positions.place( 2u, v3( 5.0f, 0.0f, 0.0f ) );
        // One contact is expected, the mover's as A, so the target, with None as its second mask,
        // adds none of its own.
        const SphereColliderData target = makeSphere( 0.5f, { ColliderMask_Separation, ColliderMask_None } );
        system.addSphereCollider( target, 2u );
        positions.place( 1u, v3( 2.0f, 0.0f, 0.0f ) );
        system.addSphereCollider( makeSphere( c.radius, { ColliderMask_None, ColliderMask_Separation } ), 1u );
        // Frame 1 records the mover at x 2, and frame 2 puts it at x 8. Both ends lie 3 from the
        // target at 5, beyond the summed radii of at most 1, so only the image of the path between
        // them can touch.
        system.update( 1u );
        positions.place( 1u, v3( 8.0f, 0.0f, 0.0f ) );
        system.update( 2u );
        const std::vector< ContactEventData > contacts = frameContacts();
        ASSERT_EQ( contacts.size(), 1u );
        EXPECT_EQ( contacts[ 0 ].colliderInfoA.id, 1u );
        EXPECT_EQ( contacts[ 0 ].colliderInfoB.id, 2u );
        // The image's position: the current one for a Capsule, the previous one for a Segment.
        EXPECT_FLOAT_EQ( contacts[ 0 ].colliderPositionA.x, c.asCapsule ? 8.0f : 2.0f );
    }

    // The lambda names each case after pName, e.g.
    // Radii/MovingSphereTest.IsTestedAlongItsPathAndNeverAgainstItself/Threshold.
    INSTANTIATE_TEST_SUITE_P( Radii, MovingSphereTest,
                              ::testing::Values( MovingSphereCase{ "Small", 0.2f, false },
                                                 MovingSphereCase{ "Threshold", 0.25f, true },
                                                 MovingSphereCase{ "Large", 0.5f, true } ),
                              []( const ::testing::TestParamInfo< MovingSphereCase >& info ) {
                                  return std::string( info.param.pName );
                              } );

    TEST_F( CollisionFixture, CollidersOfOneOwnerTestEachOther )
    {
        positions.place( 4u, v3( 0.0f, 0.0f, 0.0f ) );
        system.addSphereCollider( makeSphere( 1.0f ), 4u );
        SphereColliderData shifted = makeSphere( 1.0f );
        shifted.offset = v3( 1.0f, 0.0f, 0.0f );
        // Two unit spheres of owner 4, one unit apart, overlap. Two contacts mean the pair is
        // tested from each side even though they share an owner.
        system.addSphereCollider( shifted, 4u );
        system.update( 1u );
        EXPECT_EQ( frameContacts().size(), 2u );
    }

    TEST_F( CollisionFixture, TheOffsetTurnsWithTheOwner )
    {
        // A quarter turn about +y takes +x to -z.
        const float half = 0.70710678f;
        positions.place( 6u, v3( 1.0f, 2.0f, 3.0f ), Quaternion{ 0.0f, half, 0.0f, half } );
        SphereColliderData sphere = makeSphere( 1.0f );
        sphere.offset = v3( 2.0f, 0.0f, 0.0f );
        const PoolHandle handle = system.addSphereCollider( sphere, 6u );
        const ColliderSlot* pSlot = system.findCollider( handle );
        ASSERT_NE( pSlot, nullptr );
        // The offset (2, 0, 0) turns to (0, 0, −2); added to (1, 2, 3), that gives (1, 2, 1).
        EXPECT_NEAR( pSlot->position.x, 1.0f, 1e-5f );
        EXPECT_NEAR( pSlot->position.y, 2.0f, 1e-5f );
        EXPECT_NEAR( pSlot->position.z, 1.0f, 1e-5f );
        // Added at its owner's pose, with its previous position at the origin.
        EXPECT_EQ( pSlot->previousPosition.x, 0.0f );
    }

    TEST_F( CollisionFixture, QueriesSeeEveryPooledColliderTheOwnersOwnIncluded )
    {
        positions.place( 1u, v3( 0.0f, 0.0f, 0.0f ) );
        system.addSphereCollider( makeSphere( 1.0f ), 1u );
        ContactEventData records[ 4 ];
        ContactList list{ records, 0u, 4u };
        // The query sphere at x 1.5 and the owner's unit sphere at the origin overlap by 0.5, and
        // the owner's own collider is found.
        EXPECT_EQ( system.querySphere( &list, v3( 1.5f, 0.0f, 0.0f ), 1.0f, ColliderMask_None, ColliderMask_Entity ),
                   1u );
        // The query's side of the record carries id 0xffff.
        EXPECT_EQ( records[ 0 ].colliderInfoA.id, 0xffffu );
        EXPECT_EQ( records[ 0 ].colliderInfoB.id, 1u );
        // A segment of length 0 starting inside the sphere: along +Z, and still a contact at its start.
        list.count = 0u;
        EXPECT_EQ( system.querySegment( &list, v3( 0.5f, 0.0f, 0.0f ), v3( 0.5f, 0.0f, 0.0f ), ColliderMask_None,
                                        ColliderMask_Separation ),
                   1u );
        EXPECT_FLOAT_EQ( records[ 0 ].contactPoint.x, 0.5f );
        // The pair rule holds for queries too.
        list.count = 0u;
        // With the Voxel mask the sphere at the origin is not matched, though the two overlap
        // completely.
        EXPECT_EQ( system.querySphere( &list, v3( 0.0f, 0.0f, 0.0f ), 1.0f, ColliderMask_None, ColliderMask_Voxel ),
                   0u );
        // A full list still counts.
        ContactList none{ records, 0u, 0u };
        EXPECT_EQ( system.queryRay( &none, v3( -5.0f, 0.0f, 0.0f ), v3( 1.0f, 0.0f, 0.0f ), ColliderMask_None,
                                    ColliderMask_Separation ),
                   1u );
        // The return counts the contact found, while nothing is written into a list of capacity 0.
        EXPECT_EQ( none.count, 0u );
    }

    TEST_F( CollisionFixture, BoundsOfSpheresSlicesAndCakes )
    {
        AxisAlignedBox box{};
        SlicedSphereColliderData sliced{};
        sliced.type = SlicedSphereColliderData::SignatureCrc;
        sliced.radius = 2.0f;
        sliced.relativeSliceY = 0.5f;
        ASSERT_TRUE( system.computeColliderBounds( &box, sliced, v3( 1.0f, 1.0f, 1.0f ), Identity, 0xffffu ) );
        // The cut sits 0.5 of the radius above the centre: y runs from 1 + 0.5 × 2 = 2 to 1 + 2 =
        // 3, while x still spans the whole sphere from 1 − 2 = −1.
        EXPECT_FLOAT_EQ( box.min.y, 2.0f );
        EXPECT_FLOAT_EQ( box.max.y, 3.0f );
        EXPECT_FLOAT_EQ( box.min.x, -1.0f );

        CakeColliderData cake{};
        cake.type = CakeColliderData::SignatureCrc;
        cake.radius = 2.0f;
        cake.height = 1.5f;
        cake.angle = 1.5707964f;  // a quarter: the rim ends at +-45 degrees around +z
        ASSERT_TRUE( system.computeColliderBounds( &box, cake, v3( 0.0f, 0.0f, 0.0f ), Identity, 0xffffu ) );
        // The rim ends at ±45° give x = ±2 × sin 45° ≈ ±1.41421.
        EXPECT_NEAR( box.min.x, -1.41421f, 1e-4f );
        EXPECT_NEAR( box.max.x, 1.41421f, 1e-4f );
        // Both rim ends have z = 2 × cos 45°, above 0, so the centre gives the lowest z.
        EXPECT_NEAR( box.min.z, 0.0f, 1e-6f );
        EXPECT_NEAR( box.max.z, 2.0f, 1e-6f );  // the +z point lies in the slice
        EXPECT_FLOAT_EQ( box.max.y, box.min.y + 1.5f );

        AABBColliderData aabb{};
        aabb.type = AABBColliderData::SignatureCrc;
        // The sentinel shows that a false answer leaves the box as it was.
        box.min.x = 99.0f;
        EXPECT_FALSE( system.computeColliderBounds( &box, aabb, v3( 0.0f, 0.0f, 0.0f ), Identity, 0xffffu ) );
        EXPECT_EQ( box.min.x, 99.0f );
    }

    // The candidate filter keeps every contact of the walk over the whole list, in its order: random scenes of every
    // pooled shape with moving spheres (small and large), colliders coming and going, run side by side.
    TEST( CollSystemTest, TheFilteredPassGivesTheContactsOfTheWholeListWalkInItsOrder )
    {
        // A fixed seed gives the same scenes on every run, so a failing scene and frame named in
        // the message can be run again.
        std::mt19937 engine( 1214u );
        std::uniform_real_distribution< float > where( 0.0f, 12.0f );
        std::uniform_real_distribution< float > size( 0.1f, 1.5f );
        std::uniform_real_distribution< float > unit( -1.0f, 1.0f );
        // pick gives 0 to 5. Modulo 3, it chooses masks and shapes evenly; below 2, it moves an
        // owner one time in three; and 0 makes a move a far one, one time in six.
        std::uniform_int_distribution< uint32_t > pick( 0u, 5u );
        const ColliderFlagData masks[ 3 ] = { { ColliderMask_Separation, ColliderMask_Separation },
                                              { ColliderMask_CombatReceiver, ColliderMask_Separation },
                                              { ColliderMask_Separation, ColliderMask_None } };
        for( uint32_t scene = 0u; scene < 8u; ++scene )
        {
            test::RecordingAllocator allocator;
            FakePositions positions;
            CollSystem plain;
            CollSystem filtered;
            plain.construct();
            filtered.construct();
            // There is no event system, so only the recorded frame contacts are compared. Both
            // share the allocator and the pose map, so they see the same poses.
            ASSERT_TRUE( plain.create( &allocator, nullptr, &positions, nullptr ) );
            ASSERT_TRUE( filtered.create( &allocator, nullptr, &positions, nullptr ) );
            // filtered keeps useBroadphase as create leaves it; plain walks the whole list.
            plain.useBroadphase = false;
            std::vector< std::pair< PoolHandle, PoolHandle > > handles;
            const auto addRandom = [ & ]( uint16_t owner ) {
                positions.place( owner, v3( where( engine ), where( engine ), where( engine ) ) );
                const ColliderFlagData flags = masks[ pick( engine ) % 3u ];
                PoolHandle a = PoolHandleNone;
                PoolHandle b = PoolHandleNone;
                // Each shape is drawn once and handed to both systems, so the two pools receive
                // identical adds in the same order.
                switch( pick( engine ) % 3u )
                {
                case 0u:
                {
                    AABBColliderData box{};
                    box.flags = flags;
                    box.type = AABBColliderData::SignatureCrc;
                    box.min = v3( -size( engine ), -size( engine ), -size( engine ) );
                    box.max = v3( size( engine ), size( engine ), size( engine ) );
                    a = plain.addAabbCollider( box, owner );
                    b = filtered.addAabbCollider( box, owner );
                    break;
                }
                case 1u:
                {
                    CapsuleColliderData capsule{};
                    capsule.flags = flags;
                    capsule.type = CapsuleColliderData::SignatureCrc;
                    capsule.length = size( engine ) * 2.0f;
                    capsule.radius = size( engine ) * 0.5f;
                    // The up vector is random and not normalized; each component lies in −1 to 1.
                    capsule.upVector = v3( unit( engine ), unit( engine ), unit( engine ) );
                    a = plain.addCapsuleCollider( capsule, owner );
                    b = filtered.addCapsuleCollider( capsule, owner );
                    break;
                }
                default:
                {
                    const SphereColliderData sphere = makeSphere( size( engine ) * 0.5f, flags );
                    a = plain.addSphereCollider( sphere, owner );
                    b = filtered.addSphereCollider( sphere, owner );
                    break;
                }
                }
                handles.emplace_back( a, b );
            };
            for( uint16_t owner = 0u; owner < 120u; ++owner )
            {
                addRandom( owner );
            }
            uint16_t nextOwner = 120u;
            for( uint32_t frame = 1u; frame <= 24u; ++frame )
            {
                // Some owners move (a few far), some colliders leave and new ones come; in some frames nothing
                // moves, in others nothing comes or goes (the kept sweep list is only brought up to date).
                const bool still = frame % 4u == 0u;
                const bool sameColliders = frame % 3u != 0u;
                for( auto& entry : positions.poses )
                {
                    if( !still && pick( engine ) < 2u )
                    {
                        // A far step of 4 or a near step of 0.4, scaled per axis by a value in −1
                        // to 1.
                        const float step = pick( engine ) == 0u ? 4.0f : 0.4f;
                        entry.second.first.x += step * unit( engine );
                        entry.second.first.z += step * unit( engine );
                    }
                }
                for( uint32_t change = 0u; change < 4u && !handles.empty() && !sameColliders; ++change )
                {
                    const size_t index = size_t( pick( engine ) ) % handles.size();
                    // The owner is read from plain's slot before the removal, and both systems are
                    // told the same owner.
                    const uint16_t owner = plain.findCollider( handles[ index ].first )->ownerId;
                    plain.removeCollider( handles[ index ].first, owner );
                    filtered.removeCollider( handles[ index ].second, owner );
                    handles.erase( handles.begin() + std::ptrdiff_t( index ) );
                    // Each replacement gets a fresh owner id, counting up from 120.
                    addRandom( nextOwner++ );
                }
                plain.update( frame );
                filtered.update( frame );
                uint32_t plainCount = 0u;
                uint32_t filteredCount = 0u;
                const ContactEventData* pPlain = plain.getFrameContacts( &plainCount );
                const ContactEventData* pFiltered = filtered.getFrameContacts( &filteredCount );
                ASSERT_EQ( plainCount, filteredCount ) << "scene " << scene << " frame " << frame;
                // Every compared frame must have contacts, so the comparison below is never empty.
                EXPECT_GT( plainCount, 0u );
                for( uint32_t index = 0u; index < plainCount; ++index )
                {
                    // Records must match byte for byte and in the same position, so the filter may
                    // neither drop, add nor reorder contacts.
                    ASSERT_EQ( 0, std::memcmp( &pPlain[ index ], &pFiltered[ index ], sizeof( ContactEventData ) ) )
                        << "scene " << scene << " frame " << frame << " contact " << index;
                }
            }
            // Destroyed before the loop body ends, while the allocator and pose map still exist.
            plain.destroy();
            filtered.destroy();
        }
    }

    TEST( CollSystemTest, WithoutMemoryAddsAnswerNoneAndPassesFindNothing )
    {
        test::RecordingAllocator allocator;
        // Every allocation is refused, so create fails. The add must then answer PoolHandleNone,
        // and update and destroy must still run on the failed system.
        allocator.refuse = true;
        CollSystem system;
        system.construct();
        EXPECT_FALSE( system.create( &allocator, nullptr, nullptr, nullptr ) );
        EXPECT_EQ( system.addSphereCollider( makeSphere( 1.0f ), 1u ), PoolHandleNone );
        system.update( 1u );
        system.destroy();
    }
}  // namespace quor
