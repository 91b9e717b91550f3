/*
 * Drives the component interpolator, which keeps a fixed pool of entries found by entity id, each
 * holding frames of values taken from an entity's receive image, and on each update writes blended
 * values into the entity's own image. InterpolatedEntity joins a receive component and an
 * interpolator component over two 64-byte images laid out by one Description. receiveState writes
 * a server state into the receive image, and shown reads the result back from the own image. The
 * fixture creates a four-entry interpolator before each test, destroys it after, and step runs one
 * update for one entity. The remaining tests build their own interpolator to check sizing, failed
 * allocation, refused values and the initialize and shutdown callbacks.
 */
#include "entity/sources/global/component_interpolator.h"

#include "entity/sources/global/transport_buffer.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace quor
{
    namespace
    {
        // Both images are 64 bytes. Each offset below places one value, with the 16-byte vector
        // and quaternion at 16 and 32 so they keep 16-byte alignment.
        constexpr uint32_t ImageSize = 64u;
        constexpr uint16_t LinearOffset = 0u;
        constexpr uint16_t AngleOffset = 4u;
        constexpr uint16_t VectorOffset = 16u;
        constexpr uint16_t QuaternionOffset = 32u;
        // Nothing in these tests writes the Uint32 at 48, so it stays zero in both images.
        constexpr uint16_t PlainOffset = 48u;

        // Every other descriptor field stays zero, and the interpolation index starts as invalid.
        BindingDescriptor makeDescriptor( uint32_t type, uint32_t interpolation, uint16_t offset )
        {
            BindingDescriptor descriptor{};
            descriptor.type = type;
            descriptor.interpolationType = interpolation;
            descriptor.bufferOffset = offset;
            descriptor.interpolationIndex = InvalidInterpolationIndex;
            return descriptor;
        }

        // One interpolated value of each kind, and one value that is only replicated.
        struct Description
        {
            // A descriptor's index is the value index that getValuePointer takes. Index 1 gives
            // the angle float, and index 4, which is not interpolated, gives null.
            BindingDescriptor descriptors[ 5 ] = {
                makeDescriptor( ComponentValueType_Float, ComponentInterpolationType_Linear, LinearOffset ),
                makeDescriptor( ComponentValueType_Float, ComponentInterpolationType_Angle, AngleOffset ),
                makeDescriptor( ComponentValueType_Vector3, ComponentInterpolationType_Linear, VectorOffset ),
                makeDescriptor( ComponentValueType_Quaternion, ComponentInterpolationType_Linear, QuaternionOffset ),
                makeDescriptor( ComponentValueType_Uint32, ComponentInterpolationType_None, PlainOffset ),
            };
            TransportBufferDescription description{};

            Description()
            {
                description.descriptors.pData = descriptors;
                description.descriptors.count = 5u;
                description.bufferSize = ImageSize;
                // With this false, addEntity adds nothing and still succeeds, as the pool test
                // shows.
                description.hasInterpolationData = true;
            }
        };

        // A client entity: its receive image (what the server sent last) and its interpolator image.
        class InterpolatedEntity
        {
          public:
            // Both components share one description. Through pReceiveComponent, the interpolator
            // component reaches the receive image that update takes new states from.
            explicit InterpolatedEntity( EntityId id )
            {
                receive.pBuffer = receiveImage;
                receive.bufferSize = ImageSize;
                receive.pDescription = &layout.description;
                receive.lastUpdateTime = 0u;
                component.header.entityId = id;
                // Active by flag. isActive.pValue keeps its default until a test points it at a
                // byte to turn the entity off.
                component.header.flags = ComponentFlag_Active;
                component.pBuffer = ownImage;
                component.bufferSize = ImageSize;
                component.pDescription = &layout.description;
                component.pReceiveComponent = &receive;
            }

            // Writes all four interpolated values and stamps the tick as the receive time. A
            // Vector3 takes 16 bytes here, so it holds a fourth float, passed as 0.
            void receiveState( uint32_t tick, float linear, float angle = 0.0f, Vector3 vector = Vector3{},
                               Quaternion rotation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } )
            {
                memcpy( receiveImage + LinearOffset, &linear, 4u );
                memcpy( receiveImage + AngleOffset, &angle, 4u );
                memcpy( receiveImage + VectorOffset, &vector, 16u );
                memcpy( receiveImage + QuaternionOffset, &rotation, 16u );
                receive.lastUpdateTime = tick;
            }

            template< typename T >
            T shown( uint16_t offset ) const
            {
                // Copied out with memcpy, so the byte offset needs no alignment for T.
                T value;
                memcpy( &value, ownImage + offset, sizeof( T ) );
                return value;
            }

            Description layout;
            alignas( 16 ) uint8_t receiveImage[ ImageSize ] = {};
            alignas( 16 ) uint8_t ownImage[ ImageSize ] = {};
            ReceiveTransportBufferComponent receive{};
            InterpolatorComponent component{};
        };

        class ComponentInterpolatorTest : public testing::Test
        {
          protected:
            // Four entries; the pool test fills exactly these.
            void SetUp() override { ASSERT_TRUE( ComponentInterpolator::create( &interpolator, &allocator, 4u ) ); }
            void TearDown() override { ComponentInterpolator::destroy( &interpolator ); }

            void step( InterpolatedEntity* pEntity, float seconds )
            {
                // One component, a count of 1, and the frame's length in seconds.
                ComponentInterpolator::update( &interpolator, &pEntity->component, 1u, seconds );
            }

            const ComponentInterpolatorEntry& entry( EntityId id )
            {
                // Returns an empty entry on a miss, so the caller can still read fields after the
                // failed expectation has marked the test.
                const ComponentInterpolatorEntry* pEntry = ComponentInterpolator::findEntity( &interpolator, id );
                EXPECT_NE( pEntry, nullptr );
                static const ComponentInterpolatorEntry s_none{};
                return pEntry != nullptr ? *pEntry : s_none;
            }

            test::RecordingAllocator allocator;
            ComponentInterpolator interpolator{};
        };
    }

    TEST_F( ComponentInterpolatorTest, FollowsTheServerClockAcrossThreeFrames )
    {
        // Each state's value is its tick, so the shown value tells where between its two frames the clock stands.
        // A state of tick t is due at t x 33 ms.
        struct Step
        {
            uint32_t receivedTick;  // 0: nothing new
            float seconds;
            // Expected interpolator clock after the step, in milliseconds.
            uint32_t currentTime;
            uint32_t fromTick;
            uint32_t toTick;
            // Expected linear value: the from tick, plus the tick gap times the fraction of the
            // span between the two frames' times that the clock has passed.
            float shown;
        };
        // Worked rows: with 102 the span is 3300 to 3366, which is 66 ms, and 3320 shows 100 + 2 x
        // 20 / 66. At 1.1 times speed the clock goes 3342, then 3364, but the next 22 ms would
        // pass 3366, so it stops there and the frames become 102 and 108. After 121, 3960 + 50 ms
        // is held at 3993. From 4073, 20 ms would pass 4092, so 15 ms gives 4088, then the clock
        // holds at 4092.
        const Step steps[] = {
            // The first state fills all three frames and is shown as it is.
            { 100u, 0.02f, 3300u, 100u, 100u, 100.0f },
            { 0u, 0.02f, 3300u, 100u, 100u, 100.0f },
            // A second state: the clock moves on from the first one at normal speed.
            { 102u, 0.02f, 3320u, 100u, 102u, 100.0f + 2.0f * 20.0f / 66.0f },
            // More than 5 ticks behind the newest state: 1.1 times speed (22 ms per 20).
            { 108u, 0.02f, 3342u, 100u, 102u, 100.0f + 2.0f * 42.0f / 66.0f },
            { 0u, 0.02f, 3364u, 100u, 102u, 100.0f + 2.0f * 64.0f / 66.0f },
            // Reaching the to frame moves on to the waiting state.
            { 0u, 0.02f, 3366u, 102u, 108u, 102.0f },
            { 0u, 0.02f, 3386u, 102u, 108u, 102.0f + 6.0f * 20.0f / 198.0f },
            // More than 10 ticks behind: snap to the newest state.
            { 120u, 0.02f, 3960u, 120u, 120u, 120.0f },
            // Without a newer state the clock stops at the to frame.
            { 0u, 0.05f, 3960u, 120u, 120u, 120.0f },
            { 121u, 0.05f, 3993u, 120u, 121u, 121.0f },
            { 0u, 0.04f, 3993u, 120u, 121u, 121.0f },
            { 124u, 0.04f, 4033u, 121u, 124u, 121.0f + 3.0f * 40.0f / 99.0f },
            { 0u, 0.04f, 4073u, 121u, 124u, 121.0f + 3.0f * 80.0f / 99.0f },
            // Overshooting the to frame without a newer state: 0.75 times speed (15 ms per 20), then it stops.
            { 0u, 0.02f, 4088u, 121u, 124u, 121.0f + 3.0f * 95.0f / 99.0f },
            { 0u, 0.02f, 4092u, 121u, 124u, 124.0f },
        };
        InterpolatedEntity entity( 7u );
        for( size_t index = 0u; index < sizeof( steps ) / sizeof( steps[ 0 ] ); ++index )
        {
            const Step& s = steps[ index ];
            // Zero marks a step with no new state, so the receive image keeps its last one.
            if( s.receivedTick != 0u )
            {
                // The linear value equals the tick; the other values keep receiveState's defaults.
                entity.receiveState( s.receivedTick, float( s.receivedTick ) );
            }
            step( &entity, s.seconds );
            const ComponentInterpolatorEntry& e = entry( 7u );
            EXPECT_EQ( e.currentTime, s.currentTime ) << "step " << index;
            EXPECT_EQ( e.frames[ e.fromFrame ].tick, s.fromTick ) << "step " << index;
            EXPECT_EQ( e.frames[ e.toFrame ].tick, s.toTick ) << "step " << index;
            EXPECT_NEAR( entity.shown< float >( LinearOffset ), s.shown, 1e-4f ) << "step " << index;
            // The target tick is the to frame's tick.
            EXPECT_EQ( ComponentInterpolator::getTargetTick( &interpolator, 7u ), s.toTick );
        }
        EXPECT_EQ( entity.shown< uint32_t >( PlainOffset ), 0u ) << "values that are not interpolated stay alone";
    }

    TEST_F( ComponentInterpolatorTest, FirstStateFillsAllFramesAndStampsItsTime )
    {
        InterpolatedEntity entity( 3u );
        entity.receiveState( 100u, 5.0f, 1.0f, Vector3{ 1.0f, 2.0f, 3.0f, 0.0f } );
        // Zero seconds, so the first state alone fills the entry.
        step( &entity, 0.0f );
        const ComponentInterpolatorEntry& e = entry( 3u );
        EXPECT_TRUE( e.hasFirstFrame );
        for( const InterpolationFrame& frame : e.frames )
        {
            EXPECT_EQ( frame.tick, 100u );
            // 3300 is tick 100 at 33 ms a tick.
            EXPECT_EQ( frame.time, 3300u );
            // Float index 0 is the linear value, 5, and vector index 0 is the one vector.
            EXPECT_EQ( frame.pFloats[ 0 ], 5.0f );
            EXPECT_EQ( frame.pVectors[ 0 ].z, 3.0f );
        }
        const Vector3* pVectors = nullptr;
        const Quaternion* pQuaternions = nullptr;
        // Hands back pointers to the vectors and quaternions held for tick 100.
        ASSERT_TRUE( ComponentInterpolator::getValueAtTick( &interpolator, 3u, 100u, &pVectors, &pQuaternions ) );
        EXPECT_EQ( pVectors[ 0 ].y, 2.0f );
        EXPECT_EQ( pQuaternions[ 0 ].w, 1.0f );
        // No frame holds tick 101, so this lookup fails.
        EXPECT_FALSE( ComponentInterpolator::getValueAtTick( &interpolator, 3u, 101u, &pVectors, &pQuaternions ) );
        // Value index 1 is the angle descriptor, which received 1.0.
        EXPECT_EQ( *static_cast< float* >(
                       ComponentInterpolator::getValuePointer( ComponentInterpolator::findEntity( &interpolator, 3u ), 1u ) ),
                   1.0f );
        // Index 4 is the Uint32 that is not interpolated, so it has no value pointer.
        EXPECT_EQ( ComponentInterpolator::getValuePointer( ComponentInterpolator::findEntity( &interpolator, 3u ), 4u ),
                   nullptr );
        // An id with no entry has no target tick.
        EXPECT_EQ( ComponentInterpolator::getTargetTick( &interpolator, 99u ), NoInterpolationTick );
    }

    TEST_F( ComponentInterpolatorTest, BlendsAnglesVectorsAndQuaternionsHalfway )
    {
        // With this, (0, 0, half, half) is 90 degrees about z.
        const float half = std::sqrt( 0.5f );
        struct Case
        {
            float fromAngle;
            float toAngle;
            float shownAngle;
            Quaternion toRotation;
        };
        // The angle takes the short way across 2 pi; an opposite-signed quaternion is the same rotation, so the
        // blend goes the short way too and never through zero.
        const Case cases[] = {
            { 6.2f, 0.1f, 0.00840734f, Quaternion{ 0.0f, 0.0f, -half, -half } },
            { 0.1f, 6.2f, 0.00840734f, Quaternion{ 0.0f, 0.0f, half, half } },
            { 1.0f, 2.0f, 1.5f, Quaternion{ 0.0f, 0.0f, half, half } },
        };
        // Halfway the short way from 6.2 to 0.1 is (6.2 + 0.1 + 2 pi) / 2 - 2 pi, about 0.0084.
        // From 0.1 to 6.2, (0.1 + 6.2 - 2 pi) / 2 gives the same value.
        EntityId id = 1u;
        for( const Case& entry : cases )
        {
            InterpolatedEntity entity( id );
            // No rotation is passed, so the first state takes the identity, and the vector starts
            // at zero.
            entity.receiveState( 100u, 0.0f, entry.fromAngle, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } );
            step( &entity, 0.02f );
            // Halfway to (2, 4, 6) is (1, 2, 3).
            entity.receiveState( 102u, 0.0f, entry.toAngle, Vector3{ 2.0f, 4.0f, 6.0f, 0.0f }, entry.toRotation );
            step( &entity, 0.033f );  // 3333 ms: halfway between 3300 and 3366
            EXPECT_NEAR( entity.shown< float >( AngleOffset ), entry.shownAngle, 1e-5f ) << entry.fromAngle;
            const Vector3 vector = entity.shown< Vector3 >( VectorOffset );
            EXPECT_NEAR( vector.x, 1.0f, 1e-6f );
            EXPECT_NEAR( vector.y, 2.0f, 1e-6f );
            EXPECT_NEAR( vector.z, 3.0f, 1e-6f );
            // Halfway between no rotation and 90 degrees about z: 45 degrees, of unit length.
            const Quaternion rotation = entity.shown< Quaternion >( QuaternionOffset );
            // A 45 degree turn about z has a half-angle of pi / 8, about 0.3927, so z is its sine
            // and w its cosine.
            EXPECT_NEAR( rotation.z, std::sin( 0.3926991f ), 1e-5f );
            EXPECT_NEAR( rotation.w, std::cos( 0.3926991f ), 1e-5f );
            // Each case's entity leaves the pool before the next case makes one under a new id.
            ComponentInterpolator::removeEntity( &interpolator, id );
            ++id;
        }
    }

    TEST_F( ComponentInterpolatorTest, OppositeQuaternionsStayTheSameRotation )
    {
        InterpolatedEntity entity( 2u );
        // All four components are 0.5, so this is a unit quaternion, and its negation below is the
        // same rotation.
        const Quaternion q{ 0.5f, 0.5f, 0.5f, 0.5f };
        entity.receiveState( 100u, 0.0f, 0.0f, Vector3{}, q );
        step( &entity, 0.02f );
        entity.receiveState( 102u, 0.0f, 0.0f, Vector3{}, Quaternion{ -0.5f, -0.5f, -0.5f, -0.5f } );
        // Taken literally, halfway between q and -q is zero, so a shown value equal to q means -q
        // was blended as q.
        step( &entity, 0.033f );
        const Quaternion shown = entity.shown< Quaternion >( QuaternionOffset );
        EXPECT_NEAR( shown.x, 0.5f, 1e-6f );
        EXPECT_NEAR( shown.w, 0.5f, 1e-6f );
    }

    TEST_F( ComponentInterpolatorTest, InactiveEntitiesLeaveAndShowTheReceivedValues )
    {
        InterpolatedEntity entity( 5u );
        entity.receiveState( 100u, 1.0f );
        step( &entity, 0.02f );
        // The first update with an active component puts it in the pool.
        EXPECT_TRUE( entity.component.isInInterpolator );

        uint8_t active = 0u;
        // A zero byte here makes the entity inactive even though its Active flag is still set.
        entity.component.isActive.pValue = &active;
        entity.receiveState( 101u, 9.0f, 2.0f, Vector3{ 1.0f, 1.0f, 1.0f, 0.0f } );
        // The inactive update removes the entry and puts the received values 9, 2 and (1, 1, 1)
        // into the own image unblended.
        step( &entity, 0.02f );
        EXPECT_FALSE( entity.component.isInInterpolator );
        EXPECT_EQ( ComponentInterpolator::findEntity( &interpolator, 5u ), nullptr );
        EXPECT_EQ( entity.shown< float >( LinearOffset ), 9.0f );
        EXPECT_EQ( entity.shown< float >( AngleOffset ), 2.0f );
        EXPECT_EQ( entity.shown< Vector3 >( VectorOffset ).y, 1.0f );

        // Active again: it comes back and starts from the newest state.
        active = 1u;
        // No new state arrives, and the re-added entry starts its frames from the last one, tick
        // 101.
        step( &entity, 0.02f );
        EXPECT_TRUE( entity.component.isInInterpolator );
        EXPECT_EQ( entry( 5u ).frames[ entry( 5u ).fromFrame ].tick, 101u );
    }

    TEST_F( ComponentInterpolatorTest, FullPoolIsTracedAndLeavesTheEntityOut )
    {
        Description layout;
        alignas( 16 ) uint8_t image[ ImageSize ] = {};
        // Ids 10 to 13 fill the four entries, all sharing one image and description.
        for( EntityId id = 10u; id < 14u; ++id )
        {
            EXPECT_TRUE( ComponentInterpolator::addEntity( &interpolator, id, image, ImageSize, &layout.description ) );
        }
        // Adding one again starts it over and takes no new entry.
        EXPECT_TRUE( ComponentInterpolator::addEntity( &interpolator, 12u, image, ImageSize, &layout.description ) );
        // Starts true, so a false result can only have come from addEntity.
        bool added = true;
        const std::string output = test::captureOutput(
            [ & ] { added = ComponentInterpolator::addEntity( &interpolator, 14u, image, ImageSize, &layout.description ); } );
        EXPECT_FALSE( added );
        EXPECT_NE( output.find( "ComponentInterpolator::addEntity m_entities is full\n" ), std::string::npos );
        EXPECT_EQ( ComponentInterpolator::findEntity( &interpolator, 14u ), nullptr );

        // Without interpolated values there is nothing to add, and that is no failure.
        layout.description.hasInterpolationData = false;
        EXPECT_TRUE( ComponentInterpolator::addEntity( &interpolator, 20u, image, ImageSize, &layout.description ) );
        EXPECT_EQ( ComponentInterpolator::findEntity( &interpolator, 20u ), nullptr );
        // A value outside the image is refused rather than read or written.
        layout.description.hasInterpolationData = true;
        // Frees one entry, so the next refusal comes from the image size alone: a 40-byte image
        // ends inside the quaternion at bytes 32 to 47.
        ComponentInterpolator::removeEntity( &interpolator, 10u );
        test::captureOutput(
            [ & ] { added = ComponentInterpolator::addEntity( &interpolator, 21u, image, 40u, &layout.description ); } );
        EXPECT_FALSE( added );
        EXPECT_EQ( ComponentInterpolator::findEntity( &interpolator, 21u ), nullptr );
    }

    TEST( ComponentInterpolatorCreation, InterpolatedValueOfAnotherTypeEndsTheProcess )
    {
        test::RecordingAllocator allocator;
        ComponentInterpolator interpolator{};
        ASSERT_TRUE( ComponentInterpolator::create( &interpolator, &allocator, 2u ) );
        Description layout;
        // A Uint32 marked for linear interpolation.
        layout.descriptors[ 4 ].interpolationType = ComponentInterpolationType_Linear;  // a Uint32
        alignas( 16 ) uint8_t image[ ImageSize ] = {};
        // EXPECT_EXIT runs the call in a child process and expects exit code 1 with any output.
        EXPECT_EXIT( ComponentInterpolator::addEntity( &interpolator, 1u, image, ImageSize, &layout.description ),
                     testing::ExitedWithCode( 1 ), "" );
        ComponentInterpolator::destroy( &interpolator );
    }

    TEST( ComponentInterpolatorCreation, SizesItsMapAndPool )
    {
        test::RecordingAllocator allocator;
        ComponentInterpolator interpolator{};
        // A capacity of 0 still yields one entry and 8 buckets.
        ASSERT_TRUE( ComponentInterpolator::create( &interpolator, &allocator, 0u ) );
        EXPECT_EQ( interpolator.entries.capacity, 1u );
        EXPECT_EQ( interpolator.bucketCount, 8u );
        // One labelled request for the map's entries and one for the entity pool.
        EXPECT_EQ( allocator.countRequests( "HashMapEntries" ), 1u );
        EXPECT_EQ( allocator.countRequests( "ComponentInterpolator::Entities" ), 1u );
        ComponentInterpolator::destroy( &interpolator );

        ASSERT_TRUE( ComponentInterpolator::create( &interpolator, &allocator, 100u ) );
        // A capacity of 100 gives 32 buckets.
        EXPECT_EQ( interpolator.bucketCount, 32u );
        ComponentInterpolator::destroy( &interpolator );

        // The pool's block cannot be had: the map goes again.
        allocator.failAfter = int64_t( allocator.allocations.size() ) + 1;
        test::captureOutput( [ & ] { EXPECT_FALSE( ComponentInterpolator::create( &interpolator, &allocator, 4u ) ); } );
        EXPECT_EQ( allocator.getLiveCount(), 0u );
    }

    TEST( ComponentInterpolatorCallbacks, InitializeAddsTheEntityAndShutdownRemovesIt )
    {
        test::RecordingAllocator allocator;
        ComponentInterpolator interpolator{};
        ASSERT_TRUE( ComponentInterpolator::create( &interpolator, &allocator, 1u ) );
        // The interpolator is the context's second member, and no entity system is given.
        ComponentContext context{ nullptr, &interpolator, &allocator };

        InterpolatedEntity first( 1u );
        // Taken from the test allocator; shutdown clears this pointer, as checked at the end.
        first.component.pBuffer = static_cast< uint8_t* >( allocator.allocate( ImageSize, 16u, 0u, "image" ) );
        // Without an entity system no receive component is found: added, but reported as incomplete.
        EXPECT_EQ( InterpolatorComponent::initialize( &first.component.header, &context, 0u ), 1 );
        EXPECT_TRUE( first.component.isInInterpolator );
        EXPECT_NE( ComponentInterpolator::findEntity( &interpolator, 1u ), nullptr );

        // The one-entry pool is taken by first, so second cannot be added. initialize still
        // returns 1 and traces the shortage.
        InterpolatedEntity second( 2u );
        std::string output;
        int32_t result = 0;
        output = test::captureOutput(
            [ & ] { result = InterpolatorComponent::initialize( &second.component.header, &context, 0u ); } );
        EXPECT_EQ( result, 1 );
        EXPECT_NE( output.find( "Out of Interpolation entries. Can not create entity\n" ), std::string::npos );

        // shutdown takes the entity out of the pool.
        InterpolatorComponent::shutdown( &first.component.header, &context );
        EXPECT_EQ( ComponentInterpolator::findEntity( &interpolator, 1u ), nullptr );
        EXPECT_EQ( first.component.pBuffer, nullptr );
        ComponentInterpolator::destroy( &interpolator );
    }
}
