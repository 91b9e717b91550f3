/*
 * Chooses islands for world events and writes the chosen event into each island's state on a
 * planet. create builds a fixed island list from the server universe layout, and one candidate
 * list per rarity sized to the definition count. Each updatePlanet call first runs
 * refreshIslandEntries, which binds the entries to the planet's island states and stops expired
 * events. It then checks each definition's requirements and island filters and draws its islands.
 * Date-triggered events start at once; random-triggered ones become candidates, from which
 * startRandomEvent draws a rarity and an event and records it in the universe history.
 * pCurrentUniverse is set only during updatePlanet, and the HomeIsland filter reads it.
 */
#include "vx_world/sources/global/world_event_spawner.h"

#include "vx_world/sources/global/clock_seed.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_header.h"

#include "base/sources/global/memory_allocator.h"
#include "entity/sources/global/entity_template_registry.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <new>

namespace quor
{
    namespace
    {
        // The target share of each rarity among started random events; they sum to 1.0 and are the
        // base weights that computeRarityWeights corrects.
        constexpr float RarityShares[ EventRarity_Count ] = { 0.47f, 0.30f, 0.15f, 0.08f };
        // Nested filters deeper than this are treated as failing, so that data cannot exhaust the stack.
        constexpr uint32_t MaxFilterDepth = 16u;

        // The default clock that now() calls with pClockContext: seconds since the epoch,
        // truncated to 32 bits; it ignores the context.
        uint32_t systemClock( void* ) { return uint32_t( std::time( nullptr ) ); }

        // A uniform float in [0, 1).
        float nextUnitFloat( MersenneTwister* pRandom )
        {
            // Keeps the top 24 bits, which a float holds exactly, and scales by 2^-24, so the
            // result never rounds up to 1.0: the largest draw 0xffffffff gives 16777215 / 16777216
            // = 0.99999994.
            return float( pRandom->nextUint32() >> 8 ) * ( 1.0f / 16777216.0f );
        }

        // Linear search by planet, cluster and island id; updatePlanet uses it to keep new events
        // off islands that are currently loaded.
        bool isLoaded( const WorldEventIslandEntry& island, const IslandReference* pLoaded, uint32_t loadedCount )
        {
            for( uint32_t index = 0u; index < loadedCount; ++index )
            {
                if( pLoaded[ index ].planetId == island.planetId && pLoaded[ index ].clusterId == island.clusterId &&
                    pLoaded[ index ].islandId == island.islandId )
                {
                    return true;
                }
            }
            return false;
        }

        // Ors the top-level filters at depth 0; an empty filter array passes no island.
        bool passesAnyFilter( const WorldEventSpawner* pSpawner, const WorldEventTargetFilterArray& filters,
                              const WorldEventIslandEntry& island )
        {
            for( uint32_t index = 0u; index < filters.getCount(); ++index )
            {
                if( WorldEventSpawner::passesFilter( pSpawner, filters, index, island, 0u ) )
                {
                    return true;
                }
            }
            return false;
        }
    }

    // Both a valid event id and a valid state are needed; either one alone counts as no event.
    bool isWorldEventActive( const WorldEventStatusInfo& status )
    {
        return status.eventId != InvalidWorldEventId && status.state != WorldEventState_Invalid;
    }

    uint32_t WorldEventPolymorphicArray::getTypeId( uint32_t index ) const
    {
        // Each element starts with its uint32 type id; an index out of range or an unreadable
        // element yields 0.
        const uint32_t* pTypeId = static_cast< const uint32_t* >( getElement( index, sizeof( uint32_t ), alignof( uint32_t ) ) );
        return pTypeId != nullptr ? *pTypeId : 0u;
    }

    const void* WorldEventPolymorphicArray::getElement( uint32_t index, uint64_t size, uint64_t alignment ) const
    {
        // Answers null for an index past the count or an array without data.
        if( index >= getCount() || entries.pData == nullptr )
        {
            return nullptr;
        }
        // The offset table gives each element's byte position in the entries block. Testing count
        // - offset < size instead of offset + size > count cannot overflow. Example: a 64-byte
        // block, offset 56, size 16 leaves 8 bytes, so null is returned.
        const uint64_t offset = entrtyOffset.pData[ index ];
        // An element that would reach past the block, or sit misaligned, is not read.
        if( offset > entries.count || entries.count - offset < size ||
            ( reinterpret_cast< uintptr_t >( entries.pData ) + offset ) % alignment != 0u )
        {
            return nullptr;
        }
        return entries.pData + offset;
    }

    uint32_t WorldEventSpawner::now() const { return clock( pClockContext ); }

