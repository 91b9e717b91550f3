/*
 * Each double stores what it was handed and answers from public fields that a test sets
 * beforehand: masks, ids, flags and the day phase. The tick double tags every call with the step
 * most recently passed to beginStep. The set-up double can post MarkAsDirtyForSave events into an
 * event system and keep whether each post was accepted, so a test sees when such posts start being
 * let through. makeClientSlots gives four empty client slots that no island claims yet.
 */
#pragma once

// Recording doubles of the systems the Playing state and the island tick drive: each call is written down by name
// (with the tick step it happened in), so tests check the order and the arguments.

#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_tick.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world/sources/global/island_analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    // One entry of the tick double's call log, pairing the call's name with the step that was
    // current when it ran.
    struct RecordedCall
    {
        std::string name;
        uint32_t step;  // the tick step it ran in, 0 outside a tick
    };

    // Stands in for the per-step systems of the island tick. Only the calls passed to record()
    // appear in calls; the plain queries (day phase, portal, tutorial, night enemies) answer
    // without leaving an entry.
    class RecordingTickSystems : public IslandTickSystems
    {
      public:
        // Every later record() is tagged with this step, and steps gains one entry per call, so
        // its size counts the tick steps that began.
        void beginStep( IslandTickStep step ) override
        {
            currentStep = step;
            steps.push_back( step );
        }
        void updateWorldEvent() override { record( "updateWorldEvent" ); }
        // Hands the caller playersMask as the set of loaded players and reports success only when
        // at least one bit is set; the default of 1 means only slot 0 is present.
        bool loadClientCharacters( ClientSlot*, uint32_t* pMask ) override
        {
            record( "loadClientCharacters" );
            *pMask = playersMask;
            return playersMask != 0u;
        }
        void copyPlayerSpawnToIslandData() override { record( "copyPlayerSpawnToIslandData" ); }
        // A slot answers only when its bit is set in entityMask; the position is then (10 + slot,
        // 20, 30), so slot 0 gives (10, 20, 30) and slot 1 gives (11, 20, 30), letting a test tell
        // slots apart in the fluid step's player positions.
        bool getPlayerVoxelPosition( uint32_t slot, uint32_t, uint32_t ( &position )[ 3 ] ) override
        {
            record( "getPlayerVoxelPosition" );
            if( ( entityMask & ( 1u << slot ) ) == 0u )
            {
                return false;
            }
            position[ 0 ] = 10u + slot;
            position[ 1 ] = 20u;
            position[ 2 ] = 30u;
            return true;
        }
        void simulateFluidStep( const FluidPlayerPositions& players, uint32_t ) override
        {
            record( "simulateFluidStep" );
            // The last positions the fluid step received, kept whole so a test can compare them
            // with what getPlayerVoxelPosition answered.
            lastFluidPlayers = players;
        }
        bool hidesNightEnemiesBeforePortal() override { return hidesNightEnemies; }
        bool isAnyPortalActivated() override { return portalActivated; }
        void updateScriptLevels() override { record( "updateScriptLevels" ); }
        // A slot counts as having finished the tutorial when its bit is set in tutorialMask; the
        // default 0 means no slot has.
        bool hasFinishedTutorial( uint32_t slot ) override { return ( tutorialMask & ( 1u << slot ) ) != 0u; }
        void reportAchievement( uint32_t slot, uint32_t achievement ) override
        {
            record( "reportAchievement" );
            // Slot and achievement go into one number as slot * 1000 + achievement, so slot 2 with
            // achievement 7 is stored as 2007.
            achievements.push_back( slot * 1000u + achievement );
        }
        // Only creditsEntity has credits. For it, the player entity id is written out and the
        // address of the credits field is returned, so whatever the caller changes through that
        // pointer shows up in credits.
        uint32_t* findPlayerCredits( uint16_t entityId, uint16_t* pPlayerEntityId ) override
        {
            record( "findPlayerCredits" );
            if( entityId != creditsEntity )
            {
                return nullptr;
            }
            *pPlayerEntityId = creditsPlayer;
            return &credits;
        }
        void deliverTrade( const TradeItemEventData& trade ) override
        {
            record( "deliverTrade" );
            trades.push_back( trade.itemId );
        }
        void updateComponents( IslandTickStep step, const IslandTickFrame& frame ) override
        {
            // The step's name goes into the call name, so each component step has its own entry
            // and count() can be asked about one step on its own.
            record( std::string( "components:" ) + getIslandTickStepName( step ) );
            componentSteps.push_back( step );
            lastFrame = frame;
        }
        void updateInteractions( const IslandTickFrame& ) override { record( "updateInteractions" ); }
        void applyClientVisibility() override { record( "applyClientVisibility" ); }
        void processDestroyRequests() override { record( "processDestroyRequests" ); }
        void spawnItemDrop( const PendingItemDrop& drop ) override
        {
            record( "spawnItemDrop" );
            drops.push_back( drop.request.droppingEntityId );
        }
        void updateCollision( uint32_t ) override { record( "updateCollision" ); }
        void updateCombatActions( float, uint32_t ) override { record( "updateCombatActions" ); }
        // When pPostDuringImpacts is set, a QuestCompleted event is posted from inside the impacts
        // update, so a test can see how an event raised in the middle of a tick is handled.
        void updateImpacts( float ) override
        {
            record( "updateImpacts" );
            if( pPostDuringImpacts != nullptr )
            {
                pPostDuringImpacts->postEventData( QuestCompletedEventData{}, "impacts" );
            }
        }
        void updateMetricsState() override { record( "updateMetricsState" ); }
        void collectLuaGarbage() override { record( "collectLuaGarbage" ); }
        void updateAnalyses( float ) override { record( "updateAnalyses" ); }
        DayPhase getDayPhase() override { return dayPhase; }
        void planEnemyRespawns( uint32_t kind, DayPhase ) override
        {
            record( "planEnemyRespawns" );
            plannedKinds.push_back( kind );
        }
        void reportPerformance( uint32_t playerCount, uint32_t sizeClass, uint64_t ) override
        {
            record( "reportPerformance" );
            lastPlayerCount = playerCount;
            lastSizeClass = sizeClass;
        }

        // The first recorded call of the name, or null.
        const RecordedCall* find( const std::string& name ) const
        {
            for( const RecordedCall& call : calls )
            {
                if( call.name == name )
                {
                    return &call;
                }
            }
            return nullptr;
        }
        // Counts the recorded calls whose name matches exactly. Prefixed names such as the
        // component steps must be given in full.
        uint64_t count( const std::string& name ) const
        {
            uint64_t n = 0u;
            for( const RecordedCall& call : calls )
            {
                n += call.name == name ? 1u : 0u;
            }
            return n;
        }

        std::vector< uint32_t > steps;
        std::vector< RecordedCall > calls;
        std::vector< uint32_t > componentSteps;
        std::vector< uint32_t > achievements;
        std::vector< uint32_t > trades;
        std::vector< uint16_t > drops;
        std::vector< uint32_t > plannedKinds;
        FluidPlayerPositions lastFluidPlayers = {};
        IslandTickFrame lastFrame = {};
        uint32_t currentStep = 0u;
        // The defaults give one player in slot 0 with an entity: playersMask and entityMask both
        // have only bit 0 set.
        uint32_t playersMask = 1u;
        uint32_t entityMask = 1u;
        uint32_t tutorialMask = 0u;
        bool hidesNightEnemies = false;
        bool portalActivated = false;
        // findPlayerCredits matches only this id, so by default no entity has credits until a test
        // sets creditsEntity.
        uint16_t creditsEntity = 0xFFFFu;
        uint16_t creditsPlayer = 0u;
        uint32_t credits = 0u;
        DayPhase dayPhase = DayPhase_Day;
        // Left null, the impacts update posts nothing.
        EventSystem* pPostDuringImpacts = nullptr;
        uint32_t lastPlayerCount = 0u;
        uint32_t lastSizeClass = 0u;

      private:
        // Calls made before the first beginStep are tagged with step 0.
        void record( const std::string& name ) { calls.push_back( RecordedCall{ name, currentStep } ); }
    };

    // Counts the offline-time calls and keeps the last and the summed grow time step. The sum is a
    // double so that many float slices add up without losing precision.
    class RecordingOfflineServices : public OfflineTimeServices
    {
      public:
        void updateCraftingStations( float dt ) override { craftingSteps.push_back( dt ); }
        void updateGrowComponents( const DayTimeState&, bool disableGrowing, float dt ) override
        {
            ++growCalls;
            disabledGrowCalls += disableGrowing ? 1u : 0u;
            lastGrowDt = dt;
            growDtSum += double( dt );
        }
        void applyClientVisibility() override { ++visibilityCalls; }
        void dispatchEvents() override { ++dispatchCalls; }

        std::vector< float > craftingSteps;
        uint64_t growCalls = 0u;
        uint64_t disabledGrowCalls = 0u;
        uint64_t visibilityCalls = 0u;
        uint64_t dispatchCalls = 0u;
        // Stays -1 until the first grow call, which shows that no grow call has happened.
        float lastGrowDt = -1.0f;
        double growDtSum = 0.0;
    };

    // The pieces other parts of the server build, as calls written down; each answers what the set-up needs.
    class RecordingPlayingSystems : public IslandPlayingSystems
    {
      public:
        // Each create call records its name and then returns through the comma operator. Setting
        // failEntitySystem makes only the entity-system creation fail.
        bool createEntitySystem() override { return record( "createEntitySystem" ), !failEntitySystem; }
        bool createProviders() override { return record( "createProviders" ), true; }
        bool createRuntime( EnemyRespawnState* ) override { return record( "createRuntime" ), true; }
        IslandFluidLoad* getFluidLoad() override { return nullptr; }
        EntitySaveHandler* getEntitySaveHandler() override { return nullptr; }
        IslandFluidSave* getFluidSave() override { return nullptr; }
        // Recorded as "startVoxelPatterns". It posts a mark-as-dirty event before returning the
        // span held in blockingComponents, which is empty unless a test fills it.
        WorldBlockingComponents getWorldBlockingComponents() override
        {
            record( "startVoxelPatterns" );
            postMarkAsDirty( "patterns" );
            return WorldBlockingComponents::fromSpan( blockingComponents );
        }
        // Posts a second mark-as-dirty event. The playing test expects this one to be accepted and
        // the earlier one from the voxel patterns to be refused.
        void activateLandingPad() override
        {
            record( "activateLandingPad" );
            postMarkAsDirty( "landing pad" );
        }
        void activateIslandQuests() override { record( "activateIslandQuests" ); }
        void resetEntrySlotTable() override { record( "resetEntrySlotTable" ); }
        bool hidesNightEnemiesBeforePortal() override { return false; }
        bool hasSwitchIslandOrActivatedPortal() override { return false; }
        // Hands out the address of the client's entry in storeRequested, so a flag the code writes
        // there can be read back by the test.
        uint8_t* getStoreRequestedFlag( uint32_t client ) override { return &storeRequested[ client ]; }
        EntityChunkMarker* getEntityChunkMarker() override { return nullptr; }
        void updateAnalysis( uint32_t kind, IslandAnalysis* pAnalysis, float ) override;
        // The first call records a start and reports the injection as not yet done; every later
        // call records a poll and reports it done. Both set the save flag from
        // injectionChangesIsland.
        bool stepDungeonInjection( bool first, uint8_t* pSave ) override
        {
            record( first ? "startDungeonInjection" : "pollDungeonInjection" );
            *pSave = injectionChangesIsland ? 1u : 0u;
            return !first;
        }
        void flushIslandContainer() override { record( "flushIslandContainer" ); }
        void reportLoadingTime( uint32_t sizeClass, const IslandLoadingTimes& times ) override
        {
            record( "reportLoadingTime" );
            reportedSizeClass = sizeClass;
            reportedTimes = times;
        }
        void reportFinalPerformance( uint32_t, uint32_t ) override { record( "reportFinalPerformance" ); }
        // The client index goes into the name, so a test can check which client was removed and
        // stored.
        void removePlayer( uint32_t client ) override { record( "removePlayer:" + std::to_string( client ) ); }
        void storePlayerEntity( uint32_t client ) override
        {
            record( "storePlayerEntity:" + std::to_string( client ) );
        }
        void joinDungeonInjection() override { record( "joinDungeonInjection" ); }
        void deactivateIslandQuests() override { record( "deactivateIslandQuests" ); }
        // Advances the caller's cursor and reports a time-out until the cursor reaches 3. Starting
        // from 0 this takes exactly three calls: 1 and 2 time out, and 3 returns Ok.
        ErrorId destroyEntitiesStep( uint64_t* pCursor ) override
        {
            record( "destroyEntitiesStep" );
            return ++*pCursor < 3u ? ErrorId_TimeOut : ErrorId_Ok;
        }
        void destroyRuntime() override { record( "destroyRuntime" ); }
        void destroyProviders() override { record( "destroyProviders" ); }
        void destroyEntitySystem() override { record( "destroyEntitySystem" ); }

        uint64_t count( const std::string& name ) const
        {
            uint64_t n = 0u;
            for( const std::string& call : calls )
            {
                n += call == name ? 1u : 0u;
            }
            return n;
        }

        std::vector< std::string > calls;
        // The result of each postEventData, in posting order. It stays empty while pEvents is
        // null.
        std::vector< bool > markAsDirtyPosts;
        EventSystem* pEvents = nullptr;
        bool failEntitySystem = false;
        bool injectionChangesIsland = false;
        uint8_t storeRequested[ 4 ] = {};
        // Stays at 99 until reportLoadingTime runs, so a test can tell that the report never came.
        uint32_t reportedSizeClass = 99u;
        IslandLoadingTimes reportedTimes = {};

        WorldBlockingComponentSpan blockingComponents = { nullptr, 0u };

      private:
        void record( const std::string& name ) { calls.push_back( name ); }
        // Posts nothing without an event system, so the set-up can run without recording posts.
        void postMarkAsDirty( const char* pWhat )
        {
            if( pEvents != nullptr )
            {
                markAsDirtyPosts.push_back( pEvents->postEventData( MarkAsDirtyForSaveEventData{ { 9u } }, pWhat ) );
            }
        }
    };

    // Analyses finish at once: every cluster is dropped, which completes the passes.
    inline void RecordingPlayingSystems::updateAnalysis( uint32_t, IslandAnalysis* pAnalysis, float )
    {
        // The kind and the time step are ignored. Setting the state to complete makes a single
        // call finish any analysis.
        record( "updateAnalysis" );
        pAnalysis->state.analysisState = IslandAnalysisState_Complete;
    }

    // Four slots whose bytes are all zeroed; each slot's current island is then set to the invalid
    // reference, so no slot is on any island.
    inline std::vector< ClientSlot > makeClientSlots()
    {
        std::vector< ClientSlot > clients( 4u );
        memset( static_cast< void* >( clients.data() ), 0, clients.size() * sizeof( ClientSlot ) );
        for( ClientSlot& client : clients )
        {
            client.currentIsland = InvalidIslandReference;
        }
        return clients;
    }
}  // namespace quor::test
