/*
 * Builds, for each test, the framework's resource stack over the game build beside the program.
 * SetUp mounts the build folder natively and mounts the server_core archive from it at "/content".
 * It then creates a content system over that mount and a resource system over the content system,
 * registers resource types, and adds the core package and waits for it to load. TearDown undoes
 * this in reverse. The three pointers are the state tests share; each stays null until its step
 * succeeds, so a SetUp cut short by a failed assertion tears down only what exists.
 */
#pragma once

// The framework's file, content and resource systems over the game build that the build puts beside the program:
// the qfc archive mounted as "/content", every generic resource type registered as the framework and the start-up
// register them, and the core package loaded.

#include "behaviortree/sources/global/behavior_tree.h"
#include "dataschema/sources/global/generic_resource_types.h"
#include "entity/sources/global/entity_reflection.h"
#include "entity/sources/global/entity_template_resources.h"
#include "resource/sources/global/content_system.h"
#include "resource/sources/global/resource_system.h"
#include "file_testsupport/sources/global/file_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quor::test
{
    inline std::string getServerBuildFolder()
    {
        // With QUOR_BINARY_DIR unset, the folder is relative to the working directory:
        // "./code/local/server".
        const char* pBinary = getenv( "QUOR_BINARY_DIR" );
        return std::string( pBinary != nullptr ? pBinary : "." ) + "/code/local/server";
    }

    class GameBuildFixture : public TaskFileSystemFixture
    {
      protected:
        void SetUp() override
        {
            TaskFileSystemFixture::SetUp();
            // A fatal failure in the base fixture leaves no usable file system, so nothing below
            // may run.
            if( HasFatalFailure() )
            {
                return;
            }
            ASSERT_TRUE( registerComponentSystemReflectionTypes() );
            ASSERT_TRUE( registerVxWorldReflectionTypes() );
            ASSERT_TRUE( registerBehaviorTreeReflectionTypes() );
            mountNative( "/gamebuild_path", getServerBuildFolder() );
            const Result< MountHandle > archive =
                FileSystem::mountQfcArchiveSync( pFileSystem, "/content", "/gamebuild_path/server_core" );
            ASSERT_EQ( ErrorId_Ok, archive.error );
            const Result< ContentSystem* > content =
                ContentSystem::create( &allocator, ContentSystemDescription{ pFileSystem, "/content", 64u } );
            ASSERT_EQ( ErrorId_Ok, content.error );
            pContent = content.value;

            ResourceSystemConfig config = {};
            config.pGeneralSectionAllocator = &allocator;
            config.pBudgetedSectionAllocator = &sectionAllocator;
            config.pContentSystem = pContent;
            config.maxLoadedResources = 1024u;
            config.maxResourceTypes = 128u;
            config.maxPackages = 4u;
            config.maxLoadListEntries = 1024u;
            const Result< ResourceSystem* > created = ResourceSystem::create( &allocator, config );
            ASSERT_EQ( ErrorId_Ok, created.error );
            pSystem = created.value;

            // As the framework and the server's start-up register them.
            const GenericResourceTypeTable table = getGenericResourceTypeTable();
            for( uint64_t index = 0u; index < table.count; ++index )
            {
                const GenericResourceTypeEntry& entry = table.pEntries[ index ];
                // Table entries without a type are skipped; only entries with one are registered,
                // each under its signature CRC.
                if( entry.pType != nullptr )
                {
                    ASSERT_EQ( ErrorId_Ok, ResourceSystem::registerGenericResourceType(
                                               pSystem, entry.typeCode, entry.pType->signatureCrc, 0u ) );
                }
            }
            ASSERT_EQ( ErrorId_Ok, registerEntityTemplateResourceTypes( pSystem ) );

            const Result< ResourcePackage* > added = ResourceSystem::addPackage( pSystem, "/content/server_core.rip" );
            ASSERT_EQ( ErrorId_Ok, added.error );
            pPackage = added.value;
            ASSERT_EQ( ErrorId_Ok, ResourceSystem::waitForPackageLoads( pSystem, pPackage, WaitForeverNs ) );
        }

        void TearDown() override
        {
            if( pSystem != nullptr )
            {
                // Pending work is drained by updating until idle, before the package is removed
                // and the system destroyed.
                while( !ResourceSystem::isIdle( pSystem ) )
                {
                    ResourceSystem::update( pSystem );
                }
                if( pPackage != nullptr )
                {
                    ResourceSystem::removePackage( pSystem, pPackage );
                }
                // The resource system goes before the content system it was configured with, and
                // the base fixture's teardown runs last, after everything over its file system is
                // gone.
                ResourceSystem::destroy( &allocator, pSystem );
            }
            if( pContent != nullptr )
            {
                ContentSystem::destroy( &allocator, pContent );
            }
            TaskFileSystemFixture::TearDown();
        }

        // Given to the resource system as its budgeted section allocator, while the base fixture's
        // allocator serves general allocations.
        RecordingAllocator sectionAllocator;
        ContentSystem* pContent = nullptr;
        ResourceSystem* pSystem = nullptr;
        ResourcePackage* pPackage = nullptr;
    };
}  // namespace quor::test
