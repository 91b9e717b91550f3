/*
 * Tests that registerServerEntityTemplateTypes sets the server and client entity template resource
 * types (ETSR and ETCR) to the content format 0x1FB4F31D, and leaves the base and registry
 * template types with their own formats. It returns true when there is no resource system, and it
 * returns false with a logged message when ETSR still holds a loaded resource. The third test runs
 * the same registration through the dedicated server's ClientServerBundle start-up step, which
 * then fails because this resource system holds no bundle. All three tests use the fixture's
 * pSystem, allocator, folder and package helpers.
 */
#include "server/sources/global/server_entity_templates.h"

#include "server/sources/global/dedicated_server_application.h"

#include "testsupport/sources/global/test_output.h"
#include "dataschema/sources/global/generic_resource_types.h"
#include "gameframework/sources/global/game_framework.h"
#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "dataschema/sources/global/reflection.h"
#include "resource_testsupport/sources/global/resource_test_support.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        using ServerEntityTemplateTypes = test::ResourceSystemFixture;

        // Finds the registration for a four-character type code and returns its contentFormat. A
        // missing registration adds a test failure and gives 0, so the caller's comparison fails
        // instead of reading through a null pointer.
        uint32_t getFormat( ResourceSystem* pSystem, const char* pCode )
        {
            const ResourceTypeRegistration* pRegistration = ResourceSystem::findRegistration( pSystem, test::fourcc( pCode ) );
            EXPECT_NE( nullptr, pRegistration ) << pCode;
            return pRegistration != nullptr ? pRegistration->contentFormat : 0u;
        }
    }

    TEST_F( ServerEntityTemplateTypes, StartUpReplacesTheGenericFormatOfServerAndClientTemplates )
    {
        // The server's types, then the generic type table as the framework registers it.
        DedicatedServerApplication application;
        application.registerReflectionTypes();
        const GenericResourceTypeTable table = getGenericResourceTypeTable();
        // Each entry that has a reflected type is registered with its signature CRC as its format.
        // Entries without a type are skipped, since they have no CRC.
        for( uint64_t index = 0u; index < table.count; ++index )
        {
            if( table.pEntries[ index ].pType != nullptr )
            {
                ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType(
                                           pSystem, table.pEntries[ index ].typeCode,
                                           table.pEntries[ index ].pType->signatureCrc, 0u ) );
            }
        }
        // The base and registry formats are kept from before the server step, to show below that
        // the step does not change them.
        const uint32_t baseFormat = getFormat( pSystem, "ETBR" );
        const uint32_t registryFormat = getFormat( pSystem, "ETRR" );
        EXPECT_EQ( findReflectionTypeByName( "EntityTemplateServer" )->signatureCrc, getFormat( pSystem, "ETSR" ) );
        // Before the step, ETSR has a format other than the one the step installs, so the checks
        // after it show a real change.
        EXPECT_NE( 0x1FB4F31Du, getFormat( pSystem, "ETSR" ) );

        ASSERT_TRUE( registerServerEntityTemplateTypes( pSystem ) );
        EXPECT_EQ( 0x1FB4F31Du, getFormat( pSystem, "ETSR" ) );
        EXPECT_EQ( 0x1FB4F31Du, getFormat( pSystem, "ETCR" ) );
        // The replaced ETSR registration has no flags, and ETCR is served by the system's generic
        // handler.
        EXPECT_EQ( 0u, ResourceSystem::findRegistration( pSystem, test::fourcc( "ETSR" ) )->flags );
        EXPECT_EQ( &pSystem->genericHandler, ResourceSystem::findRegistration( pSystem, test::fourcc( "ETCR" ) )->pHandler );
        // The other template types keep the table's formats.
        EXPECT_EQ( baseFormat, getFormat( pSystem, "ETBR" ) );
        EXPECT_EQ( registryFormat, getFormat( pSystem, "ETRR" ) );
    }

    TEST_F( ServerEntityTemplateTypes, AnAnswerWithoutResourceSystemAndAFailureThatStopsTheStartUp )
    {
        EXPECT_TRUE( registerServerEntityTemplateTypes( nullptr ) );

        // A type with a live resource cannot be registered again: the start-up step reports it and fails.
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, test::fourcc( "ETSR" ), 0u, 0u ) );
        addPackage( R"({ "resources": [ { "name": "live", "type": "ETSR", "contentFormat": 7,
            "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] },
                          { "kind": 0, "zeros": 112 } ] } ] })" );
        const Result< void* > loaded = load( "live", "ETSR" );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        bool registered = true;
        const std::string output =
            test::captureOutput( [ & ] { registered = registerServerEntityTemplateTypes( pSystem ); } );
        EXPECT_FALSE( registered );
        EXPECT_NE( std::string::npos,
                   output.find( "[vi_dezorurad_uzeduz] Could not register the entity template resource types" ) )
            << output;
        // After the failed step, ETSR still has format 0 from the registration above.
        EXPECT_EQ( 0u, getFormat( pSystem, "ETSR" ) );
        // Releasing the loaded reference leaves the fixture with no live resource at teardown.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
    }

    TEST_F( ServerEntityTemplateTypes, TheClientServerBundleStepRegistersThemOnTheFrameworksResourceSystem )
    {
        // ETSR starts with format 1, so the 0x1FB4F31D checks after the failed step show that the
        // step replaced it.
        ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType( pSystem, test::fourcc( "ETSR" ), 1u, 0u ) );
        test::Arguments arguments( { "server", "-config", folder / "server_config.json" } );
        std::unique_ptr< GameFramework > pContext = test::makeFramework();
        DedicatedServerApplication application;
        GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), "server_tests", &application );
        // The framework is given the fixture's allocator and resource system, so the step
        // registers the types on pSystem. Both are set back to null at the end, after stopServer.
        pContext->pAllocators[ 0 ] = &allocator;
        application.configure( &pContext->commandLine, pContext.get() );
        pContext->pResourceSystem = pSystem;

        // The types are registered before the bundle is asked for; this resource system has no bundle, so the step
        // then fails.
        bool done = true;
        const std::string output = test::captureOutput(
            [ & ] { done = application.startServer( StartServerStep_ClientServerBundle, true ); } );
        EXPECT_FALSE( done );
        EXPECT_NE( std::string::npos, output.find( "[vi_dezorurad_uzeduz] Could not load client server resources\n" ) )
            << output;
        EXPECT_EQ( 0x1FB4F31Du, getFormat( pSystem, "ETSR" ) );
        EXPECT_EQ( 0x1FB4F31Du, getFormat( pSystem, "ETCR" ) );

        // Stopping the same step undoes the partial start-up. Its output is captured and dropped.
        test::captureOutput( [ & ] { application.stopServer( StartServerStep_ClientServerBundle, true ); } );
        pContext->pResourceSystem = nullptr;
        pContext->pAllocators[ 0 ] = nullptr;
    }
}
