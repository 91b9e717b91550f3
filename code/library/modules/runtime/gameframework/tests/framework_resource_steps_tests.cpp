/*
 * Brings a framework context up through the file-system, mount, content, resource, generic-factory
 * and core-package steps against a temporary gamebuild folder, then checks that a core package
 * written there is bound and that a resource of a reflected type loads from it.
 * ResourceStepContext points every allocator slot of the context at one recording allocator, so
 * the final live count shows whether shut-down released everything taken during start-up and
 * loading. bringUp and takeDown run the same eight steps in opposite orders, and takeDown is
 * called before the context is destroyed. Traces go to a recorder created before the context and
 * are joined into one string for searching.
 */
#include "gameframework/sources/global/game_framework.h"

#include "testsupport/sources/global/test_allocator.h"
#include "dataschema/sources/global/reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "gameframework_testsupport/sources/global/framework_test_support.h"
#include "resource/sources/global/resource_system.h"
#include "resource_testsupport/sources/global/resource_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    // A type the generic resource table names, so that the generic step registers its code.
    struct ServerBundle
    {
        uint32_t version;
        uint32_t itemCount;
    };
    // Reflection gives the struct the signatureCrc that the test writes into the package as
    // contentFormat, and the registration of the generic type must report that same value.
    QUOR_REFLECT_STRUCT( ServerBundle, QUOR_MEMBER( version ), QUOR_MEMBER( itemCount ) );

    namespace
    {
        struct ResourceStepContext
        {
            // Declared first, so it is destroyed last and still exists while pContext is freed
            // during member destruction.
            test::RecordingAllocator allocator;
            test::TempFolder gamebuild;
            test::FakeApplication application;
            test::Arguments arguments{ { "program" } };
            std::unique_ptr< GameFramework > pContext = test::makeFramework();

            ResourceStepContext()
            {
                // The field assignments follow initialize, so whatever initialize stored in those
                // fields is replaced.
                GameFramework::initialize( pContext.get(), arguments.count(), arguments.data(), "gf_resources",
                                           &application );
                for( MemoryAllocator*& pAllocator : pContext->pAllocators )
                {
                    pAllocator = &allocator;
                }
                // Only the temporary gamebuild folder and the core package name are given; the
                // content and zip packages stay unset.
                pContext->pContentPackageName = nullptr;
                pContext->pZipPackageName = nullptr;
                pContext->pGamebuildNativePath = gamebuild.path().c_str();
                pContext->pCorePackageName = "core.rip";
            }

            ~ResourceStepContext()
            {
                // The slots are cleared in the destructor body, which runs before any member is
                // destroyed, so the framework object no longer refers to the recording allocator.
                for( MemoryAllocator*& pAllocator : pContext->pAllocators )
                {
                    pAllocator = nullptr;
                }
            }

            bool initialize( FrameworkStepId step )
            {
                return test::initializeStepUntilDone( pContext.get(), step );
            }

            void bringUp()
            {
                // ASSERT_TRUE in a void helper returns only from bringUp, so callers check the
                // context's state afterwards to stop on a failed step.
                for( const FrameworkStepId step :
                     { FrameworkStepId_FileSystem, FrameworkStepId_MountApp, FrameworkStepId_MountGamebuild,
                       FrameworkStepId_MountPackage, FrameworkStepId_ContentSystem, FrameworkStepId_ResourceSystem,
                       FrameworkStepId_GenericResourceFactory, FrameworkStepId_CoreResourcePackage } )
                {
                    ASSERT_TRUE( initialize( step ) ) << getFrameworkStepName( step );
                }
            }

            void takeDown()
            {
                // The reverse of bringUp; EXPECT_TRUE lets every remaining step still shut down
                // when one of them reports false.
                for( const FrameworkStepId step :
                     { FrameworkStepId_CoreResourcePackage, FrameworkStepId_GenericResourceFactory,
                       FrameworkStepId_ResourceSystem, FrameworkStepId_ContentSystem, FrameworkStepId_MountPackage,
                       FrameworkStepId_MountGamebuild, FrameworkStepId_MountApp, FrameworkStepId_FileSystem } )
                {
                    EXPECT_TRUE( GameFramework::shutdownStep( pContext.get(), step, true ) ) << getFrameworkStepName( step );
                }
            }
        };

        // Joins every recorded text in order, so one find locates a message even when it spans
        // several entries.
        std::string getRecorded( const test::TraceRecorder& recorder )
        {
            std::string text;
            for( const test::TraceRecorder::Text& entry : recorder.texts )
            {
                text += entry.text;
            }
            return text;
        }
    }

    TEST( FrameworkResourceSteps, TheCorePackageIsBoundAndItsGenericResourcesLoad )
    {
        test::TraceRecorder recorder;
        ResourceStepContext steps;
        const uint32_t signature = getReflectionType< ServerBundle >()->signatureCrc;
        // Writes core.rip into the gamebuild folder with one SERB resource whose contentFormat is
        // the reflected signature; its last section holds the bytes the two bundle fields are read
        // from.
        test::writePackage( &steps.allocator, steps.gamebuild, "core.rip",
                            R"({ "resources": [ { "name": "server_bundle.vxres", "type": "SERB", "contentFormat": )" +
                                std::to_string( signature ) + R"(, "sections": [
                { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "hex": "0700000003000000" } ] } ] })" );
        steps.bringUp();
        ASSERT_NE( nullptr, steps.pContext->pResourceSystem );
        ASSERT_NE( nullptr, steps.pContext->pCorePackage );
        const std::string traces = getRecorded( recorder );
        EXPECT_NE( std::string::npos, traces.find( "core resource package loaded\n" ) );
        EXPECT_NE( std::string::npos, traces.find( "registered generic resource type SERB - (ServerBundle)\n" ) );
        // fourcc packs the four-character type name into the key that registrations are looked up
        // by.
        const ResourceTypeRegistration* pRegistration =
            ResourceSystem::findRegistration( steps.pContext->pResourceSystem, test::fourcc( "SERB" ) );
        ASSERT_NE( nullptr, pRegistration );
        EXPECT_EQ( signature, pRegistration->contentFormat );

        ResourceLoadRequest* pPending = nullptr;
        void* pData = nullptr;
        ErrorId result = ErrorId_TimeOut;
        // loadResourceAndWait reports ErrorId_TimeOut while the request is pending; each pass
        // advances frame timing and updates the resource system so the request can progress, and
        // pPending carries the request between calls.
        while( result == ErrorId_TimeOut )
        {
            result = loadResourceAndWait( &pData, &pPending, test::makeKey( "server_bundle.vxres", "SERB" ),
                                          steps.pContext->pResourceSystem );
            GameFramework::updateFrameTiming( steps.pContext.get() );
            ResourceSystem::update( steps.pContext->pResourceSystem );
        }
        ASSERT_EQ( ErrorId_Ok, result );
        // The resource data holds a pointer to the bundle, so it is read through one indirection.
        const ServerBundle* pBundle = *static_cast< const ServerBundle* const* >( pData );
        EXPECT_EQ( 7u, pBundle->version );
        EXPECT_EQ( 3u, pBundle->itemCount );
        // The reference is released before takeDown so the resource system can go away with no
        // live allocation left.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( steps.pContext->pResourceSystem, pData ) );

        steps.takeDown();
        EXPECT_NE( std::string::npos, getRecorded( recorder ).find( "unregistered generic resource type SERB" ) );
        EXPECT_EQ( nullptr, steps.pContext->pResourceSystem );
        // Every block taken through the context's allocator slots must be freed; the first live
        // name points at the one left over.
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
    }

    TEST( FrameworkResourceSteps, AMissingCorePackageIsReportedAndStartUpGoesOn )
    {
        test::TraceRecorder recorder;
        ResourceStepContext steps;
        steps.bringUp();
        // No core.rip was written, so the core-package step leaves the pointer null while
        // bringUp's assertions still pass.
        EXPECT_EQ( nullptr, steps.pContext->pCorePackage );
        EXPECT_NE( std::string::npos,
                   getRecorded( recorder ).find( "Could not add core resource package! error=file not found\n" ) );
        steps.takeDown();
        EXPECT_EQ( 0u, steps.allocator.getLiveCount() ) << steps.allocator.getFirstLiveName();
    }
}