    WorldEventSpawner* WorldEventSpawner::create( MemoryAllocator* pAllocator, const WorldEvent* const* ppDefinitions,
                                                  uint64_t definitionCount,
                                                  const ServerIslandUniverse* pIslandUniverse )
    {
        // On a failed allocation nothing is built and null is returned.
        void* pMemory = pAllocator->allocate( sizeof( WorldEventSpawner ), alignof( WorldEventSpawner ), 0u,
                                              QUOR_NEW_NAME( WorldEventSpawner ) );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        // Value-initialised, so islandCount, the candidate counts and the remaining fields start
        // at zero before the ones below are set.
        WorldEventSpawner* pSpawner = new( pMemory ) WorldEventSpawner{};
        pSpawner->pAllocator = pAllocator;
        pSpawner->pIslandUniverse = pIslandUniverse;
        pSpawner->ppDefinitions = ppDefinitions;
        // A null definition table counts as empty, so no loop ever indexes it.
        pSpawner->definitionCount = ppDefinitions != nullptr ? definitionCount : 0u;
        pSpawner->clock = &systemClock;
        pSpawner->random.seed( getClockSeed() );
        // One list per rarity, each with room for every definition: updatePlanet adds each
        // definition at most once, to one list, per call, so the unchecked append there stays in
        // bounds.
        for( WorldEventCandidateList& list : pSpawner->candidates )
        {
            // With no definitions the lists stay null and are never written, since no candidate
            // can be added.
            if( pSpawner->definitionCount == 0u )
            {
                continue;
            }
            list.pCandidates = static_cast< WorldEventCandidate* >(
                pAllocator->allocate( pSpawner->definitionCount * sizeof( WorldEventCandidate ),
                                      alignof( WorldEventCandidate ), 0u, "WorldEventSpawner::candidates" ) );
            if( list.pCandidates == nullptr )
            {
                // Frees the lists allocated so far and the spawner itself, so a partial build
                // leaks nothing.
                destroy( pAllocator, pSpawner );
                return nullptr;
            }
        }
        // No universe or no planet table means no islands.
        const uint32_t planetCount =
            pIslandUniverse != nullptr && pIslandUniverse->islandPlanetInfoPointers.pData != nullptr
                ? pIslandUniverse->islandPlanetInfoPointers.count
                : 0u;
        for( uint32_t planetIndex = 0u; planetIndex < planetCount; ++planetIndex )
        {
            const IslandPlanetInfo* pPlanetInfo = ServerIslandUniverse::getPlanetInfo( pIslandUniverse, planetIndex );
            // The excluded planet never enters the island list; updatePlanet also returns at once
            // for it.
            if( pPlanetInfo == nullptr || pPlanetInfo->planetId == WorldEventExcludedPlanetId )
            {
                continue;
            }
            for( uint32_t clusterIndex = 0u; clusterIndex < pPlanetInfo->clusterHandles.count; ++clusterIndex )
            {
                const IslandCluster* pCluster = IslandPlanetInfo::getCluster( pPlanetInfo, clusterIndex );
                if( pCluster == nullptr || pCluster->islands.pData == nullptr )
                {
                    continue;
                }
                for( uint32_t node = 0u; node < pCluster->islands.count; ++node )
                {
                    // The list is fixed-size: once it is full the spawner is returned with the
                    // islands gathered so far, and later islands never take events.
                    if( pSpawner->islandCount == WorldEventIslandListCapacity )
                    {
                        return pSpawner;
                    }
                    const IslandClusterNode& island = pCluster->islands.pData[ node ];
                    // onPlanet stays 0 and pState null until refreshIslandEntries binds the entry
                    // to a planet's state.
                    pSpawner->islands[ pSpawner->islandCount++ ] =
                        WorldEventIslandEntry{ pPlanetInfo->planetId, pCluster->clusterId, island.islandId,
                                               island.islandThemeCRC, 0u, uint8_t( island.canPlayersModifyWorld ? 1u : 0u ),
                                               nullptr };
                }
            }
        }
        return pSpawner;
    }

    void WorldEventSpawner::destroy( MemoryAllocator* pAllocator, WorldEventSpawner* pSpawner )
    {
        // A null spawner is accepted and ignored.
        if( pSpawner == nullptr )
        {
            return;
        }
        for( WorldEventCandidateList& list : pSpawner->candidates )
        {
            MemoryAllocator::freeIfSet( pAllocator, list.pCandidates );
        }
        // The spawner was built with placement new, so it is destructed explicitly before its
        // memory goes back to the allocator.
        pSpawner->~WorldEventSpawner();
        pAllocator->free( pSpawner, 0u );
    }

    void WorldEventSpawner::setHostCharacterLevel( WorldEventSpawner* pSpawner, uint32_t level )
    {
        if( pSpawner != nullptr )
        {
            // Only the low byte of the level counts: 300 becomes 44. It is stored as a float to be
            // compared with island levels in startIslandEvent.
            pSpawner->hostCharacterLevel = float( level & 0xffu );
        }
    }

    // Linear search by event id; the first matching definition wins. On false the output pointer
    // is left untouched.
    bool WorldEventSpawner::findEventDefinition( const WorldEvent** ppDefinition, WorldEventId eventId,
                                                 const WorldEventSpawner* pSpawner )
    {
        if( eventId == InvalidWorldEventId || pSpawner == nullptr )
        {
            return false;
        }
        for( uint64_t index = 0u; index < pSpawner->definitionCount; ++index )
        {
            const WorldEvent* pDefinition = pSpawner->ppDefinitions[ index ];
            if( pDefinition != nullptr && pDefinition->eventId == eventId )
            {
                *ppDefinition = pDefinition;
                return true;
            }
        }
        return false;
    }

    // Sets state 0 for each template the event's load data lists. An unknown event id changes
    // nothing and answers false.
    bool WorldEventSpawner::requestEventTemplates( const WorldEventSpawner* pSpawner, WorldEventId eventId,
                                                   EntityTemplateRegistry* pTemplateRegistry )
    {
        const WorldEvent* pDefinition = nullptr;
        if( !findEventDefinition( &pDefinition, eventId, pSpawner ) )
        {
            return false;
        }
        const ds::DynamicArray< uint32_t >& templates = pDefinition->loadData.templateCRCs;
        for( uint32_t index = 0u; templates.pData != nullptr && index < templates.count; ++index )
        {
            pTemplateRegistry->setTemplateState( templates.pData[ index ], 0u );
        }
        return true;
    }

