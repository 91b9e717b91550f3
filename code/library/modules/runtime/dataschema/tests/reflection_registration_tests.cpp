#include "dataschema/sources/global/reflection.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "registration_module.h"

#include <gtest/gtest.h>

namespace quor
{
    // No code outside its own source file names the type: its module's table, registered through the module's
    // function, is what puts it into the indexes, also when the indexes were built before.
    TEST( ReflectionRegistration, ATypeOnlyItsModuleTableNamesIsFoundByNameAndSignature )
    {
        ASSERT_NE( nullptr, findReflectionTypeByName( "uint32" ) );  // the indexes are built now
        ASSERT_TRUE( registerRegistrationModuleTypes() );
        ASSERT_TRUE( registerRegistrationModuleTypes() );  // a second registration changes nothing

        const ReflectionType* pByName = findReflectionTypeByName( "TableOnlyRecord" );
        ASSERT_NE( nullptr, pByName );
        EXPECT_EQ( pByName, findReflectionTypeByHash( 0x7AB1E001u ) );
        EXPECT_EQ( 8u, pByName->size );
        // Its member types come with it.
        EXPECT_NE( nullptr, findReflectionTypeByName( "sint16[2]" ) );
        EXPECT_EQ( 0u, getReflectionIndexStatistics().duplicateNameCount );
    }

    TEST( ReflectionRegistration, ANullTableIsRefused )
    {
        EXPECT_FALSE( registerReflectionTypeTable( nullptr ) );
    }
}  // namespace quor
