/*
 * Tracks the packages a resource system knows about: adding one by file name, binding its loaded
 * image into a fixed array of data slots, waiting for that bind, removing it, and turning keys
 * into slot/entry locations. Packages form a singly linked list headed by pFirstPackage, newest
 * first. A package gets a slot only once bindPackage succeeds, and lookups skip packages without
 * one. Shared state sits behind pSystem->lock; bindPackage, removePackageLocked,
 * findResourceInPackages and getEntry do not take it themselves.
 */
#include "resource/sources/global/resource_system_internal.h"

namespace quor
{
    using namespace resource_internal;

    // Packages.

    Result< ResourcePackage* > ResourceSystem::addPackage( ResourceSystem* pSystem, const char* pFileName )
    {
        LockScope scope( &pSystem->lock );
        // A null file name is treated as an empty name, so it still goes through the duplicate
        // check and is stored as an empty string.
        const char* pName = pFileName != nullptr ? pFileName : "";
        // This is checked before any allocation, so a full command ring fails without touching the
        // package list and the call can simply be repeated later.
        if( pSystem->commandCount == CommandCapacity )
        {
            traceError( "[resource] Resource command queue is full! try to add the command again at a later timer\n" );
            return Result< ResourcePackage* >::failure( ErrorId_OutOfMemory );
        }
        // The duplicate check compares exact names along the list; removed packages are unlinked
        // first, so a name can be added again even while its old object still waits to be freed.
        for( ResourcePackage* pPackage = pSystem->pFirstPackage; pPackage != nullptr; pPackage = pPackage->pNext )
        {
            if( isStringEqual( pPackage->fileName, pName ) )
            {
                traceError( "[resource] Package '%s' was already added before..\n", pName );
                return Result< ResourcePackage* >::failure( ErrorId_AlreadyExists );
            }
        }
        // No package is allocated when every slot is already bound, since it could never be bound;
        // that case reports the same OutOfMemory error as a failed allocation.
        ResourcePackage* pPackage = pSystem->boundSlotCount < pSystem->slotCount
                                        ? newObject< ResourcePackage >( pSystem->pAllocator, QUOR_NEW_NAME( ResourcePackage ) )
                                        : nullptr;
        if( pPackage == nullptr )
        {
            traceError( "[resource] Failed to allocate resource package '%s'! error=%s\n", pName,
                        getErrorText( ErrorId_OutOfMemory ) );
            return Result< ResourcePackage* >::failure( ErrorId_OutOfMemory );
        }
        *pPackage = ResourcePackage{};
        copyString( pPackage->fileName, sizeof( pPackage->fileName ), pName );
        pPackage->pNext = pSystem->pFirstPackage;
        pSystem->pFirstPackage = pPackage;
        // Setting this before queueing makes removePackageLocked defer freeing while the ring
        // still points at the package.
        pPackage->commandQueued = true;
        queueCommand( pSystem, ResourceCommandKind_LoadPackage, pPackage );
        // Commands run at once, so loading may already have started; the returned package has no
        // slot yet, and waitForPackageLoads reports when it does.
        processCommands( pSystem );
        return Result< ResourcePackage* >::success( pPackage );
    }