    bool WorldEventSpawner::passesFilter( const WorldEventSpawner* pSpawner, const WorldEventTargetFilterArray& filters,
                                          uint32_t filterIndex, const WorldEventIslandEntry& island, uint32_t depth )
    {
        // An entry without a state, which is any island not on the current planet, fails every
        // filter, True included. Nesting past MaxFilterDepth also fails.
        const IslandState* pState = island.pState;
        if( pState == nullptr || depth > MaxFilterDepth )
        {
            return false;
        }
        const uint32_t typeId = filters.getTypeId( filterIndex );
        // These two types pass any island that has a state.
        if( typeId == WorldEventFilterType::True || typeId == WorldEventFilterType::CheckIslandId )
        {
            return true;
        }
        if( typeId == WorldEventFilterType::Not || typeId == WorldEventFilterType::And ||
            typeId == WorldEventFilterType::Or )
        {
            // Not, And and Or share one layout that holds a nested filter array, and they recurse
            // one level deeper.
            const WorldEventCombinedFilter* pFilter = static_cast< const WorldEventCombinedFilter* >(
                filters.getElement( filterIndex, sizeof( WorldEventCombinedFilter ), alignof( WorldEventCombinedFilter ) ) );
            if( pFilter == nullptr )
            {
                return false;
            }
            const uint32_t childCount = pFilter->filters.getCount();
            if( typeId == WorldEventFilterType::Not )
            {
                // Not negates only its first child; a Not without children fails.
                return childCount > 0u && !passesFilter( pSpawner, pFilter->filters, 0u, island, depth + 1u );
            }
            // The loop stops at the first child whose result differs from all. And then returns
            // false and Or returns true; an And without children fails. Example: Or over [fail,
            // pass] stops at the second child and passes.
            const bool all = typeId == WorldEventFilterType::And;
            for( uint32_t child = 0u; child < childCount; ++child )
            {
                if( passesFilter( pSpawner, pFilter->filters, child, island, depth + 1u ) != all )
                {
                    return !all;
                }
            }
            return all && childCount > 0u;
        }
        if( typeId == WorldEventFilterType::HomeIsland )
        {
            // pCurrentUniverse is null outside updatePlanet, so this filter fails there.
            const UniverseHeaderData* pUniverse = pSpawner->pCurrentUniverse;
            return pUniverse != nullptr && pUniverse->homeland.planetId == island.planetId &&
                   pUniverse->homeland.clusterId == island.clusterId && pUniverse->homeland.islandId == island.islandId;
        }
        if( typeId == WorldEventFilterType::IsIslandModifiableByPlayers )
        {
            return island.canPlayersModifyWorld != 0u;
        }
        if( typeId == WorldEventFilterType::IsReachable )
        {
            // A reachable island is an unlocked one.
            return pState->isUnlocked;
        }
        if( typeId == WorldEventFilterType::IslandLvl )
        {
            const WorldEventIslandLevelFilter* pFilter = static_cast< const WorldEventIslandLevelFilter* >(
                filters.getElement( filterIndex, sizeof( WorldEventIslandLevelFilter ), alignof( WorldEventIslandLevelFilter ) ) );
            // Both bounds are inclusive: min 5, max 10 passes levels 5 through 10.
            return pFilter != nullptr && pFilter->minIslandLevel <= pState->islandLevel &&
                   pState->islandLevel <= pFilter->maxIslandLevel;
        }
        if( typeId == WorldEventFilterType::ThemeRef )
        {
            const WorldEventThemeFilter* pFilter = static_cast< const WorldEventThemeFilter* >(
                filters.getElement( filterIndex, sizeof( WorldEventThemeFilter ), alignof( WorldEventThemeFilter ) ) );
            return pFilter != nullptr && pFilter->themeCRC == island.themeCrc;
        }
        // All other types share the value-filter layout; a type id none of them knows, 0 included,
        // reaches the default and fails.
        const WorldEventValueFilter* pFilter =
            static_cast< const WorldEventValueFilter* >( filters.getElement( filterIndex, sizeof( WorldEventValueFilter ), alignof( WorldEventValueFilter ) ) );
        if( pFilter == nullptr )
        {
            return false;
        }
        switch( typeId )
        {
            case WorldEventFilterType::CheckVisitedFlag:
                // Only the low byte of value counts: 0x100 has a zero low byte and so asks for an
                // unvisited island.
                return pState->hasBeenVisited == ( ( pFilter->value & 0xffu ) != 0u );
            case WorldEventFilterType::CheckCluster:
                // The whole 32-bit value is compared with an 8-bit id, so a value above 255 never
                // matches.
                return island.clusterId == pFilter->value;
            case WorldEventFilterType::CheckPlanet:
                return island.planetId == pFilter->value;
            case WorldEventFilterType::CheckIsland:
                return island.islandId == pFilter->value;
            case WorldEventFilterType::CheckIslandMetaData:
                // Passes when the island's metadata mask shares at least one bit with the value.
                return ( pState->metaDataMask & pFilter->value ) != 0u;
            default:
                return false;
        }
    }

