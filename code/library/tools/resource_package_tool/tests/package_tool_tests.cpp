// The package tool end to end: a description in, a package and its content files out, read back by the independent
// python3 reader and by the loader's own binding.
#include "testsupport/sources/global/os_test_support.h"
#include "resource/sources/global/resource_package.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quor
{
    namespace
    {
        // Names the tool binary below the folder in QUOR_BINARY_DIR, or below the working folder
        // when that variable is unset.
        std::string getToolPath()
        {
            const char* pBinary = getenv( "QUOR_BINARY_DIR" );
            return std::string( pBinary != nullptr ? pBinary : "." ) +
                   "/code/library/tools/resource_package_tool/resource_package_tool";
        }

        // Names the reader script below the folder in QUOR_SOURCE_DIR, falling back to the working
        // folder like getToolPath.
        std::string getReaderPath()
        {
            const char* pSource = getenv( "QUOR_SOURCE_DIR" );
            return std::string( pSource != nullptr ? pSource : "." ) +
                   "/code/library/tools/resource_package_tool/tests/read_package.py";
        }
    }

    TEST( ResourcePackageTool, WritesPackagesThatAnIndependentReaderAccepts )
    {
        test::TempFolder folder;
        // The description exercises a named resource with a dependency and three section forms
        // (hex bytes with one pointer and one reference fixup, text with alignmentShift 4, and 64
        // zeros). It also has a second named resource and a resource given only by id, with no
        // name and no sections.
        test::writeTextFile( folder / "description.json", R"({ "resources": [
            { "name": "a", "type": "TSTA", "contentFormat": 4660, "dependencies": [ { "name": "b", "type": "TSTB" } ],
              "sections": [ { "kind": 3, "hex": "0102030405", "pointerFixups": [ [ 0, 1, 0, 2 ] ],
                              "referenceFixups": [ [ 1, 0, 8 ] ] },
                            { "kind": 0, "text": "resident data...", "alignmentShift": 4 },
                            { "kind": 2, "zeros": 64 } ] },
            { "name": "b", "type": "TSTB", "sections": [ { "kind": 0, "text": "shared" } ] },
            { "id": 1, "type": "ZERO" } ] })" );
        // The tool must exit with 0. The reader prints entries sorted by id, so the id-only
        // resource comes first and "a" last, though the description lists "a" first. The text
        // section shows as 0/16/4 because "resident data..." is 16 bytes with shift 4, and
        // "shared" as 0/6/3.
        ASSERT_EQ( 0, system( ( getToolPath() + " " + folder.path() + "/description.json " + folder.path() +
                                "/out.rip " + folder.path() )
                                  .c_str() ) );
        // Ids are python3's zlib.crc32 of the names; sorted by id.
        EXPECT_EQ( "00000001:ZERO format=00000000 name= deps=[] sections=[] init=-\n"
                   "71beeff9:TSTB format=00000000 name=b deps=[] sections=[0/6/3] init=-\n"
                   "e8b7be43:TSTA format=00001234 name=a deps=[71beeff9:TSTB] sections=[3/40/3,0/16/4,2/64/3] "
                   "init=data=0102030405 ptr=0>1@0:2 ref=1:0@8\n",
                   test::runCommand( "python3 " + getReaderPath() + " " + folder.path() + "/out.rip " + folder.path() ) );

        const std::string image = test::readTextFile( folder / "out.rip" );
        std::string aligned( image.size() + 8u, '\0' );
        // Moves the copy to the next 8-byte boundary inside the padded string. If data() % 8 is 3,
        // the offset is (8 - 3) % 8 = 5, and if it is 0 the offset is 0; the 8 extra bytes always
        // cover the offset.
        char* pImage = aligned.data() + ( 8u - reinterpret_cast< uintptr_t >( aligned.data() ) % 8u ) % 8u;
        memcpy( pImage, image.data(), image.size() );
        ResourcePackageView view;
        // The same bytes go through the runtime binding, so the package is checked by both
        // readers.
        ASSERT_EQ( ErrorId_Ok, bindResourcePackage( &view, pImage, image.size(), "out.rip" ) );
        EXPECT_EQ( 3u, view.pHeader->resourceCount );
        // "a" has the highest id of the three, so in the id-sorted package it is entry 2.
        EXPECT_EQ( 2u, findResourcePackageEntry( view, ResourceReference{ 0xe8b7be43u, 0x41545354u } ) );
    }

    // Each description breaks one rule the first test keeps: resources as an object, an over-long
    // type, an odd count of hex digits, a two-number pointer fixup, a resource with neither name
    // nor id, and text that is not JSON.
    TEST( ResourcePackageTool, RefusesMalformedDescriptions )
    {
        test::TempFolder folder;
        const char* const descriptions[] = {
            R"({ "resources": { } })",
            R"({ "resources": [ { "name": "x", "type": "TOOLONG" } ] })",
            R"({ "resources": [ { "name": "x", "type": "ABCD", "sections": [ { "hex": "abc" } ] } ] })",
            R"({ "resources": [ { "name": "x", "type": "ABCD", "sections": [ { "pointerFixups": [ [ 0, 1 ] ] } ] } ] })",
            R"({ "resources": [ { "type": "ABCD" } ] })",
            "not json",
        };
        for( const char* pDescription : descriptions )
        {
            test::writeTextFile( folder / "bad.json", pDescription );
            // The tool's messages go to /dev/null, and only a nonzero exit status is checked for
            // each description.
            EXPECT_NE( 0, system( ( getToolPath() + " " + folder.path() + "/bad.json " + folder.path() + "/bad.rip " +
                                    folder.path() + " > /dev/null" )
                                      .c_str() ) )
                << pDescription;
        }
    }
}
