/*
 * Sets up and tears down the content services the framework runs on: a content system rooted at
 * "/content" of the framework's file system, a resource system that reads through it, the
 * registration of the generic resource types, and the core package loaded from "/gamebuild". Each
 * create step stores its result in the GameFramework context, and each shutdown step releases only
 * what is non-null and then nulls it, so shutdown is correct after a partial start. The resource
 * system is configured with the content system pointer, so the content system must be created
 * first. Steps that can span frames keep their progress in the context
 * (genericResourceTypes.nextIndex, pCorePackage) and answer false to be called again.
 */
#include "gameframework/sources/global/framework_resource_steps.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/generic_resource_types.h"
#include "dataschema/sources/global/reflection.h"
#include "gameframework/sources/global/game_framework.h"
#include "resource/sources/global/content_system.h"
#include "resource/sources/global/resource_system.h"

namespace quor::framework
{
    namespace
    {
        // The table's entries are laid out with a stride of entrySize bytes, not the size of
        // GenericResourceTypeEntry, so the offset is computed by hand: entrySize 48 and index 3
        // give byte 144. There is no bounds check; callers keep index below count.
        const GenericResourceTypeEntry& getTypeEntry( const GenericResourceTypeList& list, uint64_t index )
        {
            return *reinterpret_cast< const GenericResourceTypeEntry* >(
                static_cast< const uint8_t* >( list.pEntries ) + index * list.entrySize );
        }
    }

    bool createContentSystem( GameFramework* pContext )
    {
        const Result< ContentSystem* > created = ContentSystem::create(
            pContext->pAllocators[ 0 ], ContentSystemDescription{ pContext->pFileSystem, "/content", 1024u } );
        // A failed creation asks the framework to quit and answers false, so the step is reported
        // as not done.
        if( !created.isOk() )
        {
            traceError( "Could not create content system! error=%s\n", getErrorText( created.error ) );
            GameFramework::requestQuit( pContext );
            return false;
        }
        pContext->pContentSystem = created.value;
        return true;
    }

    void destroyContentSystem( GameFramework* pContext )
    {
        if( pContext->pContentSystem != nullptr )
        {
            ContentSystem::destroy( pContext->pAllocators[ 0 ], pContext->pContentSystem );
            pContext->pContentSystem = nullptr;
        }
    }

    bool createResourceSystem( GameFramework* pContext )
    {
        // Zero-initialized so that every field not set below keeps the value zero.
        ResourceSystemConfig config = {};
        config.pBudgetedSectionAllocator = pContext->pAllocators[ 0 ];
        config.pGeneralSectionAllocator = pContext->pAllocators[ 0 ];
        config.pContentSystem = pContext->pContentSystem;
        config.sectionBudget = 0u;
        config.maxLoadedResources = 24000u;
        config.maxResourceTypes = 128u;
        config.maxPackages = 32u;
        config.maxLoadListEntries = 10240u;
        const Result< ResourceSystem* > created = ResourceSystem::create( pContext->pAllocators[ 0 ], config );
        if( !created.isOk() )
        {
            traceError( "Could not create resource system! error=%s\n", getErrorText( created.error ) );
            GameFramework::requestQuit( pContext );
            return false;
        }
        pContext->pResourceSystem = created.value;
        return true;
    }

    void destroyResourceSystem( GameFramework* pContext )
    {
        if( pContext->pResourceSystem != nullptr )
        {
            ResourceSystem::destroy( pContext->pAllocators[ 0 ], pContext->pResourceSystem );
            pContext->pResourceSystem = nullptr;
        }
    }

    // On the first call the table is copied into the context with nextIndex 0. The loop advances
    // nextIndex in the context itself, so when it ends nextIndex equals count and records how far
    // registration got; unregistration walks back from there.
    bool registerGenericResourceTypes( GameFramework* pContext, bool firstCall )
    {
        GenericResourceTypeList& list = pContext->genericResourceTypes;
        if( firstCall )
        {
            const GenericResourceTypeTable table = getGenericResourceTypeTable();
            list = GenericResourceTypeList{ table.pEntries, table.count, table.entrySize, 0u };
        }
        // Without a resource system nothing is registered and nextIndex stays 0, which leaves
        // unregistration nothing to undo.
        if( pContext->pResourceSystem == nullptr )
        {
            return true;
        }
        for( ; list.nextIndex < list.count; ++list.nextIndex )
        {
            const GenericResourceTypeEntry& entry = getTypeEntry( list, list.nextIndex );
            // An entry without a type is passed over, but nextIndex still moves past it.
            if( entry.pType == nullptr )
            {
                continue;
            }
            ResourceSystem::registerGenericResourceType( pContext->pResourceSystem, entry.typeCode,
                                                         entry.pType->signatureCrc, 0u );
            traceVerbose( "registered generic resource type %y - (%s)\n", entry.typeCode, entry.pType->pFullName );
        }
        return true;
    }