    // Moves the trigger's start into the current day, month or year of now, in local time, and
    // keeps its clock time. A trigger that never repeats answers its start as it is.
    bool getDateTriggerOccurrence( const DateTrigger& trigger, uint32_t now, uint32_t* pOccurrence )
    {
        if( trigger.repeatType == Reoccurring_Never )
        {
            *pOccurrence = trigger.start;
            return true;
        }
        const time_t startTime = time_t( trigger.start );
        const time_t nowTime = time_t( now );
        tm start = {};
        tm today = {};
        // localtime_r is the reentrant POSIX conversion; a failure answers false with the output
        // untouched.
        if( localtime_r( &startTime, &start ) == nullptr || localtime_r( &nowTime, &today ) == nullptr )
        {
            return false;
        }
        tm occurrence = start;
        // Lets mktime choose daylight saving for the new date, so the start's wall-clock hour is
        // kept across a DST change.
        occurrence.tm_isdst = -1;
        switch( trigger.repeatType )
        {
            case Reoccurring_Weekly:
                // Weekly fires only on the start's weekday and then works like Daily. Example: a
                // start on a Monday at 20:00 gives today at 20:00 on any Monday and false on a
                // Tuesday.
                if( today.tm_wday != start.tm_wday )
                {
                    return false;
                }
                [[fallthrough]];
            case Reoccurring_Daily:
                occurrence.tm_year = today.tm_year;
                occurrence.tm_mon = today.tm_mon;
                occurrence.tm_mday = today.tm_mday;
                break;
            // Keeps the start's day of the month; mktime normalises a day the month lacks, so day
            // 31 in a 30-day month becomes the 1st of the next month.
            case Reoccurring_Monthly:
                occurrence.tm_year = today.tm_year;
                occurrence.tm_mon = today.tm_mon;
                break;
            case Reoccurring_Yearly:
                occurrence.tm_year = today.tm_year;
                break;
            default:
                return false;
        }
        const time_t converted = mktime( &occurrence );
        // A failed conversion or a time outside the uint32 range answers false.
        if( converted == time_t( -1 ) || converted < 0 || converted > time_t( 0xffffffffu ) )
        {
            return false;
        }
        *pOccurrence = uint32_t( converted );
        return true;
    }

    void WorldEventSpawner::startEventOnIslands( WorldEventSpawner* pSpawner, const WorldEvent* pDefinition,
                                                 Planet* pPlanet, const uint64_t* pIslandIndices, uint64_t islandCount,
                                                 const WorldEventStatusInfo& status )
    {
        for( uint64_t index = 0u; index < islandCount; ++index )
        {
            // Indices past the island count are skipped.
            if( pIslandIndices[ index ] >= pSpawner->islandCount )
            {
                continue;
            }
            const WorldEventIslandEntry& island = pSpawner->islands[ pIslandIndices[ index ] ];
            startIslandEvent( pSpawner, pDefinition, pPlanet, island.clusterId, island.islandId, status );
        }
    }

    void WorldEventSpawner::startIslandEvent( WorldEventSpawner* pSpawner, const WorldEvent* pDefinition,
                                              Planet* pPlanet, uint8_t clusterId, uint8_t islandId,
                                              const WorldEventStatusInfo& status )
    {
        if( pDefinition == nullptr || pPlanet == nullptr )
        {
            return;
        }
        const IslandState* pState = pPlanet->findIslandState( clusterId, islandId );
        // An island whose event is still active keeps it; the new one is not written over it.
        if( pState != nullptr && isWorldEventActive( pState->activeEvent ) )
        {
            return;
        }
        // The stored island level comes first; with no state, or a level of 0, the computed unlock
        // level is used, and 0 stays if that computation fails too.
        float level = pState != nullptr ? pState->islandLevel : 0.0f;
        if( level == 0.0f )
        {
            IslandUnlockLevel unlock = {};
            if( pPlanet->computeUnlockLevel( &unlock, clusterId, islandId ) )
            {
                level = unlock.level;
            }
        }
        // A positive level from the status is kept. Otherwise the higher of host and island level
        // plus the definition's offset is used, floored below: host 12, island 15, offset 2.6
        // gives 17.6, stored as 17.
        float eventLevel = status.eventLevel;
        if( eventLevel <= 0.0f )
        {
            eventLevel = std::max( pSpawner->hostCharacterLevel, level ) + pDefinition->eventLevelOffset;
        }
        // Every start writes the state Initialize, whatever state the incoming status had.
        const WorldEventStatusInfo started =
            makeWorldEventStatusInfo( pDefinition->eventId, status.startTime, status.endTime, std::floor( eventLevel ),
                                      WorldEventState_Initialize, 255u );
        pPlanet->setIslandActiveEvent( started, clusterId, islandId );
    }

