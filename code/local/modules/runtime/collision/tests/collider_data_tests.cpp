/*
 * Checks the reflected collider record types. Each type's signature and byte size must match a
 * fixed expected value, and a few member offsets and one default are pinned. Records holding NaN,
 * infinite, negative or too-large floats must be refused by both isColliderRecordSound and
 * getColliderArrayEntry. The second test builds each record in a zeroed 16-byte-aligned buffer of
 * MaxColliderDataSize bytes, sets only its type and one float at a reflected offset, and asks both
 * readers for the same verdict.
 */
#include "collision/sources/global/collider_data_reflection.h"

#include "dataschema/sources/global/reflection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        TEST( ColliderData, ReflectedRecordsCarryTheirIdentitiesAndDefaults )
        {
            // One row per record type: its reflection entry and the signature and size that entry
            // must report.
            struct Case
            {
                const ReflectionType* pType;
                uint32_t signatureCrc;
                uint64_t size;
            };
            // Every size listed is a multiple of 16, so records packed back to back keep 16-byte
            // alignment; any layout change that alters a record's size fails this table.
            const Case cases[] = {
                { getReflectionType< ColliderData >(), 0x552199f2u, 48u },
                { getReflectionType< SphereColliderData >(), 0xcc215a2du, 64u },
                { getReflectionType< SlicedSphereColliderData >(), 0xaffefccdu, 80u },
                { getReflectionType< CapsuleColliderData >(), 0xc986a88au, 96u },
                { getReflectionType< CylinderColliderData >(), 0x4f451540u, 64u },
                { getReflectionType< CakeColliderData >(), 0x0a79a502u, 80u },
                { getReflectionType< ConeColliderData >(), 0x74bbb363u, 64u },
                { getReflectionType< AABBColliderData >(), 0xc6fda101u, 80u },
                { getReflectionType< RayColliderData >(), 0x78e152e8u, 64u },
                { getReflectionType< SegmentColliderData >(), 0xa098f405u, 80u },
                { getReflectionType< ColliderArray >(), 0x84430bb9u, 32u },
            };
            for( const Case& c : cases )
            {
                // Attaches the type's reflected name to any failure in this iteration, so a
                // mismatch names its record.
                SCOPED_TRACE( c.pType->pName );
                EXPECT_EQ( c.pType->signatureCrc, c.signatureCrc );
                EXPECT_EQ( c.pType->size, c.size );
            }
            // Upvector in a capsule and length in a segment both start 64 bytes into their
            // records.
            EXPECT_EQ( findReflectionMember( getReflectionType< CapsuleColliderData >(), "upVector" )->offset, 64u );
            EXPECT_EQ( findReflectionMember( getReflectionType< SegmentColliderData >(), "length" )->offset, 64u );
            // A default-constructed segment has length 1, not zero.
            EXPECT_EQ( SegmentColliderData{}.length, 1.0f );
        }

        // Gives the byte offset of a named reflected member of T; the result of
        // findReflectionMember is used unchecked, so the name must exist in T's reflection.
        template< typename T >
        uint64_t memberAt( const char* pName )
        {
            return findReflectionMember( getReflectionType< T >(), pName )->offset;
        }

        TEST( ColliderData, RecordsWithValuesNoIslandCanHoldAreRefused )
        {
            // These two feed the non-finite rows below.
            const float nan = std::nanf( "" );
            const float inf = INFINITY;
            struct Case
            {
                uint32_t type;
                uint64_t memberOffset;  // the float changed, from the record's start
                float value;
                // The verdict both isColliderRecordSound and the array reader must give.
                bool sound;
            };
            // Adding 4u or 8u to a vector member's offset reaches its second or third float.
            // Finite but huge values such as a 4.25e37 radius or a 3e9 length are refused like NaN
            // and infinity. An offset y of -5000 is refused while -50 passes, so magnitude is
            // bounded, not just finiteness. The last row shows an unknown type is refused even
            // with all floats zero.
            const Case cases[] = {
                { SphereColliderData::SignatureCrc, memberAt< SphereColliderData >( "radius" ), 0.5f, true },
                { SphereColliderData::SignatureCrc, memberAt< SphereColliderData >( "radius" ), 1024.0f, true },
                { SphereColliderData::SignatureCrc, memberAt< SphereColliderData >( "radius" ), 4.25e37f, false },
                { SphereColliderData::SignatureCrc, memberAt< SphereColliderData >( "radius" ), nan, false },
                { SphereColliderData::SignatureCrc, memberAt< SphereColliderData >( "radius" ), -1.0f, false },
                { SphereColliderData::SignatureCrc, memberAt< ColliderData >( "offset" ), inf, false },
                { SphereColliderData::SignatureCrc, memberAt< ColliderData >( "offset" ) + 4u, -5000.0f, false },
                { SphereColliderData::SignatureCrc, memberAt< ColliderData >( "offset" ) + 4u, -50.0f, true },
                { SlicedSphereColliderData::SignatureCrc, memberAt< SlicedSphereColliderData >( "relativeSliceY" ), nan, false },
                { CapsuleColliderData::SignatureCrc, memberAt< CapsuleColliderData >( "length" ), 3.0e9f, false },
                { CapsuleColliderData::SignatureCrc, memberAt< CapsuleColliderData >( "upVector" ) + 4u, nan, false },
                { CylinderColliderData::SignatureCrc, memberAt< CylinderColliderData >( "height" ), inf, false },
                { CakeColliderData::SignatureCrc, memberAt< CakeColliderData >( "angle" ), nan, false },
                { ConeColliderData::SignatureCrc, memberAt< ConeColliderData >( "radius" ), 1e30f, false },
                { AABBColliderData::SignatureCrc, memberAt< AABBColliderData >( "max" ), -1e30f, false },
                { AABBColliderData::SignatureCrc, memberAt< AABBColliderData >( "max" ) + 4u, 2.0f, true },
                { RayColliderData::SignatureCrc, memberAt< RayColliderData >( "direction" ), nan, false },
                { SegmentColliderData::SignatureCrc, memberAt< SegmentColliderData >( "length" ), 1e9f, false },
                { SegmentColliderData::SignatureCrc, memberAt< SegmentColliderData >( "length" ), 12.0f, true },
                { ColliderData::SignatureCrc, memberAt< ColliderData >( "offset" ) + 8u, 7.0f, true },
                { 0x12345678u, memberAt< ColliderData >( "offset" ), 0.0f, false },  // no shape
            };
            for( const Case& c : cases )
            {
                // Zeroed so that only the type and the tested float differ from zero; the 16-byte
                // alignment lets the bytes be viewed as a ColliderData.
                alignas( 16 ) uint8_t record[ MaxColliderDataSize ] = {};
                ColliderData* pBase = reinterpret_cast< ColliderData* >( record );
                // The type is written through the base view, at the place every record shares.
                pBase->type = c.type;
                std::memcpy( record + c.memberOffset, &c.value, sizeof( float ) );
                // On failure, prints the type in hex, then the offset and value in decimal.
                EXPECT_EQ( c.sound, isColliderRecordSound( record ) ) << std::hex << c.type << " at " << std::dec
                                                                       << c.memberOffset << " = " << c.value;
                // The array reader hands out only sound records.
                const uint32_t offset = 0u;
                // Wraps the one record in a single-entry array at offset 0 so it is entry 0.
                ColliderArray array{};
                array.list = { pBase, 1u };
                // The cast only fits the field's pointer type; the array is used within this
                // iteration while offset lives.
                array.offsets = { const_cast< uint32_t* >( &offset ), 1u };
                EXPECT_EQ( c.sound, getColliderArrayEntry( array, 0u ) != nullptr ) << std::hex << c.type;
            }
        }
    }  // namespace
}  // namespace quor
