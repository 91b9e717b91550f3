/*
 * Checks that ResourceReference is found in the reflection registry by name, as an 8-byte type.
 * Its members are resourceId at offset 0 and resourceType at offset 4, typed by the crc32 and
 * fourcc typedefs. The three named typedefs must all have it as their base type.
 */
#include "dataschema/sources/global/reflection.h"
#include "resource/sources/global/resource_reflection.h"

#include <gtest/gtest.h>

namespace quor
{
    TEST( ResourceReflection, TheKeyAndItsTypedefsAreReflected )
    {
        const ReflectionType* pType = findReflectionTypeByName( "ResourceReference" );
        // Lookup by name and lookup by C++ type must give the same registry object.
        ASSERT_EQ( getReflectionType< ResourceReference >(), pType );
        EXPECT_EQ( 8u, pType->size );
        ASSERT_EQ( 2u, pType->memberCount );
        EXPECT_STREQ( "resourceId", pType->pMembers[ 0 ].pName );
        EXPECT_STREQ( "crc32", pType->pMembers[ 0 ].pType->pName );
        EXPECT_STREQ( "resourceType", pType->pMembers[ 1 ].pName );
        EXPECT_EQ( 4u, pType->pMembers[ 1 ].offset );
        EXPECT_STREQ( "fourcc", pType->pMembers[ 1 ].pType->pName );
        for( const char* pName : { "MaterialReference", "WeakEntityTemplateServerResourceHandle",
                                   "WeakEffectPackageResourceHandle" } )
        {
            const ReflectionType* pTypedef = findReflectionTypeByName( pName );
            ASSERT_NE( nullptr, pTypedef ) << pName;
            EXPECT_EQ( pType, pTypedef->pBaseType ) << pName;
        }
    }
}