    void WorldEventSpawner::stopIslandEvent( WorldEventSpawner* pSpawner, Planet* pPlanet, uint8_t clusterId,
                                             uint8_t islandId )
    {
        const IslandState* pState = pPlanet->findIslandState( clusterId, islandId );
        // Nothing happens for an island without a state or without an active event.
        if( pState == nullptr || !isWorldEventActive( pState->activeEvent ) )
        {
            return;
        }
        const WorldEvent* pDefinition = nullptr;
        // Stopping a random-triggered event sets the planet's next random start to now plus 60
        // seconds times a draw from 0 to 9.
        if( findEventDefinition( &pDefinition, pState->activeEvent.eventId, pSpawner ) &&
            pDefinition->getTriggerType() == RandomTrigger::TypeId )
        {
            pPlanet->setNextRndEventStartTime( pSpawner->now() + 60u * pSpawner->random.nextIntInRange( 0u, 9u ) );
        }
        pPlanet->stopIslandActiveEvent( clusterId, islandId );
        // Islands of event clusters are locked again and flagged for regeneration once their event
        // stops.
        const IslandCluster* pCluster = IslandPlanetInfo::findCluster( clusterId, pPlanet->getLayout() );
        if( pCluster != nullptr && pCluster->isEventCluster )
        {
            pPlanet->lockIsland( clusterId, islandId );
            pPlanet->setIslandForceRegenerate( clusterId, islandId, true );
        }
    }

    // Each rarity's weight is its base share plus 0.025 times the gap between expected and actual
    // counts, clamped to [0, 1] and then normalised. Example: counts {10, 0, 0, 0} give 0.47 -
    // 0.1325 = 0.3375, 0.30 + 0.075 = 0.375, 0.15 + 0.0375 = 0.1875 and 0.08 + 0.02 = 0.10, which
    // already sum to 1.
    void WorldEventSpawner::computeRarityWeights( WorldEventSpawner* pSpawner, const uint32_t* pRarityCounts )
    {
        float total = 0.0f;
        for( uint32_t rarity = 0u; rarity < EventRarity_Count; ++rarity )
        {
            total += float( pRarityCounts[ rarity ] );
        }
        float sum = 0.0f;
        for( uint32_t rarity = 0u; rarity < EventRarity_Count; ++rarity )
        {
            float weight = RarityShares[ rarity ];
            // Without any history the base shares are used unchanged.
            if( total != 0.0f )
            {
                const float error = total * RarityShares[ rarity ] - float( pRarityCounts[ rarity ] );
                // The test amounts to |error| <= 0.001, so only a gap of at most 0.001 is dropped
                // as noise.
                const float correction =
                    std::fabs( error ) <= std::max( 0.001f * std::fabs( error ), 0.001f ) ? 0.0f : error;
                weight = std::clamp( RarityShares[ rarity ] + 0.025f * correction, 0.0f, 1.0f );
            }
            pSpawner->rarityWeights[ rarity ] = weight;
            sum += weight;
        }
        for( float& weight : pSpawner->rarityWeights )
        {
            // If every weight clamped to 0, all stay 0 instead of dividing by zero.
            weight = sum > 0.0f ? weight / sum : 0.0f;
        }
    }

    void WorldEventSpawner::startRandomEvent( WorldEventSpawner* pSpawner, UniverseHeaderData* pUniverse,
                                              Planet* pPlanet, uint32_t now )
    {
        // The weights come from the universe's running rarity counts, which startCandidate raises
        // for each random event it starts.
        computeRarityWeights( pSpawner, pUniverse->worldEventRarityCount );
        struct WeightedRarity
        {
            float weight;
            uint32_t rarity;
        };
        WeightedRarity rarities[ EventRarity_Count ];
        for( uint32_t rarity = 0u; rarity < EventRarity_Count; ++rarity )
        {
            rarities[ rarity ] = WeightedRarity{ pSpawner->rarityWeights[ rarity ], rarity };
        }
        // Sorted ascending and stable, so equal weights keep rarity order, and the cumulative walk
        // starts at the lightest. Example: weights {0.3375, 0.375, 0.1875, 0.10} walk as rarities
        // 3, 2, 0, 1 with sums 0.10, 0.2875, 0.625; a draw of 0.5 picks rarity 0.
        std::stable_sort( rarities, rarities + EventRarity_Count,
                          []( const WeightedRarity& a, const WeightedRarity& b ) { return a.weight < b.weight; } );
        const float rarityDraw = nextUnitFloat( &pSpawner->random );
        // The heaviest rarity is the fallback when float rounding keeps the running sum below the
        // draw.
        uint32_t chosenRarity = rarities[ EventRarity_Count - 1u ].rarity;
        float running = 0.0f;
        for( const WeightedRarity& entry : rarities )
        {
            running += entry.weight;
            if( running >= rarityDraw )
            {
                chosenRarity = entry.rarity;
                break;
            }
        }
        // Steps down to lower rarity indices until a list has candidates; if even rarity 0 has
        // none, nothing starts.
        while( chosenRarity > 0u && pSpawner->candidates[ chosenRarity ].count == 0u )
        {
            --chosenRarity;
        }
        const WorldEventCandidateList& list = pSpawner->candidates[ chosenRarity ];
        if( list.count == 0u )
        {
            return;
        }

        // Events seen often weigh less, and the one started last is not repeated when there is a choice.
        float weights[ WorldEventSelectionCapacity ] = {};
        // Candidates beyond the selection capacity are never drawn.
        const uint64_t candidateCount = std::min< uint64_t >( list.count, WorldEventSelectionCapacity );
        uint64_t newestCandidate = ~uint64_t( 0u );
        int64_t newestAge = 0;
        for( uint64_t candidate = 0u; candidate < candidateCount; ++candidate )
        {
            const WorldEventId eventId = list.pCandidates[ candidate ].pDefinition->eventId;
            uint32_t occurrences = 0u;
            // Counts each candidate's runs in the history. newestCandidate tracks the most recent
            // start across all candidates together; ties keep the earlier one.
            for( const WorldEventStatusInfo& entry : pUniverse->worldEventHistory )
            {
                if( entry.state == WorldEventState_Invalid || entry.eventId != eventId )
                {
                    continue;
                }
                ++occurrences;
                const int64_t age = int64_t( now ) - int64_t( entry.startTime );
                if( newestCandidate == ~uint64_t( 0u ) || age < newestAge )
                {
                    newestCandidate = candidate;
                    newestAge = age;
                }
            }
            // Unseen events weigh 1 and an event seen n times weighs 1 / (2n): once gives 0.5,
            // three times 0.1667.
            weights[ candidate ] = occurrences == 0u ? 1.0f : 1.0f / ( 2.0f * float( occurrences ) );
        }
        // A lone candidate keeps its weight even when it was the latest to run.
        if( candidateCount > 1u && newestCandidate != ~uint64_t( 0u ) )
        {
            weights[ newestCandidate ] = 0.0f;
        }
        float sum = 0.0f;
        for( uint64_t candidate = 0u; candidate < candidateCount; ++candidate )
        {
            sum += weights[ candidate ];
        }
        // The test amounts to sum <= 1e-20, that is, all weights are zero, in which case nothing
        // starts this call.
        if( sum <= std::max( 1e-20f * sum, 1e-20f ) )
        {
            return;
        }
        uint64_t order[ WorldEventSelectionCapacity ];
        for( uint64_t candidate = 0u; candidate < candidateCount; ++candidate )
        {
            weights[ candidate ] /= sum;
            order[ candidate ] = candidate;
        }
        // Sorted ascending and walked from the end, so the heaviest candidate comes first.
        // Example: normalised weights {0.5, 0.25, 0.25} give the order [1, 2, 0]; the walk passes
        // 0, 2, 1 with sums 0.5, 0.75, 1.0, and a draw of 0.6 picks candidate 2.
        std::stable_sort( order, order + candidateCount,
                          [ & ]( uint64_t a, uint64_t b ) { return weights[ a ] < weights[ b ]; } );
        const float candidateDraw = nextUnitFloat( &pSpawner->random );
        const WorldEventCandidate* pChosen = nullptr;
        running = 0.0f;
        for( uint64_t position = candidateCount; position-- > 0u; )
        {
            running += weights[ order[ position ] ];
            if( running >= candidateDraw )
            {
                pChosen = &list.pCandidates[ order[ position ] ];
                break;
            }
        }
        // Rounding can leave the running sum just below the draw; then nothing starts this call.
        if( pChosen == nullptr )
        {
            return;
        }
        startCandidate( pSpawner, pUniverse, pPlanet, *pChosen, now );
    }