    ErrorId ResourceSystem::removePackage( ResourceSystem* pSystem, ResourcePackage* pPackage )
    {
        if( pPackage == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        LockScope scope( &pSystem->lock );
        removePackageLocked( pSystem, pPackage );
        return ErrorId_Ok;
    }

    // Expects the lock to be held; unlinking first hides the package from lookups, and clearing
    // pOwner before release stops getSlotPackage from returning it.
    void ResourceSystem::removePackageLocked( ResourceSystem* pSystem, ResourcePackage* pPackage )
    {
        unlinkPackage( pSystem, pPackage );
        if( pPackage->pSlot != nullptr )
        {
            pPackage->pSlot->pOwner = nullptr;
            releaseSlot( pSystem, pPackage->pSlot );
            pPackage->pSlot = nullptr;
        }
        if( pPackage->commandQueued || pPackage->loading )
        {
            // The ring or the content system still names it: it goes when that command or load comes back.
            pPackage->removed = true;
            return;
        }
        MemoryAllocator::deleteObject( pSystem->pAllocator, pPackage );
    }

    // Polls until the package fails, gets a slot or the time runs out; the lock is dropped at the
    // end of each pass so other threads can make progress.
    ErrorId ResourceSystem::waitForPackageLoads( ResourceSystem* pSystem, ResourcePackage* pPackage,
                                                 uint64_t timeoutNs )
    {
        if( pPackage == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        const uint64_t startNs = getTimeNs();
        for( ;; )
        {
            {
                LockScope scope( &pSystem->lock );
                // A failed package is removed here, so after an error return the caller must not
                // use pPackage again.
                if( pPackage->error != ErrorId_Ok )
                {
                    const ErrorId error = pPackage->error;
                    removePackageLocked( pSystem, pPackage );
                    return error;
                }
                if( pPackage->pSlot != nullptr )
                {
                    return ErrorId_Ok;
                }
                processFinishedLoads( pSystem, getRemainingNs( startNs, timeoutNs ) );
                // A package held back by the unload cool-down would otherwise never start inside a long wait.
                if( timeoutNs != 0u && pSystem->cooldown != 0u )
                {
                    --pSystem->cooldown;
                }
            }
            if( getRemainingNs( startNs, timeoutNs ) == 0u )
            {
                return ErrorId_TimeOut;
            }
        }
    }

    // The count check rejects a full table early, but a scan is still needed to find which slot is
    // free; a free slot is one with a null pImage.
    ErrorId ResourceSystem::bindPackage( ResourceSystem* pSystem, ResourcePackage* pPackage, void* pImage,
                                         uint64_t imageSize )
    {
        if( pSystem->boundSlotCount >= pSystem->slotCount )
        {
            return ErrorId_OutOfMemory;
        }
        ResourcePackageSlot* pSlot = nullptr;
        for( uint64_t index = 0u; index < pSystem->slotCount; ++index )
        {
            if( pSystem->pSlots[ index ].pImage == nullptr )
            {
                pSlot = &pSystem->pSlots[ index ];
                break;
            }
        }
        if( pSlot == nullptr )
        {
            traceError( "[resource] No free package data slot found!\n" );
            return ErrorId_OutOfMemory;
        }
        ResourcePackageView view;
        // The image is checked before the slot is written, so a bad image leaves the slot free and
        // boundSlotCount unchanged.
        const ErrorId bound = bindResourcePackage( &view, pImage, imageSize, pPackage->fileName );
        if( bound != ErrorId_Ok )
        {
            return bound;
        }
        pSlot->pImage = pImage;
        pSlot->imageSize = imageSize;
        pSlot->view = view;
        // The owning package holds the first reference.
        pSlot->referenceCount = 1u;
        pSlot->pOwner = pPackage;
        ++pSystem->boundSlotCount;
        pPackage->pSlot = pSlot;
        return ErrorId_Ok;
    }

    // Walks the list newest first, so when two bound packages hold the same key, the most recently
    // added one wins; the result packs the slot index and entry index.
    Result< uint32_t > ResourceSystem::findResourceInPackages( ResourceSystem* pSystem, ResourceReference key )
    {
        for( ResourcePackage* pPackage = pSystem->pFirstPackage; pPackage != nullptr; pPackage = pPackage->pNext )
        {
            if( pPackage->pSlot == nullptr )
            {
                continue;
            }
            const uint32_t entry = findResourcePackageEntry( pPackage->pSlot->view, key );
            if( entry != InvalidResourceEntryIndex )
            {
                return Result< uint32_t >::success( makeResourceLocation( pPackage->pSlot->index, entry ) );
            }
        }
        return Result< uint32_t >::failure( ErrorId_NotFound );
    }

    // A location whose slot index is out of range, whose slot is now free, or whose entry index is
    // beyond the header's count yields null.
    const ResourcePackageEntry* ResourceSystem::getEntry( ResourceSystem* pSystem, uint32_t location )
    {
        const uint32_t slotIndex = getResourceLocationSlot( location );
        if( slotIndex >= pSystem->slotCount )
        {
            return nullptr;
        }
        const ResourcePackageSlot& slot = pSystem->pSlots[ slotIndex ];
        const uint32_t entryIndex = getResourceLocationEntry( location );
        if( slot.pImage == nullptr || entryIndex >= slot.view.pHeader->resourceCount )
        {
            return nullptr;
        }
        return &slot.view.pEntries[ entryIndex ];
    }
}