    // Types are unregistered in reverse order of registration, from nextIndex - 1 down to 0. With
    // count 5 and all registered, entries 4, 3, 2, 1, 0 are undone in turn.
    bool unregisterGenericResourceTypes( GameFramework* pContext )
    {
        GenericResourceTypeList& list = pContext->genericResourceTypes;
        // Resetting the list makes a repeated shutdown call a no-op.
        if( pContext->pResourceSystem == nullptr || list.pEntries == nullptr )
        {
            list = GenericResourceTypeList{};
            return true;
        }
        while( list.nextIndex != 0u )
        {
            const GenericResourceTypeEntry& entry = getTypeEntry( list, list.nextIndex - 1u );
            if( entry.pType != nullptr )
            {
                // On a timeout nextIndex is not decremented, so the next call retries the same
                // entry and the step answers false until it succeeds.
                if( ResourceSystem::unregisterResourceType( pContext->pResourceSystem, entry.typeCode ) ==
                    ErrorId_TimeOut )
                {
                    return false;
                }
                traceVerbose( "unregistered generic resource type %y - (%s)\n", entry.typeCode, entry.pType->pFullName );
            }
            --list.nextIndex;
        }
        list = GenericResourceTypeList{};
        return true;
    }

    bool loadCoreResourcePackage( GameFramework* pContext, bool firstCall )
    {
        ResourceSystem* pSystem = pContext->pResourceSystem;
        if( pSystem == nullptr )
        {
            return true;
        }
        // Only the first call adds the package. A missing name yields the path "/gamebuild/". A
        // failed add is traced, but the step answers true: start-up goes on without a core
        // package.
        if( firstCall )
        {
            char path[ 260 ];
            formatStringToBuffer( path, sizeof( path ), "/gamebuild/%s",
                          pContext->pCorePackageName != nullptr ? pContext->pCorePackageName : "" );
            const Result< ResourcePackage* > added = ResourceSystem::addPackage( pSystem, path );
            if( !added.isOk() )
            {
                traceError( "Could not add core resource '%s' package! error=%s\n", path, getErrorText( added.error ) );
                return true;
            }
            pContext->pCorePackage = added.value;
        }
        // Covers later calls after the add failed, and calls after a failed load cleared the
        // pointer.
        if( pContext->pCorePackage == nullptr )
        {
            return true;
        }
        // The resource system is updated before each wait, so the load advances on every call; a
        // timeout answers false, and the framework calls the step again.
        ResourceSystem::update( pSystem );
        const ErrorId error = ResourceSystem::waitForPackageLoads( pSystem, pContext->pCorePackage, 0u );
        if( error == ErrorId_Ok )
        {
            traceInfo( "core resource package loaded\n" );
            return true;
        }
        if( error == ErrorId_TimeOut )
        {
            return false;
        }
        // The wait has removed the package already.
        pContext->pCorePackage = nullptr;
        traceError( "Could not add core resource package! error=%s\n", getErrorText( error ) );
        return true;
    }

    void removeCoreResourcePackage( GameFramework* pContext )
    {
        // The package is removed only when both it and the system exist, but the pointer is always
        // cleared.
        if( pContext->pCorePackage != nullptr && pContext->pResourceSystem != nullptr )
        {
            ResourceSystem::removePackage( pContext->pResourceSystem, pContext->pCorePackage );
        }
        pContext->pCorePackage = nullptr;
    }

    void updateResourceSystem( GameFramework* pContext )
    {
        if( pContext->pResourceSystem != nullptr )
        {
            ResourceSystem::update( pContext->pResourceSystem );
        }
    }
}