    void WorldEventSpawner::startCandidate( WorldEventSpawner* pSpawner, UniverseHeaderData* pUniverse, Planet* pPlanet,
                                            const WorldEventCandidate& candidate, uint32_t now )
    {
        const WorldEvent* pDefinition = candidate.pDefinition;
        if( pDefinition == nullptr )
        {
            return;
        }
        // Level -1 makes startIslandEvent derive each island's level by itself; the event lasts
        // for the definition's duration from now.
        const WorldEventStatusInfo status = makeWorldEventStatusInfo(
            pDefinition->eventId, now, now + pDefinition->duration, -1.0f, WorldEventState_Initialize, 255u );
        startEventOnIslands( pSpawner, pDefinition, pPlanet, candidate.islandIndices,
                             std::min< uint64_t >( candidate.count, WorldEventSelectionCapacity ), status );
        const RandomTrigger* pTrigger = pDefinition->trigger.getElementAs< RandomTrigger >( 0u );
        // The rarity count goes up once per started event, even when startIslandEvent skipped
        // every island, and feeds computeRarityWeights on later draws.
        if( pTrigger != nullptr && uint32_t( pTrigger->rarity ) < EventRarity_Count )
        {
            pUniverse->worldEventRarityCount[ pTrigger->rarity ] += 1u;
        }
        // The first empty history slot takes the status; with none left, the entry with the oldest
        // start time, the first of any equals, is replaced.
        WorldEventStatusInfo* pSlot = nullptr;
        for( WorldEventStatusInfo& entry : pUniverse->worldEventHistory )
        {
            if( entry.state == WorldEventState_Invalid )
            {
                pSlot = &entry;
                break;
            }
        }
        if( pSlot == nullptr )
        {
            pSlot = &pUniverse->worldEventHistory[ 0 ];
            for( WorldEventStatusInfo& entry : pUniverse->worldEventHistory )
            {
                if( entry.startTime < pSlot->startTime )
                {
                    pSlot = &entry;
                }
            }
        }
        *pSlot = status;
        // No further random event is due before this one ends; updatePlanet later caps the time to
        // an hour ahead.
        pPlanet->setNextRndEventStartTime( status.endTime );
    }

    bool WorldEventSpawner::checkRequirements( const WorldEventSpawner* pSpawner, const WorldEvent* pDefinition )
    {
        // Each readable requirement counts the listed islands that pass any of its filters; the
        // count must lie within its inclusive minimum and maximum. Entries off the current planet
        // fail every filter, so they never count; an event without requirements passes.
        for( uint32_t requirement = 0u; requirement < pDefinition->requirements.getCount(); ++requirement )
        {
            const WorldEventSelectionRequirement* pRequirement =
                pDefinition->requirements.getElementAs< WorldEventSelectionRequirement >( requirement );
            if( pRequirement == nullptr )
            {
                continue;
            }
            uint32_t passing = 0u;
            for( uint32_t index = 0u; index < pSpawner->islandCount; ++index )
            {
                passing += passesAnyFilter( pSpawner, pRequirement->selection, pSpawner->islands[ index ] ) ? 1u : 0u;
            }
            if( passing < pRequirement->minimumResults || passing > pRequirement->maximumResults )
            {
                return false;
            }
        }
        return true;
    }

