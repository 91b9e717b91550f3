/*
 * Builds probe shapes and the references that collision tests compare against. A TestShape pairs
 * one collider record of any kind, held in a variant, with a pose. The builders fill a
 * value-initialised record with its type and flags, and view() turns it into a ColliderSlot that
 * run hands to a pair test with outputs preset to Untouched. For brute-force references,
 * double-precision predicates say whether a point lies in a sphere, box or capsule grown by a
 * margin, and getSampleBounds boxes each shape. sampleOverlapOf then samples the common box of two
 * shapes for a three-valued answer. Draw supplies seeded random points, directions and rotations.
 */
#pragma once

// Shapes for the pair tests: a record of any shape with a pose, and the membership of a point in each shape (the
// brute-force references sample points with it).

#include "collision/sources/global/shape_tests.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <random>
#include <variant>

namespace quor::test
{
    // Components are laid out x, y, z, w, so the identity has w = 1.
    constexpr Quaternion Identity{ 0.0f, 0.0f, 0.0f, 1.0f };
    constexpr float Pi = 3.14159265358979f;

    // The fourth component is always 0.
    inline Vector3 v3( float x, float y, float z ) { return Vector3{ x, y, z, 0.0f }; }

    // The unit quaternion of a turn by angle about the unit axis.
    inline Quaternion turnAbout( const Vector3& axis, float angle )
    {
        // Half the angle goes into the quaternion: a turn by Pi about (0, 1, 0) gives (0, 1, 0,
        // 0). The result is a unit quaternion only when the axis is a unit vector.
        const float s = std::sin( angle * 0.5f );
        return Quaternion{ axis.x * s, axis.y * s, axis.z * s, std::cos( angle * 0.5f ) };
    }

    using AnyColliderRecord =
        std::variant< SphereColliderData, SlicedSphereColliderData, CapsuleColliderData, CylinderColliderData,
                      CakeColliderData, ConeColliderData, AABBColliderData, RayColliderData, SegmentColliderData,
                      VoxelWorldColliderData >;

    // One probe shape: its collider record plus position and orientation; builders that take no
    // orientation leave it at Identity.
    struct TestShape
    {
        AnyColliderRecord record;
        Vector3 position;
        Quaternion orientation = Identity;

        // The shape as a collider slot without owner, at rest.
        ColliderSlot view() const
        {
            ColliderSlot slot{};
            slot.position = position;
            // The previous pose equals the current one, so the slot shows no motion between
            // frames.
            slot.previousPosition = position;
            slot.orientation = orientation;
            slot.previousOrientation = orientation;
            std::visit(
                [ & ]( const auto& r ) {
                    // Copies only the bytes of whichever record the variant holds, sized by that
                    // record, into the slot's shape storage. shapeType takes the signature that
                    // makeColliderRecord stored in the record.
                    std::memcpy( static_cast< void* >( &slot.shape ), &r, sizeof( r ) );
                    slot.shapeType = r.type;
                },
                record );
            slot.ownerId = 0xFFFFu;
            return slot;
        }
    };

    // Outputs start at values no test writes, so that an output left alone shows.
    inline const Vector3 Untouched = v3( 7.0f, 7.0f, 7.0f );

    // The result of one pair test: whether it hit, and the contact point and normal it wrote.
    struct Outcome
    {
        bool hit;
        Vector3 point;
        Vector3 normal;
    };

    inline Outcome run( ShapePairTest test, const TestShape& first, const TestShape& second )
    {
        // Outputs begin at Untouched, so a test that never writes them can be detected.
        Outcome outcome{ false, Untouched, Untouched };
        outcome.hit = test( &outcome.point, &outcome.normal, first.view(), second.view() );
        return outcome;
    }

    // Compares component by component. The default 1e-4 allows float rounding, while a tolerance
    // of 0 demands equal values.
    inline void expectNear( const Vector3& actual, const Vector3& expected, float tolerance = 1e-4f )
    {
        EXPECT_NEAR( actual.x, expected.x, tolerance );
        EXPECT_NEAR( actual.y, expected.y, tolerance );
        EXPECT_NEAR( actual.z, expected.z, tolerance );
    }

    template< typename Record >
    Record makeColliderRecord( ColliderFlagData flags )
    {
        // Value-initialised, so every field a builder does not set is zero. type is the record
        // kind's SignatureCrc, which view() later copies into shapeType.
        Record record{};
        record.flags = flags;
        record.type = Record::SignatureCrc;
        return record;
    }

    // Both masks of the flags set to ColliderMask_All.
    constexpr ColliderFlagData LooksForAll{ ColliderMask_All, ColliderMask_All };

