/*
 * Builds and tears down the online facade and runs game searches through its provider. create
 * checks the service, then makes the system object, the packet pool and the stub in that order,
 * undoing the earlier steps when a later one fails. destroy shuts the provider down and frees in
 * the reverse order. A game search signs its user in and then polls: each poll checks the user's
 * state and asks the provider for a handle until one is answered, and getResults polls until a
 * handle exists before it asks for results.
 */
#include "online/sources/global/online_system.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

namespace quor
{
    OnlineSystem* OnlineSystem::create( MemoryAllocator* pAllocator, const OnlineSystemParameters& parameters )
    {
        // Checked before anything is allocated, so ending the process leaves no half-built system;
        // the tests expect exit code 1 for services 0, 3 and 4.
        if( parameters.service != OnlineService_Invalid )
        {
            endProcess( "[online] No provider for online service %s, ending the process\n",
                        getOnlineServiceName( parameters.service ) );
        }
        OnlineSystem* pSystem = newObject< OnlineSystem >( pAllocator, QUOR_NEW_NAME( OnlineSystem ) );
        if( pSystem == nullptr )
        {
            return nullptr;
        }
        pSystem->pAllocator = pAllocator;
        pSystem->pProvider = nullptr;
        pSystem->pPacketAllocator = OnlinePacketAllocator::create( pAllocator );
        if( pSystem->pPacketAllocator == nullptr )
        {
            traceError( "[online] Could not create OnlinePacketAllocator, because of out of memory.\n" );
            MemoryAllocator::deleteObject( pAllocator, pSystem );
            return nullptr;
        }
        OnlineProviderStub* pStub = newObject< OnlineProviderStub >( pAllocator, QUOR_NEW_NAME( OnlineProviderStub ) );
        // The stub gets the system's own pool, so packets it frees return to the pool that
        // allocatePacket draws from.
        if( pStub == nullptr || pStub->initialize( parameters.pUserSystem, pSystem->pPacketAllocator ) != ErrorId_Ok )
        {
            traceError( "[online] Could not create online service provider!\n" );
            // Teardown runs backward: stub, then pool, then the system object. The creation test
            // checks that no allocation stays live.
            MemoryAllocator::deleteObject( pAllocator, pStub );
            OnlinePacketAllocator::destroy( pSystem->pPacketAllocator );
            MemoryAllocator::deleteObject( pAllocator, pSystem );
            return nullptr;
        }
        pSystem->pProvider = pStub;
        return pSystem;
    }

    void OnlineSystem::destroy( OnlineSystem* pSystem )
    {
        if( pSystem == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pSystem->pAllocator;
        // The provider was initialized with the pool, so it is shut down and deleted before the
        // pool is destroyed.
        pSystem->pProvider->shutdown();
        MemoryAllocator::deleteObject( pAllocator, pSystem->pProvider );
        OnlinePacketAllocator::destroy( pSystem->pPacketAllocator );
        MemoryAllocator::deleteObject( pAllocator, pSystem );
    }

    Result< OnlineGameSearch* > OnlineGameSearch::start( OnlineSystem* pSystem, UserHandle user, uint32_t searchKind,
                                                         uint8_t flags )
    {
        OnlineGameSearch* pSearch = newObject< OnlineGameSearch >( pSystem->pAllocator, QUOR_NEW_NAME( OnlineGameSearch ) );
        if( pSearch == nullptr )
        {
            return Result< OnlineGameSearch* >{ ErrorId_OutOfMemory, nullptr };
        }
        pSearch->pSystem = pSystem;
        pSearch->searchKind = searchKind;
        pSearch->flags = flags;
        pSearch->handle = 0u;
        pSearch->user = user;
        // Sign-in's answer is not checked here; the poll that follows reads the user's state and
        // answers its own error.
        pSystem->signInUser( user );
        const ErrorId result = pSearch->poll();
        // TimeOut still counts as started: the caller gets TimeOut together with the search.
        if( result != ErrorId_Ok && result != ErrorId_TimeOut )
        {
            destroy( pSearch );
            return Result< OnlineGameSearch* >{ result, nullptr };
        }
        return Result< OnlineGameSearch* >{ result, pSearch };
    }

    void OnlineGameSearch::destroy( OnlineGameSearch* pSearch )
    {
        if( pSearch == nullptr )
        {
            return;
        }
        // Only a search the provider answered is cancelled; one still at 0 is just freed.
        if( pSearch->handle != 0u )
        {
            pSearch->pSystem->pProvider->cancelGameSearch( pSearch->handle );
        }
        MemoryAllocator::deleteObject( pSearch->pSystem->pAllocator, pSearch );
    }

    ErrorId OnlineGameSearch::poll()
    {
        OnlineUserInfo info;
        // An unknown user ends the poll with the lookup's error unchanged, NotFound in the tests.
        const ErrorId infoResult = pSystem->getUserInfo( &info, user );
        if( infoResult != ErrorId_Ok )
        {
            return infoResult;
        }
        if( info.state != OnlineUserState_SignedIn && info.state != OnlineUserState_InGame )
        {
            return ErrorId_InvalidState;
        }
        // Once a handle exists the poll does nothing, so repeated polls never start a second
        // search.
        if( handle != 0u )
        {
            return ErrorId_Ok;
        }
        // The provider writes straight into handle; if it leaves 0, the next poll asks again.
        return pSystem->pProvider->startGameSearch( &handle, user, searchKind, flags );
    }

    ErrorId OnlineGameSearch::getResults( void* pResults, uint32_t capacity )
    {
        if( handle == 0u )
        {
            const ErrorId polled = poll();
            if( polled != ErrorId_Ok )
            {
                return polled;
            }
            // A poll can succeed yet leave the handle at 0, as with the stub; the caller sees
            // TimeOut until a handle arrives.
            if( handle == 0u )
            {
                return ErrorId_TimeOut;
            }
        }
        return pSystem->pProvider->getGameSearchResults( handle, pResults, capacity );
    }
}