    bool WorldEventSpawner::refreshIslandEntries( WorldEventSpawner* pSpawner, Planet* pPlanet )
    {
        const uint32_t now = pSpawner->now();
        bool runsRandomEvent = false;
        for( uint32_t index = 0u; index < pSpawner->islandCount; ++index )
        {
            WorldEventIslandEntry& island = pSpawner->islands[ index ];
            // Every entry is reset first, so entries of another planet never keep a state pointer
            // from an earlier call.
            island.onPlanet = 0u;
            island.pState = nullptr;
            if( island.planetId != pPlanet->planetId )
            {
                continue;
            }
            island.pState = pPlanet->findIslandState( island.clusterId, island.islandId );
            if( island.pState == nullptr )
            {
                continue;
            }
            island.onPlanet = 1u;
            const WorldEventStatusInfo& active = island.pState->activeEvent;
            const WorldEvent* pDefinition = nullptr;
            // Events with an unknown definition are left as they are, neither stopped nor counted.
            if( active.eventId == InvalidWorldEventId || !findEventDefinition( &pDefinition, active.eventId, pSpawner ) )
            {
                continue;
            }
            // The window is inclusive at both ends; outside it stopIslandEvent clears the event,
            // and for event clusters locks the island.
            if( now < active.startTime || now > active.endTime )
            {
                stopIslandEvent( pSpawner, pPlanet, island.clusterId, island.islandId );
            }
            else if( pDefinition->getTriggerType() == RandomTrigger::TypeId )
            {
                runsRandomEvent = true;
            }
        }
        return runsRandomEvent;
    }

    void initializeEmptyWorldEventStatus( WorldEventStatusInfo* pStatus )
    {
        *pStatus = copyWorldEventStatusInfo( getEmptyWorldEventStatusInfo() );
    }

    // Flags for regeneration every island of the planet's non-event clusters, except the kept
    // cluster and the kept islands; event clusters are skipped.
    void markIslandsForRegeneration( Planet* pPlanet, uint8_t keptClusterId, const IslandReference* pKeptIslands,
                                     uint32_t keptIslandCount )
    {
        const IslandPlanetInfo* pLayout = pPlanet->getLayout();
        if( pLayout == nullptr )
        {
            return;
        }
        for( uint32_t clusterIndex = 0u; clusterIndex < pLayout->clusterHandles.count; ++clusterIndex )
        {
            const IslandCluster* pCluster = IslandPlanetInfo::getCluster( pLayout, clusterIndex );
            if( pCluster == nullptr || pCluster->isEventCluster || pCluster->clusterId == keptClusterId ||
                pCluster->islands.pData == nullptr )
            {
                continue;
            }
            for( uint32_t node = 0u; node < pCluster->islands.count; ++node )
            {
                const uint8_t islandId = pCluster->islands.pData[ node ].islandId;
                bool kept = false;
                for( uint32_t index = 0u; index < keptIslandCount && !kept; ++index )
                {
                    // The planet id must match too, so kept references to other planets match
                    // nothing.
                    kept = pKeptIslands[ index ].planetId == pPlanet->planetId &&
                           pKeptIslands[ index ].clusterId == pCluster->clusterId &&
                           pKeptIslands[ index ].islandId == islandId;
                }
                if( kept )
                {
                    continue;
                }
                // Setting the flag also resets both event records.
                pPlanet->setIslandForceRegenerate( pCluster->clusterId, islandId, true );
            }
        }
    }