    inline TestShape sphere( Vector3 centre, float radius, ColliderFlagData flags = LooksForAll )
    {
        SphereColliderData r = makeColliderRecord< SphereColliderData >( flags );
        r.radius = radius;
        return TestShape{ r, centre };
    }
    inline TestShape slicedSphere( Vector3 centre, float radius, float relativeSliceY )
    {
        SlicedSphereColliderData r = makeColliderRecord< SlicedSphereColliderData >( LooksForAll );
        r.radius = radius;
        r.relativeSliceY = relativeSliceY;
        return TestShape{ r, centre };
    }
    inline TestShape capsule( Vector3 base, Vector3 up, float length, float radius, Quaternion q = Identity,
                              ColliderFlagData flags = LooksForAll )
    {
        // getCapsuleAxis puts the end at base + up × length, so with a unit up, length is the axis
        // length.
        CapsuleColliderData r = makeColliderRecord< CapsuleColliderData >( flags );
        r.upVector = up;
        r.length = length;
        r.radius = radius;
        return TestShape{ r, base, q };
    }
    inline TestShape cylinder( Vector3 base, float height, float radius )
    {
        CylinderColliderData r = makeColliderRecord< CylinderColliderData >( LooksForAll );
        r.height = height;
        r.radius = radius;
        return TestShape{ r, base };
    }
    inline TestShape cake( Vector3 base, float height, float radius, float angle, Quaternion q = Identity )
    {
        CakeColliderData r = makeColliderRecord< CakeColliderData >( LooksForAll );
        r.height = height;
        r.radius = radius;
        r.angle = angle;
        return TestShape{ r, base, q };
    }
    inline TestShape cone( Vector3 apex, float length, float radius, Quaternion q = Identity )
    {
        ConeColliderData r = makeColliderRecord< ConeColliderData >( LooksForAll );
        r.length = length;
        r.radius = radius;
        return TestShape{ r, apex, q };
    }
    inline TestShape aabb( Vector3 position, Vector3 min, Vector3 max )
    {
        AABBColliderData r = makeColliderRecord< AABBColliderData >( LooksForAll );
        r.min = min;
        r.max = max;
        return TestShape{ r, position };
    }
    inline TestShape ray( Vector3 origin, Vector3 direction, ColliderFlagData flags = LooksForAll )
    {
        RayColliderData r = makeColliderRecord< RayColliderData >( flags );
        r.direction = direction;
        return TestShape{ r, origin };
    }
    inline TestShape segment( Vector3 origin, Vector3 direction, float length, ColliderFlagData flags = LooksForAll )
    {
        SegmentColliderData r = makeColliderRecord< SegmentColliderData >( flags );
        r.direction = direction;
        r.length = length;
        return TestShape{ r, origin };
    }
    inline TestShape voxelWorld( const ChunkHandler* pChunks )
    {
        // Unlike the other builders, this sets the flags and type by hand. It puts world masks in
        // the first flag field and none in the second, uses ColliderData::SignatureCrc as the
        // type, and places the pose at the origin.
        VoxelWorldColliderData record{};
        record.flags = { ColliderMask_WorldAll, ColliderMask_None };
        record.type = ColliderData::SignatureCrc;
        record.pVoxelWorld = pChunks;
        return TestShape{ record, v3( 0.0f, 0.0f, 0.0f ) };
    }

    // Plain double arithmetic for the references.
    struct D3
    {
        double x, y, z;
    };
    // Widens x, y and z to double and drops the fourth component.
    inline D3 d3( const Vector3& v ) { return D3{ v.x, v.y, v.z }; }
    inline D3 operator+( D3 a, D3 b ) { return D3{ a.x + b.x, a.y + b.y, a.z + b.z }; }
    inline D3 operator-( D3 a, D3 b ) { return D3{ a.x - b.x, a.y - b.y, a.z - b.z }; }
    inline D3 operator*( D3 a, double s ) { return D3{ a.x * s, a.y * s, a.z * s }; }
    inline double dotD( D3 a, D3 b ) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    inline double lengthD( D3 a ) { return std::sqrt( dotD( a, a ) ); }

    // The distance of p from the segment a..b.
    inline double distanceToSegment( D3 p, D3 a, D3 b )
    {
        // Projects p onto the line and clamps the parameter to [0, 1]. For a = (0, 0, 0) and b =
        // (2, 0, 0), p = (1, 1, 0) gives t = 0.5 and distance 1. p = (3, 1, 0) gives t = 1.5,
        // clamped to 1, and distance √2.
        const D3 ab = b - a;
        const double squared = dotD( ab, ab );
        // A zero-length segment takes t = 0, giving the distance to a.
        double t = squared > 0.0 ? dotD( p - a, ab ) / squared : 0.0;
        t = t < 0.0 ? 0.0 : ( t > 1.0 ? 1.0 : t );
        return lengthD( p - ( a + ab * t ) );
    }

