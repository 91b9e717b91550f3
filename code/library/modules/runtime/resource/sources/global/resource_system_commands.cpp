/*
 * Drains the resource system's queued commands in order and turns finished content loads into
 * package bindings, section completions and post-initialization. processCommands reads the ring
 * that queueCommand fills, and stops at the first command that the current phase or cooldown does
 * not allow, leaving it at the head for a later call. processFinishedLoads runs that drain and
 * startSectionLoads first. It then takes completed loads from the content system, sending
 * whole-file results to their package and section results to onSectionLoaded. phase is the shared
 * state: a started request sets LoadingResources, a started package file sets LoadingPackage, and
 * this file sets both back to Idle.
 */
#include "resource/sources/global/resource_system_internal.h"

namespace quor
{
    using namespace resource_internal;

    // Commands.

    void ResourceSystem::processCommands( ResourceSystem* pSystem )
    {
        // Commands are taken strictly in queue order. A command that has to wait returns from the
        // function before the read index moves, so every command behind it waits too.
        while( pSystem->commandCount != 0u )
        {
            const ResourceCommand command = pSystem->pCommands[ pSystem->commandReadIndex ];
            switch( command.kind )
            {
            case ResourceCommandKind_LoadResource:
            {
                ResourceLoadRequest* pRequest = static_cast< ResourceLoadRequest* >( command.pObject );
                // A request canceled while queued is never started; its record goes here when its wait has
                // already answered it.
                if( pRequest->state == ResourceLoadRequestState_Failed )
                {
                    pRequest->commandQueued = false;
                    if( pRequest->collected )
                    {
                        freeRequest( pSystem, pRequest );
                    }
                    break;
                }
                // A load may join requests that are already loading, but it waits out any later
                // phase and any cooldown left by an unload. The command stays at the head of the
                // ring and commandQueued stays set.
                if( pSystem->phase > ResourceSystemPhase_LoadingResources || pSystem->cooldown != 0u )
                {
                    return;
                }
                pRequest->commandQueued = false;
                const ErrorId error = startLoadRequest( pSystem, pRequest );
                if( error != ErrorId_Ok )
                {
                    failRequest( pSystem, pRequest, error );
                }
                else
                {
                    // LoadingResources holds back unload and package commands until
                    // processFinishedLoads finds the active list empty.
                    pSystem->phase = ResourceSystemPhase_LoadingResources;
                }
                break;
            }
            case ResourceCommandKind_UnloadResource:
            {
                // Unloads wait for Idle so that no record is destroyed while the system is in a
                // loading phase.
                if( pSystem->phase != ResourceSystemPhase_Idle )
                {
                    return;
                }
                LoadedResource* pRecord = static_cast< LoadedResource* >( command.pObject );
                // Two releases of one reference would name a record that the first one destroyed.
                if( findRecordByData( pSystem, pRecord->getRuntimeData() ) != nullptr )
                {
                    releaseLoadedResource( pSystem, pRecord );
                }
                else
                {
                    traceError( "[resource] Could not find resource for resource data %p!\n", pRecord->getRuntimeData() );
                }
                // Set after each unload, whether the record was found or not; a following load or
                // package command waits while it is nonzero.
                pSystem->cooldown = UnloadCooldown;
                break;
            }
            case ResourceCommandKind_LoadPackage:
            {
                ResourcePackage* pPackage = static_cast< ResourcePackage* >( command.pObject );
                // A package removed while its command waited is deleted here, and its file is not
                // loaded.
                if( pPackage->removed )
                {
                    MemoryAllocator::deleteObject( pSystem->pAllocator, pPackage );
                    break;
                }
                if( pSystem->phase != ResourceSystemPhase_Idle || pSystem->cooldown != 0u )
                {
                    return;
                }
                pPackage->commandQueued = false;
                // Without a content system the start fails with ErrorId_InvalidState and is
                // recorded like any other start failure. The user value carries the package
                // pointer back to processFinishedLoads.
                const Result< ContentLoadRecord* > started =
                    pSystem->pContentSystem != nullptr
                        ? ContentSystem::loadByPath( pSystem->pContentSystem, pSystem->pPackageDataAllocator,
                                                     pPackage->fileName, makeUserValue( pPackage, 0u ) )
                        : Result< ContentLoadRecord* >::failure( ErrorId_InvalidState );
                if( !started.isOk() )
                {
                    traceError( "[resource] Failed to start loading of package file '%s'! error=%s\n",
                                pPackage->fileName, getErrorText( started.error ) );
                    pPackage->error = started.error;
                }
                else
                {
                    // Counted so that processFinishedLoads knows how many results are still to be
                    // polled.
                    ++pSystem->contentLoadsOutstanding;
                    pPackage->loading = true;
                    traceInfo( "[resource] Started to load package file '%s'\n", pPackage->fileName );
                    pSystem->phase = ResourceSystemPhase_LoadingPackage;
                }
                break;
            }
            default:
                endProcessOnBadState( "resource command", command.kind );
            }
            // The index wraps at the capacity: with a capacity of 8, index 7 moves to 0.
            pSystem->commandReadIndex = ( pSystem->commandReadIndex + 1u ) % CommandCapacity;
            --pSystem->commandCount;
        }
    }

