/*
 * Keeps the planet's per-cluster and per-island progress in fixed arrays inside the planet header,
 * and derives unlock levels from the planet layout. Lookups scan these arrays linearly and never
 * add entries, while getIslandState appends a cluster or island entry on demand. Every mutator
 * goes through getIslandState, so a mutator can create a state with defaults even when it then
 * changes nothing. Mutators that change a state set stateChanged. applyLayoutRules reconciles the
 * stored states with the layout: force-unlocked nodes get unlocked, and islands of event clusters
 * without an active event get locked and reset.
 */
#include "vx_world/sources/global/planet.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Only the event id decides: an event whose state is WorldEventState_Invalid still counts
        // as active here, which is why stopIslandActiveEvent checks the state as well.
        bool hasActiveEvent( const IslandState& state )
        {
            return state.activeEvent.eventId != InvalidWorldEventId;
        }

        float clampUnit( float value )
        {
            return value < 0.0f ? 0.0f : ( value > 1.0f ? 1.0f : value );
        }
    }  // namespace

    // Linear scan bounded by both the stored count and the array capacity, so a stored count above
    // MaxIslandClustersPerPlanet cannot read past the array; with duplicate ids the first entry
    // wins.
    IslandClusterState* Planet::findClusterState( uint8_t clusterId )
    {
        for( uint32_t c = 0u; c < header.islandClusterStatesSize && c < MaxIslandClustersPerPlanet; ++c )
        {
            if( header.islandClusterStates[ c ].clusterId == clusterId )
            {
                return &header.islandClusterStates[ c ];
            }
        }
        return nullptr;
    }

    bool Planet::hasClusterState( uint8_t clusterId )
    {
        return findClusterState( clusterId ) != nullptr;
    }

    // Finds without creating; nullptr when either the cluster or the island within it has no
    // stored state.
    IslandState* Planet::findIslandState( uint8_t clusterId, uint8_t islandId )
    {
        IslandClusterState* pCluster = findClusterState( clusterId );
        if( pCluster == nullptr )
        {
            return nullptr;
        }
        for( uint32_t i = 0u; i < pCluster->islandStatesSize && i < MaxIslandsPerCluster; ++i )
        {
            if( pCluster->islandStates[ i ].islandId == islandId )
            {
                return &pCluster->islandStates[ i ];
            }
        }
        return nullptr;
    }

    // Readers fall back to the info from getEmptyWorldEventStatusInfo, or to 0 below, so asking
    // about an island never adds a state for it.
    const WorldEventStatusInfo& Planet::getIslandActiveEvent( uint8_t clusterId, uint8_t islandId )
    {
        const IslandState* pState = findIslandState( clusterId, islandId );
        return pState != nullptr ? pState->activeEvent : getEmptyWorldEventStatusInfo();
    }

    const WorldEventStatusInfo& Planet::getIslandStoppedEvent( uint8_t clusterId, uint8_t islandId )
    {
        const IslandState* pState = findIslandState( clusterId, islandId );
        return pState != nullptr ? pState->stoppedEvent : getEmptyWorldEventStatusInfo();
    }

    float Planet::getIslandLevel( uint8_t clusterId, uint8_t islandId )
    {
        const IslandState* pState = findIslandState( clusterId, islandId );
        return pState != nullptr ? pState->islandLevel : 0.0f;
    }

    float Planet::getIslandClusterProgress( uint8_t clusterId, uint8_t islandId )
    {
        const IslandState* pState = findIslandState( clusterId, islandId );
        return pState != nullptr ? pState->clusterProgress : 0.0f;
    }

    // Find or create: an existing state is returned as is, otherwise a defaulted one is appended
    // to its cluster, and a cluster entry is appended first when the cluster is new. nullptr only
    // when the needed array is full, which every mutator below treats as a silent no-op.
    IslandState* Planet::getIslandState( uint8_t clusterId, uint8_t islandId )
    {
        IslandClusterState* pCluster = findClusterState( clusterId );
        if( pCluster != nullptr )
        {
            if( IslandState* pState = findIslandState( clusterId, islandId ) )
            {
                return pState;
            }
            if( pCluster->islandStatesSize >= MaxIslandsPerCluster )
            {
                return nullptr;
            }
            // Appending to an existing cluster leaves the change flag alone: a state with defaults changes nothing
            // a client would see.
            IslandState* pState = &pCluster->islandStates[ pCluster->islandStatesSize++ ];
            initializeIslandState( pState, islandId );
            return pState;
        }
        if( header.islandClusterStatesSize >= MaxIslandClustersPerPlanet )
        {
            return nullptr;
        }
        // A new cluster entry changes what the header lists, so unlike appending an island this
        // sets stateChanged.
        pCluster = &header.islandClusterStates[ header.islandClusterStatesSize++ ];
        pCluster->clusterId = clusterId;
        pCluster->islandStatesSize = 1u;
        initializeIslandState( &pCluster->islandStates[ 0 ], islandId );
        stateChanged = true;
        return &pCluster->islandStates[ 0 ];
    }

    // Level and progress an island gets when it unlocks. Example: standardIslandCount 5 with 2
    // unlocked islands gives steps 4, progress (2+1)/4 = 0.75 and, for levels 10 to 30, level
    // floor(10 + 20 * 2/4) = 20. With a count of 1 the progress is 1 and the level is the minimum.
    // false when the cluster is not in the layout or an event cluster island has no active event.
    bool Planet::computeUnlockLevel( IslandUnlockLevel* pResult, uint8_t clusterId, uint8_t islandId )
    {
        const IslandCluster* pCluster = IslandPlanetInfo::findCluster( clusterId, getLayout() );
        if( pCluster == nullptr )
        {
            return false;
        }
        uint32_t unlockedCount = 0u;
        // Counts unlocked states of every node in the layout, the asked island included and
        // standard or not, so the count can exceed steps; clampUnit caps the ratio at 1. A node
        // that overrides the level ends the walk at once with the override and progress 1.
        for( uint32_t i = 0u; i < pCluster->islands.count; ++i )
        {
            const IslandClusterNode& node = pCluster->islands.pData[ i ];
            if( node.islandId == islandId && node.overrideIslandLevel )
            {
                *pResult = IslandUnlockLevel{ floorf( float( pCluster->islandLevelOverride ) ), 1.0f };
                return true;
            }
            const IslandState* pState = findIslandState( clusterId, node.islandId );
            if( pState != nullptr && pState->isUnlocked )
            {
                ++unlockedCount;
            }
        }
        // N - 1 as an unsigned 32-bit number: a cluster with no counting islands gives a progress of practically 0.
        const uint32_t standardCount = pCluster->standardIslandCount;
        const uint32_t steps = standardCount - 1u;
        const float progress = standardCount == 1u ? 1.0f : clampUnit( float( unlockedCount + 1u ) / float( steps ) );

        const IslandState* pState = findIslandState( clusterId, islandId );
        // An event cluster island without any stored state is not caught here and gets the
        // layout's min-max level like a standard cluster.
        if( pState != nullptr && pCluster->isEventCluster )
        {
            if( !hasActiveEvent( *pState ) )
            {
                return false;
            }
            *pResult = IslandUnlockLevel{ floorf( pState->activeEvent.eventLevel ), progress };
            return true;
        }
        float level = float( pCluster->minIslandLevel );
        if( standardCount >= 2u )
        {
            const float minimum = float( pCluster->minIslandLevel );
            const float maximum = float( pCluster->maxIslandLevel );
            level = floorf( minimum + ( maximum - minimum ) * clampUnit( float( unlockedCount ) / float( steps ) ) );
        }
        *pResult = IslandUnlockLevel{ level, progress };
        return true;
    }

    // The state may be created by getIslandState before computeUnlockLevel refuses, so a failed
    // unlock can still leave a new defaulted state behind.
    void Planet::unlockIsland( uint8_t clusterId, uint8_t islandId )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr || pState->isUnlocked )
        {
            return;
        }
        IslandUnlockLevel unlock{};
        if( !computeUnlockLevel( &unlock, clusterId, islandId ) )
        {
            return;
        }
        unlockIslandWith( clusterId, islandId, unlock.level, unlock.progress );
    }

    // Takes level and progress as given, without consulting the layout; an already unlocked island
    // keeps its values.
    void Planet::unlockIslandWith( uint8_t clusterId, uint8_t islandId, float level, float progress )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr || pState->isUnlocked )
        {
            return;
        }
        pState->clusterProgress = progress;
        pState->islandLevel = level;
        pState->isUnlocked = true;
        stateChanged = true;
    }

    // Clears both flags together; stateChanged is set only when at least one of them was set.
    void Planet::lockIsland( uint8_t clusterId, uint8_t islandId )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr || ( !pState->isUnlocked && !pState->hasBeenVisited ) )
        {
            return;
        }
        pState->isUnlocked = false;
        pState->hasBeenVisited = false;
        stateChanged = true;
    }

    void Planet::markIslandVisited( uint8_t clusterId, uint8_t islandId )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr || pState->hasBeenVisited )
        {
            return;
        }
        pState->hasBeenVisited = true;
        stateChanged = true;
    }

    // Sets stateChanged even when the flag already had this value; turning it on also resets both
    // events, turning it off leaves them.
    void Planet::setIslandForceRegenerate( uint8_t clusterId, uint8_t islandId, bool flag )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr )
        {
            return;
        }
        pState->forceRegenerate = flag;
        if( flag )
        {
            pState->activeEvent = makeResetWorldEventStatusInfo();
            pState->stoppedEvent = makeResetWorldEventStatusInfo();
        }
        stateChanged = true;
    }

    void Planet::setIslandLevel( uint8_t clusterId, uint8_t islandId, float level )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr )
        {
            return;
        }
        pState->islandLevel = level;
        stateChanged = true;
    }

    // Unlike the other setters, an unchanged mask leaves stateChanged alone.
    void Planet::setIslandMetaDataMask( uint8_t clusterId, uint8_t islandId, uint32_t mask )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr || pState->metaDataMask == mask )
        {
            return;
        }
        pState->metaDataMask = mask;
        stateChanged = true;
    }

    void Planet::setIslandActiveEvent( const WorldEventStatusInfo& event, uint8_t clusterId, uint8_t islandId )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr )
        {
            return;
        }
        pState->activeEvent = copyWorldEventStatusInfo( event );
        stateChanged = true;
    }

    void Planet::setIslandStoppedEvent( const WorldEventStatusInfo& event, uint8_t clusterId, uint8_t islandId )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr )
        {
            return;
        }
        pState->stoppedEvent = copyWorldEventStatusInfo( event );
        stateChanged = true;
    }

    // No-op without an active id or with an Invalid state. A started event is kept as the stopped
    // event with state Remove; in either case the active slot becomes the empty info.
    void Planet::stopIslandActiveEvent( uint8_t clusterId, uint8_t islandId )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr || !hasActiveEvent( *pState ) || pState->activeEvent.state == WorldEventState_Invalid )
        {
            return;
        }
        // An event that never started leaves no stopped event behind.
        if( pState->activeEvent.state != WorldEventState_Initialize )
        {
            pState->stoppedEvent = copyWorldEventStatusInfo( pState->activeEvent );
            pState->stoppedEvent.state = WorldEventState_Remove;
        }
        pState->activeEvent = getEmptyWorldEventStatusInfo();
        stateChanged = true;
    }

    void Planet::setNextRndEventStartTime( uint32_t time )
    {
        header.nextRndEventStartTime = time;
        stateChanged = true;
    }

    void Planet::setIslandBossKeyQuestCompleted( uint8_t clusterId, uint8_t islandId, bool flag )
    {
        IslandState* pState = getIslandState( clusterId, islandId );
        if( pState == nullptr )
        {
            return;
        }
        pState->isBossKeyQuestCompleted = flag;
        stateChanged = true;
    }

    // Walks every cluster of the layout. A force-unlocked node is unlocked with its computed
    // level, creating its state if needed; other nodes are only looked up, so the event-cluster
    // rule touches existing states only. A force-unlocked node of an event cluster without an
    // active event is skipped because computeUnlockLevel refuses it.
    void Planet::applyLayoutRules()
    {
        const IslandPlanetInfo* pLayout = getLayout();
        if( pLayout == nullptr )
        {
            return;
        }
        for( uint32_t c = 0u; c < pLayout->clusterHandles.count; ++c )
        {
            const IslandCluster* pCluster = IslandPlanetInfo::getCluster( pLayout, c );
            if( pCluster == nullptr )
            {
                continue;
            }
            for( uint32_t i = 0u; i < pCluster->islands.count; ++i )
            {
                const IslandClusterNode& node = pCluster->islands.pData[ i ];
                if( node.forceUnlocked )
                {
                    IslandState* pState = getIslandState( pCluster->clusterId, node.islandId );
                    if( pState == nullptr || pState->isUnlocked )
                    {
                        continue;
                    }
                    IslandUnlockLevel unlock{};
                    if( !computeUnlockLevel( &unlock, pCluster->clusterId, node.islandId ) )
                    {
                        continue;
                    }
                    pState->islandLevel = unlock.level;
                    pState->clusterProgress = unlock.progress;
                    pState->isUnlocked = true;
                    stateChanged = true;
                    continue;
                }
                IslandState* pState = findIslandState( pCluster->clusterId, node.islandId );
                if( pState != nullptr && pCluster->isEventCluster && !hasActiveEvent( *pState ) )
                {
                    // An island of an event cluster exists only while an event runs on it.
                    lockIsland( pCluster->clusterId, node.islandId );
                    // lockIsland only clears flags; the state is then marked for regeneration with
                    // both events reset, as setIslandForceRegenerate with true would do.
                    pState->forceRegenerate = true;
                    pState->activeEvent = makeResetWorldEventStatusInfo();
                    pState->stoppedEvent = makeResetWorldEventStatusInfo();
                    stateChanged = true;
                }
            }
        }
    }

    // Returns the number of unlocked, visited islands with a valid id even when it exceeds
    // capacity; only the first capacity entries are written, so a call with capacity 0 yields the
    // count without touching pList, and a result above capacity signals a cut list.
    uint32_t Planet::collectVisitedIslands( IslandReference* pList, uint32_t capacity ) const
    {
        uint32_t count = 0u;
        for( uint32_t c = 0u; c < header.islandClusterStatesSize && c < MaxIslandClustersPerPlanet; ++c )
        {
            const IslandClusterState& cluster = header.islandClusterStates[ c ];
            for( uint32_t i = 0u; i < cluster.islandStatesSize && i < MaxIslandsPerCluster; ++i )
            {
                const IslandState& state = cluster.islandStates[ i ];
                if( !state.isUnlocked || !state.hasBeenVisited || state.islandId == InvalidWorldNodeId )
                {
                    continue;
                }
                if( count < capacity )
                {
                    pList[ count ] = IslandReference{ universeId, planetId, cluster.clusterId, state.islandId };
                }
                ++count;
            }
        }
        return count;
    }
}  // namespace quor
