#include "collision/sources/global/collider_data_reflection.h"

#include "dataschema/sources/global/reflection.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        TEST( ColliderData, ReflectedRecordsCarryTheirIdentitiesAndDefaults )
        {
            struct Case
            {
                const ReflectionType* pType;
                uint32_t signatureCrc;
                uint64_t size;
            };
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
                SCOPED_TRACE( c.pType->pName );
                EXPECT_EQ( c.pType->signatureCrc, c.signatureCrc );
                EXPECT_EQ( c.pType->size, c.size );
            }
            EXPECT_EQ( findReflectionMember( getReflectionType< CapsuleColliderData >(), "upVector" )->offset, 64u );
            EXPECT_EQ( findReflectionMember( getReflectionType< SegmentColliderData >(), "length" )->offset, 64u );
            EXPECT_EQ( SegmentColliderData{}.length, 1.0f );
        }
    }  // namespace
}  // namespace quor
