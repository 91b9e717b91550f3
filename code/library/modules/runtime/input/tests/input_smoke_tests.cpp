/*
 * Checks that the input module links and that button 0 is named "Unknown".
 */
#include "input/sources/global/input_identifiers.h"
#include <gtest/gtest.h>
namespace quor
{
    TEST( InputSmoke, Builds ) { EXPECT_STREQ( "Unknown", input::getButtonName( 0u ) ); }
}