    void ResourceSystem::processFinishedLoads( ResourceSystem* pSystem, uint64_t timeoutNs )
    {
        // Commands run first, so loads they start get their sections allocated and fetched within
        // the same call.
        processCommands( pSystem );
        startSectionLoads( pSystem );
        bool firstPoll = true;
        while( pSystem->contentLoadsOutstanding != 0u )
        {
            ContentLoadResult result;
            // Only the first poll may block, for up to timeoutNs. Later polls take only results
            // that are already finished, so one call waits at most once.
            if( !ContentSystem::pollLoad( &result, pSystem->pContentSystem, firstPoll ? timeoutNs : 0u ) )
            {
                break;
            }
            firstPoll = false;
            --pSystem->contentLoadsOutstanding;
            // A zero wholeFile marks a section fetch whose user value names a record; otherwise
            // the user value names a package.
            if( result.wholeFile == 0u )
            {
                onSectionLoaded( pSystem, result );
                continue;
            }
            ResourcePackage* pPackage = reinterpret_cast< ResourcePackage* >( uintptr_t( result.userValue.words[ 0 ] ) );
            pPackage->loading = false;
            // A package removed during its load is deleted here together with its data.
            if( pPackage->removed )
            {
                MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, result.pData );
                MemoryAllocator::deleteObject( pSystem->pAllocator, pPackage );
            }
            else if( pPackage->pSlot != nullptr )
            {
                traceError( "No resource package reloads supported!!\n" );
                MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, result.pData );
            }
            else if( result.error != ErrorId_Ok )
            {
                pPackage->error = result.error;
                MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, result.pData );
            }
            else
            {
                // On success the data is not freed here. On failure it is freed and the error is
                // kept on the package.
                const ErrorId bound = bindPackage( pSystem, pPackage, result.pData, result.size );
                if( bound != ErrorId_Ok )
                {
                    MemoryAllocator::freeIfSet( pSystem->pPackageDataAllocator, result.pData );
                    pPackage->error = bound;
                }
            }
            // Any finished package file, bound or not, ends the LoadingPackage phase.
            pSystem->phase = ResourceSystemPhase_Idle;
        }
        if( pSystem->phase == ResourceSystemPhase_LoadingResources )
        {
            // The next link is read first because postInitializeResource may take the request off
            // the active list.
            for( ResourceLoadRequest* pRequest = pSystem->pFirstActive; pRequest != nullptr; )
            {
                ResourceLoadRequest* pNext = pRequest->pNext;
                postInitializeResource( pSystem, pRequest );
                pRequest = pNext;
            }
            // The system goes back to Idle only when no request is still active, which lets unload
            // and package commands run again.
            if( pSystem->pFirstActive == nullptr )
            {
                pSystem->phase = ResourceSystemPhase_Idle;
            }
        }
    }
}
