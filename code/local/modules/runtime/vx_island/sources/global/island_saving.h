#pragma once

// The continuous save of a playing island: every tick either starts a save or advances the running one by one
// resumable step, taking the save containers' locks without waiting so the server thread never stalls. Also the
// forced save that writes everything out at once, and the handler that turns entity changes into dirty chunks.

#include "base/sources/global/error.h"
#include "entity/sources/global/player_count.h"
#include "eventsystem/sources/global/event_system.h"
#include "savedata/sources/global/savedata_types.h"
#include "vx_world/sources/global/island_load_save.h"

#include <cstdint>

namespace quor
{
    struct SaveDataHandler;
    class EntitySaveHandler;

    // A forced save sleeps 1 ms whenever the island container is busy and gives up after this many waits.
    constexpr uint32_t ForcedSaveRetryLimit = 5000u;
    constexpr uint64_t ForcedSaveRetryWaitNs = 1000000u;

    struct IslandSaving
    {
        uint8_t saving = 0u;
        IslandSaveState progress = {};
        // The island world; no save runs without it.
        IslandHandler* pIslandWorld = nullptr;
        SaveDataHandler* pSaveData = nullptr;
        SaveContainerId universeContainer = {};
        SaveContainerId islandContainer = {};
        IslandFluidSave* pFluidSave = nullptr;
        EntitySaveHandler* pChunkEntities = nullptr;
        const uint32_t* pSettingsMask = nullptr;
        // The island's cluster node exists and forbids players to modify it: such islands are never saved.
        bool modificationForbidden = false;
        void* pUserValue = nullptr;
        // The errors of the latest container locks (0 when taken).
        ErrorId lastUniverseLockError = ErrorId_Ok;
        ErrorId lastIslandLockError = ErrorId_Ok;
        // The error of the latest save step that ended the save (0 when it completed).
        ErrorId lastIslandSaveError = ErrorId_Ok;
        // How the forced save waits for a busy container, and how often; a test may set its own.
        void ( *sleep )( uint64_t durationNs ) = nullptr;
        uint32_t forcedSaveRetryLimit = ForcedSaveRetryLimit;

        // Starts a save; now is the tick counter or ForcedSaveTime (which restarts a running save). True when a
        // save was started.
        bool writeUniverseState( uint32_t now );
        // The universe container was busy at the last start (in use, or still opening).
        bool wasUniverseBusy() const
        {
            return lastUniverseLockError == ErrorId_InUse || lastUniverseLockError == ErrorId_TimeOut;
        }
        // Advances the running save by one step; true when no save runs any more afterwards.
        bool lockIslandContainer();
        // The save step of the island tick.
        void runSaveStep( uint32_t tick );
        // Saves the island completely before returning. Gives up with ErrorId_InUse after ForcedSaveRetryLimit
        // waits for a busy island container, so that a container that never frees cannot hang the server thread;
        // a save step that failed gives its error.
        ErrorId forceSave();
    };

    // What the save handler needs of the island to mark an entity's chunk dirty: checks that the entity is alive
    // and saved with its chunk, creates the chunk when missing and marks it.
    class EntityChunkMarker
    {
      public:
        virtual void markChunkAtEntityChanged( uint16_t entityId ) = 0;

      protected:
        ~EntityChunkMarker() = default;
    };

    // Marks the chunk of every entity whose saved state changed; players (ids 0..3) are stored with their client
    // record instead.
    class ServerSaveEventHandler final : public EventHandler
    {
      public:

        ServerSaveEventHandler() : EventHandler( "ServerSaveEventHandler" ) {}

        void handle( const EventHeader* pEvent ) override;
        void appendHandledEventTypes( EventTypeList* pList ) const override;

        // The gameplay event types whose source entity changed what it saves.
        static bool isSavedGameplayEvent( uint32_t type );

        EntityChunkMarker* pMarker = nullptr;
        // The storeRequested flag of each client record; null where the island has no record.
        uint8_t* pStoreRequested[ MaxPlayerCount ] = {};

      private:
        void markEntity( uint16_t entityId );
    };
}  // namespace quor
