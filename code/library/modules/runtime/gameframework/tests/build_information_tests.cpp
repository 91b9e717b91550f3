/*
 * Tests the build texts and the build number, and the four memory blocks the framework declares.
 * It also checks that the default GameApplication handlers trace their own names at info level.
 * Finally it covers GameFrameworkConfig: that it is registered for reflection under a fixed hash,
 * and how its JSON reader treats missing, mistyped and truncated input. Each test builds its own
 * objects and asserts only on what those return or record.
 */
#include "gameframework/sources/global/build_information.h"

#include "base/sources/global/memory_allocator.h"
#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "gameframework/sources/global/game_application.h"
#include "gameframework/sources/global/game_framework.h"
#include "gameframework/sources/global/game_framework_config.h"
#include "dataschema/sources/global/reflection.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    TEST( BuildInformation, Texts )
    {
        EXPECT_STREQ( "vi_dezorurad_uzeduz", getProgramName() );
        EXPECT_STREQ( "1.0.0", getVersion() );
        EXPECT_STREQ( "189885", getBuildNumber() );
        EXPECT_STREQ( "master", getBuildConfigurationName() );
        EXPECT_STREQ( "release_1_5_x_switch", getBranchName() );
        uint32_t value = 0u;
        // The number reported as a value must equal the number in the build number text.
        getBuildNumberValue( &value );
        EXPECT_EQ( 189885u, value );
    }

    TEST( BuildInformation, MemoryBlocksOfTheFramework )
    {
        const MemoryBlockConfiguration* pConfiguration = getGameFrameworkMemoryBlocks();
        // The pointers are compared, so the framework's table must be the very one
        // getMemoryBlockConfiguration hands out.
        ASSERT_EQ( getMemoryBlockConfiguration(), pConfiguration );
        ASSERT_EQ( 4u, pConfiguration->count );
        struct Expected
        {
            const char* pName;
            uint64_t size;
        };
        // Sizes are in bytes: 209715200 is 200 × 1024 × 1024 and 104857600 is 100 × 1024 × 1024.
        // The resource init block has size 0.
        const Expected expected[] = { { "GameFramework_Default", 209715200u },
                                      { "GameFramework_Application", 209715200u },
                                      { "GameFramework_ResourceInit", 0u },
                                      { "GameFramework_ResourceData", 104857600u } };
        for( uint64_t index = 0u; index < 4u; ++index )
        {
            const MemoryBlockDescriptor& descriptor = pConfiguration->pDescriptors[ index ];
            EXPECT_STREQ( expected[ index ].pName, descriptor.pName );
            EXPECT_EQ( expected[ index ].size, descriptor.size );
            // Every block must be 128-byte aligned and of the main memory type.
            EXPECT_EQ( 128u, descriptor.alignment );
            EXPECT_EQ( MemoryType_Main, descriptor.type );
        }
    }

    TEST( GameApplication, DefaultsTraceTheirNames )
    {
        test::FakeApplication application;
        GameApplication* pApplication = &application;
        test::TraceRecorder recorder;
        EXPECT_TRUE( pApplication->handleDidBecomeActive() );
        pApplication->handleWillResignActive();
        pApplication->handleWillTerminate();
        pApplication->handleSaveState();
        pApplication->handleLocalNotification();
        pApplication->userRatesApp();
        pApplication->handleQuitRequest();
        EXPECT_FALSE( pApplication->query() );
        // query adds no trace, so eight calls give the seven texts expected below, each ending in
        // a newline.
        std::vector< std::string > texts;
        for( const test::TraceRecorder::Text& text : recorder.texts )
        {
            EXPECT_EQ( TraceLevel_Info, text.level );
            texts.push_back( text.text );
        }
        const std::vector< std::string > expected = {
            "GameApplication::handleDidBecomeActive\n",   "GameApplication::handleWillResignActive\n",
            "GameApplication::handleWillTerminate\n",     "GameApplication::handleSaveState\n",
            "GameApplication::handleLocalNotification\n", "GameApplication::userRatesApp\n",
            "GameApplication::handleQuitRequest\n" };
        EXPECT_EQ( expected, texts );
    }

    TEST( GameFrameworkConfig, IsRegisteredUnderItsSignature )
    {
        // Looking the type up by its hash and by its C++ type must give the same object.
        const ReflectionType* pType = findReflectionTypeByHash( 0x2f2328f1u );
        ASSERT_NE( nullptr, pType );
        EXPECT_EQ( getReflectionType< GameFrameworkConfig >(), pType );
        // The reflected size is fixed, so any change to the struct's layout shows up here.
        EXPECT_EQ( 260u, pType->size );
    }

    TEST( GameFrameworkConfig, ReadsJsonTextKeepingWhatTheTextLacks )
    {
        test::RecordingAllocator allocator;
        // Allocations made while parsing go to the recording allocator for the scope of the test.
        ScopedThreadAllocator scope( &allocator );
        struct Case
        {
            const char* pText;
            const char* pExpected;
            ErrorId expectedError;
        };
        // A missing key or a non-string value leaves the field as it was and still returns Ok. A
        // text cut off inside a string gives an error and also leaves the field unchanged.
        const Case cases[] = {
            { "{\"gamebuild\": \"/builds/7\"}", "/builds/7", ErrorId_Ok },
            { "{\"other\": true}", "kept", ErrorId_Ok },
            { "{\"gamebuild\": 12}", "kept", ErrorId_Ok },
            { "{\"gamebuild\": \"", "kept", ErrorId_ParseError },
        };
        for( const Case& entry : cases )
        {
            GameFrameworkConfig config = {};
            // The field is seeded with "kept" so the test can tell whether the reader wrote it.
            strcpy( config.gamebuild, "kept" );
            const ErrorId error = readGameFrameworkConfigFromJson( &config, entry.pText, strlen( entry.pText ), 0u );
            // The failing case accepts any code other than Ok; only success is compared exactly.
            if( entry.expectedError == ErrorId_Ok )
            {
                EXPECT_EQ( ErrorId_Ok, error ) << entry.pText;
            }
            else
            {
                EXPECT_NE( ErrorId_Ok, error ) << entry.pText;
            }
            EXPECT_STREQ( entry.pExpected, config.gamebuild ) << entry.pText;
        }
    }
}
