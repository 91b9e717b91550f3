/*
 * Test support that builds a resource package from a JSON description, writes it and its content
 * files into a temporary folder, and runs a resource system over that folder. makeKey forms the
 * lookup key from a name's CRC-32 and a four-character type code. getRecord steps back from
 * resource data to the LoadedResource header stored just before it. The fixture's SetUp mounts the
 * folder at "/content", creates a content system and then a resource system. A test calls
 * addPackage before load. TearDown removes the package, then the resource system, then the content
 * system, which is the reverse of creation.
 */
#pragma once

#include "base/sources/global/crc.h"
#include "testsupport/sources/global/test_bytes.h"
#include "testsupport/sources/global/test_output.h"
#include "file_testsupport/sources/global/file_test_support.h"
#include "resource/sources/global/content_system.h"
#include "resource/sources/global/resource_package_writer.h"
#include "resource/sources/global/resource_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::test
{
    // Packs the first four bytes with the first one lowest, so "ABCD" gives 0x44434241. The text
    // needs at least four readable bytes, and no terminator is checked.
    inline uint32_t fourcc( const char* pText )
    {
        return uint32_t( uint8_t( pText[ 0 ] ) ) | ( uint32_t( uint8_t( pText[ 1 ] ) ) << 8u ) |
               ( uint32_t( uint8_t( pText[ 2 ] ) ) << 16u ) | ( uint32_t( uint8_t( pText[ 3 ] ) ) << 24u );
    }

    inline ResourceReference makeKey( const char* pName, const char* pType )
    {
        return ResourceReference{ computeStringCrc32( pName ), fourcc( pType ) };
    }

    inline LoadedResource* getRecord( void* pData )
    {
        // Only valid for pointers handed out by the resource system, whose LoadedResource record
        // sits directly before the data.
        return reinterpret_cast< LoadedResource* >( static_cast< uint8_t* >( pData ) - sizeof( LoadedResource ) );
    }

    // Writes the package built from the description as folder/<fileName> and its content files beside it.
    inline void writePackage( MemoryAllocator* pAllocator, const TempFolder& folder, const std::string& fileName,
                              const std::string& description )
    {
        ResourcePackageBuild build;
        // ASSERT_EQ returns from this void function on failure, so nothing is written for a
        // description that does not build.
        ASSERT_EQ( ErrorId_Ok, buildResourcePackageFromJson( &build, pAllocator,
                                                             StringRange{ description.data(),
                                                                          description.data() + description.size() } ) );
        writeTextFile( folder / fileName,
                       std::string( reinterpret_cast< const char* >( build.image.pData ), build.image.usedSize ) );
        for( uint64_t index = 0u; index < build.fileCount; ++index )
        {
            // Forty hex digits for a SHA-1 digest plus the terminator.
            char name[ 41 ];
            formatSha1HexText( name, sizeof( name ), build.getFile( index ).digest );
            // Each content file is named by the hex text of its digest.
            writeTextFile( folder / name, std::string( reinterpret_cast< const char* >( build.getFileData( index ) ),
                                                       build.getFile( index ).size ) );
        }
        // Runs only after every file has been copied out, because the image and file data belong
        // to build.
        build.destroy();
    }

    // A file system with "/content" on a temporary folder, a content system and a resource system over it.
    class ResourceSystemFixture : public FileSystemFixture
    {
      protected:
        void SetUp() override
        {
            FileSystemFixture::SetUp();
            mountNative( "/content", folder.path() );
            const Result< ContentSystem* > content =
                ContentSystem::create( &allocator, ContentSystemDescription{ pFileSystem, "/content", 64u } );
            ASSERT_EQ( ErrorId_Ok, content.error );
            pContent = content.value;
            // Starts with a section budget of zero. A test that needs another budget calls
            // createSystem again.
            createSystem( 0u );
        }

        void TearDown() override
        {
            destroySystem();
            ContentSystem::destroy( &allocator, pContent );
            FileSystemFixture::TearDown();
        }

        void createSystem( uint64_t sectionBudget )
        {
            // Destroying first lets a test call createSystem again. Any added package goes away
            // with the old system.
            destroySystem();
            ResourceSystemConfig config = {};
            config.pGeneralSectionAllocator = &allocator;
            // Budgeted sections come from sectionAllocator, kept apart from the general allocator.
            config.pBudgetedSectionAllocator = &sectionAllocator;
            config.pContentSystem = pContent;
            config.sectionBudget = sectionBudget;
            config.maxLoadedResources = 64u;
            // As many as the framework makes room for: a program's tests register every generic type it links.
            config.maxResourceTypes = 128u;
            config.maxPackages = 4u;
            config.maxLoadListEntries = 32u;
            const Result< ResourceSystem* > created = ResourceSystem::create( &allocator, config );
            ASSERT_EQ( ErrorId_Ok, created.error );
            pSystem = created.value;
        }

        void destroySystem()
        {
            if( pSystem != nullptr )
            {
                // The package is removed while its system still exists, and the pointer is cleared
                // so a second call does nothing.
                if( pPackage != nullptr )
                {
                    ResourceSystem::removePackage( pSystem, pPackage );
                    pPackage = nullptr;
                }
                ResourceSystem::destroy( &allocator, pSystem );
                pSystem = nullptr;
            }
        }

        // Writes and adds the package, and waits until it is bound.
        void addPackage( const std::string& description, const char* pName = "test.rip" )
        {
            writePackage( &allocator, folder, pName, description );
            const Result< ResourcePackage* > added =
                ResourceSystem::addPackage( pSystem, ( std::string( "/content/" ) + pName ).c_str() );
            ASSERT_EQ( ErrorId_Ok, added.error );
            pPackage = added.value;
            // Waits with no time limit, so a package that never binds stalls the test.
            const ErrorId waited = ResourceSystem::waitForPackageLoads( pSystem, pPackage, WaitForeverNs );
            if( waited != ErrorId_Ok )
            {
                // A package that fails to load is removed by the wait: the tear-down must not remove it again.
                pPackage = nullptr;
            }
            // Asserted only after pPackage is cleared, so a failing wait still leaves TearDown
            // with nothing stale to remove.
            ASSERT_EQ( ErrorId_Ok, waited );
        }

        // Issues a load request for the key and blocks until the resource is ready. A rejected
        // request returns its error without waiting.
        Result< void* > load( const char* pName, const char* pType )
        {
            const Result< ResourceLoadRequest* > request = ResourceSystem::requestLoad( pSystem, makeKey( pName, pType ) );
            if( !request.isOk() )
            {
                return Result< void* >::failure( request.error );
            }
            return ResourceSystem::waitForResource( pSystem, request.value, WaitForeverNs );
        }

        // Receives the resource system's budgeted sections.
        RecordingAllocator sectionAllocator;
        ContentSystem* pContent = nullptr;
        ResourceSystem* pSystem = nullptr;
        // Only the most recently added package is tracked, and only that one is removed by
        // destroySystem.
        ResourcePackage* pPackage = nullptr;
    };
}