    void WorldEventSpawner::updatePlanet( WorldEventSpawner* pSpawner, UniverseHeaderData* pUniverse, Planet* pPlanet,
                                          const IslandReference* pLoadedIslands, uint32_t loadedIslandCount )
    {
        // Events run only in adventure mode and never on the excluded planet.
        if( pSpawner == nullptr || pUniverse == nullptr || pPlanet == nullptr ||
            pUniverse->gameplayMode != GameplayMode_Adventure || pPlanet->planetId == WorldEventExcludedPlanetId )
        {
            return;
        }
        // The loaded list is clamped to its capacity; a null list counts as empty.
        loadedIslandCount = pLoadedIslands != nullptr ? std::min( loadedIslandCount, WorldEventLoadedIslandCapacity ) : 0u;
        // Read by the HomeIsland filter during this call and cleared at the end; no return in
        // between skips the clearing.
        pSpawner->pCurrentUniverse = pUniverse;
        // Candidates are rebuilt from scratch on each call.
        for( WorldEventCandidateList& list : pSpawner->candidates )
        {
            list.count = 0u;
        }
        const uint32_t now = pSpawner->now();
        // Must run before any filter, because it fills the pState and onPlanet fields those checks
        // read, and it stops expired events first.
        refreshIslandEntries( pSpawner, pPlanet );

        for( uint64_t definitionIndex = 0u; definitionIndex < pSpawner->definitionCount; ++definitionIndex )
        {
            const WorldEvent* pDefinition = pSpawner->ppDefinitions[ definitionIndex ];
            if( pDefinition == nullptr )
            {
                continue;
            }
            bool skip = false;
            // A unique event is skipped while any island on this planet runs it; onPlanet != 0
            // guarantees pState is set.
            if( pDefinition->isUniqueEvent )
            {
                for( uint32_t index = 0u; index < pSpawner->islandCount && !skip; ++index )
                {
                    const WorldEventIslandEntry& island = pSpawner->islands[ index ];
                    skip = island.onPlanet != 0u && island.pState->activeEvent.eventId == pDefinition->eventId;
                }
            }
            skip = skip || !checkRequirements( pSpawner, pDefinition );
            if( skip )
            {
                continue;
            }

            // Only islands that can take the event are collected, so the bounded selection holds no dead entries.
            uint64_t selection[ WorldEventSelectionCapacity ];
            uint64_t selectedCount = 0u;
            bool selected[ WorldEventIslandListCapacity ] = {};
            const WorldEventTargetFilterArray& filters = pDefinition->islandSelection;
            // Filters are tried in order and each island is taken by the first filter it passes,
            // with selected preventing duplicates. Islands off the planet, already running an
            // event or loaded are left out, and collecting stops at capacity.
            for( uint32_t filter = 0u; filter < filters.getCount() && selectedCount < WorldEventSelectionCapacity; ++filter )
            {
                for( uint32_t index = 0u; index < pSpawner->islandCount && selectedCount < WorldEventSelectionCapacity;
                     ++index )
                {
                    const WorldEventIslandEntry& island = pSpawner->islands[ index ];
                    if( selected[ index ] || island.onPlanet == 0u || isWorldEventActive( island.pState->activeEvent ) ||
                        isLoaded( island, pLoadedIslands, loadedIslandCount ) ||
                        !passesFilter( pSpawner, filters, filter, island, 0u ) )
                    {
                        continue;
                    }
                    selected[ index ] = true;
                    selection[ selectedCount++ ] = index;
                }
            }
            // An event that asks for zero islands never starts.
            if( selectedCount == 0u || pDefinition->selectIslandCount == 0u )
            {
                continue;
            }
            uint64_t picked[ WorldEventSelectionCapacity ];
            uint64_t pickedCount = 0u;
            // Draws without replacement and shifts the tail left over the taken slot. Example:
            // selection [4, 7, 9] with choice 1 picks 7 and leaves [4, 9]. pickedCount never
            // exceeds the islands available, so picked stays in bounds.
            while( pickedCount < pDefinition->selectIslandCount && selectedCount > 0u )
            {
                const uint32_t choice = pSpawner->random.nextIntInRange( 0u, uint32_t( selectedCount - 1u ) );
                picked[ pickedCount++ ] = selection[ choice ];
                std::copy( selection + choice + 1u, selection + selectedCount, selection + choice );
                --selectedCount;
            }

            const uint32_t triggerType = pDefinition->getTriggerType();
            if( triggerType == DateTrigger::TypeId )
            {
                const DateTrigger* pTrigger = pDefinition->trigger.getElementAs< DateTrigger >( 0u );
                uint32_t occurrence = 0u;
                // Starts only while now lies within [occurrence, occurrence + duration]; the
                // 64-bit sum cannot wrap. The times come from the occurrence, so with an
                // occurrence at 20:00, a duration of 3600 s and now at 20:30, the event ends at
                // 21:00.
                if( pTrigger != nullptr && getDateTriggerOccurrence( *pTrigger, now, &occurrence ) &&
                    occurrence <= now && uint64_t( now ) <= uint64_t( occurrence ) + pDefinition->duration )
                {
                    const WorldEventStatusInfo status =
                        makeWorldEventStatusInfo( pDefinition->eventId, occurrence, occurrence + pDefinition->duration,
                                                  -1.0f, WorldEventState_Initialize, 255u );
                    startEventOnIslands( pSpawner, pDefinition, pPlanet, picked, pickedCount, status );
                }
            }
            else if( triggerType == RandomTrigger::TypeId )
            {
                const RandomTrigger* pTrigger = pDefinition->trigger.getElementAs< RandomTrigger >( 0u );
                // Random-triggered definitions become candidates of their rarity once now reaches
                // availableAfter; startRandomEvent later picks at most one of them.
                if( pTrigger != nullptr && uint32_t( pTrigger->rarity ) < EventRarity_Count &&
                    now >= pTrigger->availableAfter )
                {
                    WorldEventCandidateList& list = pSpawner->candidates[ pTrigger->rarity ];
                    WorldEventCandidate& candidate = list.pCandidates[ list.count++ ];
                    std::copy( picked, picked + pickedCount, candidate.islandIndices );
                    candidate.count = pickedCount;
                    candidate.pDefinition = pDefinition;
                }
            }
        }

        // The next random start is never more than an hour ahead of now.
        if( pPlanet->header.nextRndEventStartTime > uint64_t( now ) + 3600u )
        {
            pPlanet->setNextRndEventStartTime( now + 3600u );
        }
        // A random event is drawn only when the common list has candidates and now is strictly
        // past the planet's next start time.
        if( pSpawner->candidates[ EventRarity_Common ].count > 0u && now > pPlanet->header.nextRndEventStartTime )
        {
            startRandomEvent( pSpawner, pUniverse, pPlanet, now );
        }
        pSpawner->pCurrentUniverse = nullptr;
    }
}
