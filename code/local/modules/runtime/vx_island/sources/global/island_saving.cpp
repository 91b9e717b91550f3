/*
 * Runs the island's save in two stages. writeUniverseState writes the island header under the
 * universe container's lock and marks a save as running with its progress. lockIslandContainer
 * then advances the island save under the island container's lock until it completes, fails or is
 * aborted. runSaveStep picks the stage each tick from the saving flag, and forceSave drives both
 * stages in a loop, sleeping only while the island container is in use. ServerSaveEventHandler
 * turns entity change events into a player's store request or a dirty chunk.
 */
#include "vx_island/sources/global/island_saving.h"

#include "base/sources/global/native_thread.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/player_count.h"
#include "eventsystem/sources/global/event_data.h"
#include "savedata/sources/global/savedata_handler.h"

namespace quor
{
    bool IslandSaving::writeUniverseState( uint32_t now )
    {
        // Reset first so that wasUniverseBusy reflects only this call; every early return leaves
        // it Ok.
        lastUniverseLockError = ErrorId_Ok;
        // A running save blocks a new start unless the call is forced, and a forced call restarts
        // from the header.
        if( now != ForcedSaveTime && saving != 0u )
        {
            return false;
        }
        if( pIslandWorld == nullptr || pSaveData == nullptr || modificationForbidden )
        {
            return false;
        }
        SaveDataContainerLock lock = pSaveData->lockContainer( universeContainer, false );
        // Only a failed lock records an error, so a taken lock leaves Ok behind.
        lastUniverseLockError = lock.isLocked() ? ErrorId_Ok : lock.getError();
        if( !lock.isLocked() )
        {
            traceError( "[islandserver] lock of universe container failed with error: %s\n",
                        getErrorText( lastUniverseLockError ) );
            return false;
        }
        // The header is saved into a fresh state, and the lock is released before the error is
        // checked; progress is replaced only on success.
        IslandSaveState state = {};
        const ErrorId error = pIslandWorld->saveIslandHeader( &state, &lock, pFluidSave, pChunkEntities, pSettingsMask,
                                                              now, nullptr, pUserValue );
        lock.unlock();
        if( error != ErrorId_Ok )
        {
            return false;
        }
        saving = 1u;
        progress = state;
        return true;
    }

    bool IslandSaving::lockIslandContainer()
    {
        // Both errors are cleared so that forceSave and callers read only this step's outcome.
        lastIslandLockError = ErrorId_Ok;
        lastIslandSaveError = ErrorId_Ok;
        // Returns true at once when no save is running, so a caller looping until true stops here.
        if( saving == 0u || pIslandWorld == nullptr || pSaveData == nullptr )
        {
            return true;
        }
        SaveDataContainerLock lock = pSaveData->lockContainer( islandContainer, false );
        if( !lock.isLocked() )
        {
            lastIslandLockError = lock.getError();
            // An in-use container keeps the save running and returns false so that the step is
            // retried; any other lock error aborts the save.
            if( lastIslandLockError == ErrorId_InUse )
            {
                traceError( "[islandserver] lock of island container failed with error: %s\n",
                            getErrorText( lastIslandLockError ) );
                return false;
            }
            traceError( "[islandserver] lock of island container failed with error: %s. abort save world.\n",
                        getErrorText( lastIslandLockError ) );
            saving = 0u;
            return true;
        }
        const ErrorId error = pIslandWorld->save( &progress, &lock, pSettingsMask );
        lock.unlock();
        // A timed-out step keeps saving set and progress in place, so the next call continues the
        // save.
        if( error == ErrorId_TimeOut )
        {
            return false;
        }
        // A save that failed ends like one that completed, but is not reported as stored.
        lastIslandSaveError = error;
        if( error != ErrorId_Ok )
        {
            traceError( "[islandserver] save of island world failed with error: %s\n", getErrorText( error ) );
        }
        saving = 0u;
        return true;
    }

    void IslandSaving::runSaveStep( uint32_t tick )
    {
        // The return values are ignored, and the tick is passed as now, so a new save starts only
        // once saving is back to 0.
        if( saving == 0u )
        {
            writeUniverseState( tick );
        }
        else
        {
            lockIslandContainer();
        }
    }

    ErrorId IslandSaving::forceSave()
    {
        traceInfo( "[IslandServer::forceSave] Save world\n" );
        // The forced start does not wait for a running save to end; the loop below then drives the
        // island stage to its end.
        writeUniverseState( ForcedSaveTime );
        uint32_t waits = 0u;
        while( !lockIslandContainer() )
        {
            // Only false results caused by a busy lock count as waits; a timed-out save step loops
            // again without sleeping.
            if( lastIslandLockError != ErrorId_InUse )
            {
                continue;  // the save advanced; only a busy container is waited for
            }
            if( waits >= forcedSaveRetryLimit )
            {
                traceError( "[IslandServer::forceSave] island container stayed in use, the save is incomplete\n" );
                return ErrorId_InUse;
            }
            // With the default limit of 5000 and a 1 ms wait, a container that stays busy is given
            // up on after about 5 seconds.
            ++waits;
            ( sleep != nullptr ? sleep : &thread::sleepNs )( ForcedSaveRetryWaitNs );
        }
        return lastIslandSaveError;
    }

    bool ServerSaveEventHandler::isSavedGameplayEvent( uint32_t type )
    {
        // A linear scan over the seven listed types; any other gameplay event type leaves the
        // entity unmarked.
        static const uint32_t s_types[] = { 0xae09ff7bu, 0x24a589e4u, 0x34d8d241u, 0x6ec9f4fau,
                                            0xbea8fc9bu, 0xca76ece1u, 0xd2d57ec7u };
        for( const uint32_t saved : s_types )
        {
            if( saved == type )
            {
                return true;
            }
        }
        return false;
    }

    void ServerSaveEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        // Exactly these three event kinds reach handle, and each names the entity whose saved
        // state changed in a different field.
        pList->append( MarkAsDirtyForSaveEventData::SignatureCrc );
        pList->append( InventorySlotChangedEventData::SignatureCrc );
        pList->append( GameplayEventData::SignatureCrc );
    }

    void ServerSaveEventHandler::handle( const EventHeader* pEvent )
    {
        switch( pEvent->type )
        {
        case MarkAsDirtyForSaveEventData::SignatureCrc:
            markEntity( static_cast< const MarkAsDirtyForSaveEventData* >( pEvent->pData )->entityId );
            break;
        case InventorySlotChangedEventData::SignatureCrc:
            markEntity( static_cast< const InventorySlotChangedEventData* >( pEvent->pData )->sourceId );
            break;
        case GameplayEventData::SignatureCrc:
        {
            const GameplayEventData* pData = static_cast< const GameplayEventData* >( pEvent->pData );
            if( isSavedGameplayEvent( pData->type ) )
            {
                markEntity( pData->sourceEntityId );
            }
            break;
        }
        default:
            break;
        }
    }

    void ServerSaveEventHandler::markEntity( uint16_t entityId )
    {
        // Ids below MaxPlayerCount are player slots and index pStoreRequested directly; a slot
        // without a record is skipped.
        if( entityId < MaxPlayerCount )
        {
            // A player is stored with its character, not with a chunk.
            if( pStoreRequested[ entityId ] != nullptr )
            {
                *pStoreRequested[ entityId ] = 1u;
            }
            return;
        }
        // Without a marker, changes to non-player entities mark no chunk at all.
        if( pMarker != nullptr )
        {
            pMarker->markChunkAtEntityChanged( entityId );
        }
    }
}  // namespace quor