    // The capsule axis, turned by the orientation or as stored.
    inline void getCapsuleAxis( D3& base, D3& end, const TestShape& shape, bool turned )
    {
        // With turned set, up is rotated by the shape's orientation; otherwise it is used as
        // stored.
        const CapsuleColliderData& c = std::get< CapsuleColliderData >( shape.record );
        D3 u = d3( c.upVector );
        if( turned )
        {
            const Quaternion& q = shape.orientation;
            // v' = v + 2w (q x v) + 2 q x (q x v)
            const D3 qv{ q.x, q.y, q.z };
            const auto crossD = []( D3 a, D3 b ) {
                return D3{ a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
            };
            // t = 2 (q × u), then u' = u + w t + q × t, which expands the formula above; q is not
            // normalised here.
            const D3 t = crossD( qv, u ) * 2.0;
            u = u + t * q.w + crossD( qv, t );
        }
        base = d3( shape.position );
        end = base + u * c.length;
    }

    // Grown by margin: positive margins take in the points up to that far outside.
    inline bool isInSphere( const TestShape& s, D3 p, double margin )
    {
        return lengthD( p - d3( s.position ) ) <= std::get< SphereColliderData >( s.record ).radius + margin;
    }
    inline bool isInSortedBox( const TestShape& s, D3 p, double margin )
    {
        // fmin and fmax order each axis, so a box whose min exceeds its max on some axis still
        // spans the same interval.
        const AABBColliderData& b = std::get< AABBColliderData >( s.record );
        const D3 a = d3( s.position ) + d3( b.min );
        const D3 c = d3( s.position ) + d3( b.max );
        return p.x >= std::fmin( a.x, c.x ) - margin && p.x <= std::fmax( a.x, c.x ) + margin &&
               p.y >= std::fmin( a.y, c.y ) - margin && p.y <= std::fmax( a.y, c.y ) + margin &&
               p.z >= std::fmin( a.z, c.z ) - margin && p.z <= std::fmax( a.z, c.z ) + margin;
    }
    inline bool isInCapsule( const TestShape& s, D3 p, double margin, bool turned )
    {
        D3 base{}, end{};
        getCapsuleAxis( base, end, s, turned );
        return distanceToSegment( p, base, end ) <= std::get< CapsuleColliderData >( s.record ).radius + margin;
    }

    // A box around the shape (a capsule's axis both turned and as stored), for the sampling grids.
    inline void getSampleBounds( D3& low, D3& high, const TestShape& s )
    {
        const D3 p = d3( s.position );
        // Sets low and high to the box spanning a and b, grown by r on every side.
        const auto around = [ & ]( D3 a, D3 b, double r ) {
            low = D3{ std::fmin( a.x, b.x ) - r, std::fmin( a.y, b.y ) - r, std::fmin( a.z, b.z ) - r };
            high = D3{ std::fmax( a.x, b.x ) + r, std::fmax( a.y, b.y ) + r, std::fmax( a.z, b.z ) + r };
        };
        // Each branch boxes the shape. A cone of length 2 and radius 0.8, for example, gets the
        // ball of radius √4.64 ≈ 2.15 around its position.
        if( const auto* pSphere = std::get_if< SphereColliderData >( &s.record ) )
        {
            around( p, p, pSphere->radius );
        }
        else if( const auto* pSliced = std::get_if< SlicedSphereColliderData >( &s.record ) )
        {
            around( p, p, pSliced->radius );
        }
        else if( const auto* pBox = std::get_if< AABBColliderData >( &s.record ) )
        {
            around( p + d3( pBox->min ), p + d3( pBox->max ), 0.0 );
        }
        else if( const auto* pCylinder = std::get_if< CylinderColliderData >( &s.record ) )
        {
            // Cylinder and cake span from the base up the y axis by their height; their
            // orientation is not applied here.
            around( p, p + D3{ 0.0, pCylinder->height, 0.0 }, pCylinder->radius );
        }
        else if( const auto* pCake = std::get_if< CakeColliderData >( &s.record ) )
        {
            around( p, p + D3{ 0.0, pCake->height, 0.0 }, pCake->radius );
        }
        else if( const auto* pCone = std::get_if< ConeColliderData >( &s.record ) )
        {
            // Any orientation: the ball around the apex that holds the whole cone.
            around( p, p, std::sqrt( double( pCone->length ) * pCone->length + double( pCone->radius ) * pCone->radius ) );
        }
        else
        {
            // Any other record is read as a capsule, and std::get throws std::bad_variant_access
            // for a ray, segment or voxel world. The capsule's box is the union of the boxes
            // around its turned and stored axes, so it holds either reading of isInCapsule.
            const double r = std::get< CapsuleColliderData >( s.record ).radius;
            D3 base{}, turnedEnd{}, storedEnd{};
            getCapsuleAxis( base, turnedEnd, s, true );
            getCapsuleAxis( base, storedEnd, s, false );
            D3 lowA{}, highA{};
            around( base, turnedEnd, r );
            lowA = low;
            highA = high;
            around( base, storedEnd, r );
            low = D3{ std::fmin( low.x, lowA.x ), std::fmin( low.y, lowA.y ), std::fmin( low.z, lowA.z ) };
            high = D3{ std::fmax( high.x, highA.x ), std::fmax( high.y, highA.y ), std::fmax( high.z, highA.z ) };
        }
    }

    // Seeded draws.
    struct Draw
    {
        // mt19937 is deterministic, so a given seed repeats the same draws on every run.
        std::mt19937 engine;
        explicit Draw( uint32_t seed ) : engine( seed ) {}
        // Builds a fresh distribution on each call, drawing from [low, high).
        float uniform( float low, float high ) { return std::uniform_real_distribution< float >( low, high )( engine ); }
        Vector3 point( float extent ) { return v3( uniform( -extent, extent ), uniform( -extent, extent ), uniform( -extent, extent ) ); }
        Vector3 unit()
        {
            // Rejection sampling keeps only cube points inside the unit ball, so the normalised
            // directions are not biased toward the cube's corners. It also drops points within 0.1
            // of the centre, where squared ≤ 0.01, before dividing by the length.
            for( ;; )
            {
                const Vector3 v = point( 1.0f );
                const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
                if( squared > 0.01f && squared <= 1.0f )
                {
                    const float l = std::sqrt( squared );
                    return v3( v.x / l, v.y / l, v.z / l );
                }
            }
        }
        // A random unit axis and an angle drawn from [-Pi, Pi).
        Quaternion rotation() { return turnAbout( unit(), uniform( -Pi, Pi ) ); }
    };

    // The answer of a brute-force reference: the shapes certainly overlap, certainly do not, or lie too close to
    // decide at the sampling step.
    enum class Overlap
    {
        Yes,
        No,
        Unsure,
    };

    template< typename InA, typename InB >
    Overlap sampleOverlap( D3 low, D3 high, double step, double margin, InA inA, InB inB );

    // sampleOverlap over the part of the space where both shapes can lie.
    template< typename InA, typename InB >
    Overlap sampleOverlapOf( const TestShape& a, const TestShape& b, double step, double margin, InA inA, InB inB )
    {
        // Intersects the two shapes' boxes and grows the result by margin. When the boxes do not
        // meet, low exceeds high on some axis, the loops run zero times and the answer is No.
        D3 lowA{}, highA{}, lowB{}, highB{};
        getSampleBounds( lowA, highA, a );
        getSampleBounds( lowB, highB, b );
        const D3 low{ std::fmax( lowA.x, lowB.x ) - margin, std::fmax( lowA.y, lowB.y ) - margin,
                      std::fmax( lowA.z, lowB.z ) - margin };
        const D3 high{ std::fmin( highA.x, highB.x ) + margin, std::fmin( highA.y, highB.y ) + margin,
                       std::fmin( highA.z, highB.z ) + margin };
        return sampleOverlap( low, high, step, margin, inA, inB );
    }

    // Samples a grid of the given step over the box [low, high]: Yes when a point lies in both shapes, No when no
    // point lies in both grown by margin (which must exceed the grid's half diagonal), otherwise Unsure.
    template< typename InA, typename InB >
    Overlap sampleOverlap( D3 low, D3 high, double step, double margin, InA inA, InB inB )
    {
        // step must be positive, or the loops never end.
        bool nearly = false;
        for( double x = low.x; x <= high.x; x += step )
        {
            for( double y = low.y; y <= high.y; y += step )
            {
                for( double z = low.z; z <= high.z; z += step )
                {
                    const D3 p{ x, y, z };
                    // Tries the grown shapes first, and only then the exact test that decides Yes.
                    // margin must exceed half the grid diagonal, which is 0.05 × √3 / 2 ≈ 0.043
                    // for step 0.05. An overlap point lies that close to some grid point, so that
                    // grid point is in both grown shapes and rules out No.
                    if( inA( p, margin ) && inB( p, margin ) )
                    {
                        if( inA( p, 0.0 ) && inB( p, 0.0 ) )
                        {
                            return Overlap::Yes;
                        }
                        nearly = true;
                    }
                }
            }
        }
        // Unsure means some point was in both grown shapes but none was in both exact ones.
        return nearly ? Overlap::Unsure : Overlap::No;
    }
}  // namespace quor::test
