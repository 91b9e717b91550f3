/*
 * The universe header record is created, loaded, saved and erased here, along with the local-time
 * helpers behind its last-played and last-modified stamps. create and load both start from
 * resetForLoad. readFrom parses the reflected struct into a copy and commits it only after
 * checking the name and filling in a missing GUID and modified time. save stamps the chosen times
 * and then writes the whole struct as the blob keyed by universeId. getCurrentSaveTime feeds both
 * save and getSecondsSinceSaveTime, which turns SaveTimes back into calendar times to measure
 * elapsed seconds.
 */
#include "vx_world/sources/global/universe_header.h"

#include "base/sources/global/guid.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/os_time.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_reflection.h"

#include <cstdio>
#include <cstring>

namespace quor
{
    namespace
    {
        // A failure is only traced, and the caller carries on with whatever the GUID then holds.
        void setNewGuid( Guid* pGuid )
        {
            if( createGuid( pGuid ) != ErrorId_Ok )
            {
                traceError( "[vx_world] Could not create the universe's GUID.\n" );
            }
        }

        // A SaveTime as a local calendar time; false when a field cannot be one (the fields come from disk).
        bool toCalendarTime( CalendarTime* pCalendar, const SaveTime& time )
        {
            // Each field is checked against the width of its CalendarTime field before narrowing.
            // A corrupt year of 70000 is therefore refused instead of wrapping to 4464.
            if( time.year > 0xffffu || time.month > 0xffu || time.day > 0xffu || time.hour > 0xffu ||
                time.minute > 0xffu || time.second > 0xffu || time.dayofweek > 0xffu )
            {
                return false;
            }
            CalendarTime calendar{};
            calendar.year = uint16_t( time.year );
            calendar.month = uint8_t( time.month );
            calendar.dayOfMonth = uint8_t( time.day );
            calendar.hour = uint8_t( time.hour );
            calendar.minutes = uint8_t( time.minute );
            calendar.seconds = uint8_t( time.second );
            calendar.dayOfWeek = uint8_t( time.dayofweek );
            // SaveTime stores neither day of year nor daylight saving, so they are left as zero
            // and unknown.
            calendar.dayOfYear = 0u;
            calendar.daylightSaving = DaylightSaving_Unknown;
            calendar.isLocalTime = 1u;
            *pCalendar = calendar;
            return true;
        }
    }  // namespace

    bool getCurrentSaveTime( SaveTime* pTime )
    {
        CalendarTime now{};
        if( !convertToLocalCalendarTime( &now, getCurrentTimeSeconds() ) )
        {
            return false;
        }
        pTime->year = now.year;
        pTime->month = now.month;
        pTime->day = now.dayOfMonth;
        pTime->hour = now.hour;
        pTime->minute = now.minutes;
        pTime->second = now.seconds;
        pTime->dayofweek = now.dayOfWeek;
        return true;
    }

    bool getSecondsSinceSaveTime( int64_t* pSeconds, const SaveTime& then )
    {
        SaveTime nowTime{};
        CalendarTime thenCalendar{};
        CalendarTime nowCalendar{};
        if( !getCurrentSaveTime( &nowTime ) || !toCalendarTime( &thenCalendar, then ) ||
            !toCalendarTime( &nowCalendar, nowTime ) )
        {
            return false;
        }
        return getCalendarTimeDifferenceSeconds( pSeconds, thenCalendar, nowCalendar );
    }

    void UniverseHeader::resetForLoad()
    {
        // Zeroing first gives every member without an explicit value below a defined zero,
        // including an empty name.
        memset( &data, 0, sizeof( data ) );
        data.dayTime = UniverseInitialDayTime;
        for( ForcedWorldEvent& forced : data.forcedWorldEvents )
        {
            // Empty slots are marked explicitly with InvalidWorldEventId rather than relying on
            // the memset.
            forced.worldEventId = InvalidWorldEventId;
            forced.spawned = false;
        }
    }

    void UniverseHeader::create( uint8_t newUniverseId, uint8_t planetId, uint8_t clusterId, uint8_t islandId,
                                 UniverseSize size, GameplayMode mode )
    {
        // create starts from the same defaults as a load, so the homeland and the last visited
        // island both begin as the given start island.
        resetForLoad();
        universeId = newUniverseId;
        data.name[ 0 ] = '\0';
        data.homeland = IslandNodeId{ planetId, clusterId, islandId };
        data.lastVisitedIsland = IslandNodeId{ planetId, clusterId, islandId };
        data.universeSize = size;
        data.gameplayMode = mode;
        data.completedTutorialIslandMandatoryQuests = false;
        setNewGuid( &data.guid );
    }

    bool UniverseHeader::readFrom( SaveDataLoadState* pState )
    {
        // Read into a copy: a document that breaks the record's limits leaves the header as it was.
        UniverseHeaderData loaded = data;
        // The return value is not used. Members the document does not hold keep the values copied
        // from data.
        SaveData::readReflectedStruct( nullptr, &loaded, pState, UniverseHeaderElementName, "UniverseHeaderData" );
        if( !isNameTerminated( loaded.name, sizeof( loaded.name ) ) )
        {
            traceError(
                "[vx_world] UniverseHeader: the stored name has no terminating zero; the header is refused.\n" );
            return false;
        }
        // The GUID is replaced only when it is empty, so a loaded header always leaves with a GUID
        // attempt made.
        if( isGuidEmpty( loaded.guid ) )
        {
            setNewGuid( &loaded.guid );
        }
        // A record without a modified time takes its last-played time instead.
        if( !isSaveTimeSet( loaded.lastModifiedTime ) )
        {
            loaded.lastModifiedTime = loaded.lastPlayedTime;
        }
        data = loaded;
        return true;
    }

    bool UniverseHeader::load( SaveDataContainerLock* pLock, uint8_t loadUniverseId )
    {
        universeId = loadUniverseId;
        // universeId is set before the blob is opened, so even a missing or refused blob leaves
        // later saves targeting this id.
        SaveDataLoadState* pState = pLock->openLoadState( getUniverseHeaderBlobId( loadUniverseId ) );
        if( pState == nullptr )
        {
            return true;
        }
        const bool result = readFrom( pState );
        // The load state is closed on success and on refusal alike.
        pLock->closeLoadState( pState );
        return result;
    }

    bool UniverseHeader::save( SaveDataContainerLock* pLock, const uint32_t* pSettings, bool setLastPlayed,
                               bool setLastModified )
    {
        // This is checked before stamping, so a refused save leaves both times unchanged.
        if( isWorldSavingDisabled( pSettings ) )
        {
            return false;
        }
        SaveTime now{};
        // If the clock cannot be read, the times keep their old values but the blob is still
        // written.
        if( getCurrentSaveTime( &now ) )
        {
            if( setLastPlayed )
            {
                data.lastPlayedTime = now;
            }
            if( setLastModified )
            {
                data.lastModifiedTime = now;
            }
        }
        SaveDataSaveState* pState = pLock->openSaveState( getUniverseHeaderBlobId( universeId ) );
        if( pState == nullptr )
        {
            return false;
        }
        SaveData::writeReflectedStruct( pState, UniverseHeaderElementName, &data, "UniverseHeaderData" );
        // The write only counts as done when closing the save state succeeds.
        return pLock->closeSaveState( pState );
    }

    uint64_t UniverseHeader::getPassedSecondsSinceLastPlayed() const
    {
        // A universe never played reports zero seconds instead of measuring from an unset time.
        if( !isSaveTimeSet( data.lastPlayedTime ) )
        {
            return 0u;
        }
        int64_t seconds = 0;
        if( !getSecondsSinceSaveTime( &seconds, data.lastPlayedTime ) )
        {
            traceWarning( "[vx_world] UniverseHeader::getPassedSecondsSinceLastPlayed failed, because of invalid "
                          "lastPlayedTime.\n" );
            return 0u;
        }
        // A last-played time in the future (a clock set back) passes no time rather than almost 2^64 seconds.
        return seconds > 0 ? uint64_t( seconds ) : 0u;
    }

    void UniverseHeader::eraseContainers( SaveDataHandler* pHandler, const IslandReference* pIslands,
                                          uint32_t islandCount, UserHandle user ) const
    {
        // Each island container is keyed by the island's own universeId field, not by this
        // header's.
        pHandler->eraseContainer( makeUniverseContainerId( user, universeId, 0u ) );
        for( uint32_t i = 0u; i < islandCount; ++i )
        {
            const IslandReference& island = pIslands[ i ];
            pHandler->eraseContainer( makeIslandContainerId( user, island.universeId, island.planetId, island.clusterId,
                                                             island.islandId, 0u ) );
        }
    }

    bool hasUniverseHeaderBlob( SaveDataContainerLock* pLock, uint8_t universeId )
    {
        return pLock->hasBlob( getUniverseHeaderBlobId( universeId ) );
    }

    void formatUniverseFileName( char* pBuffer, uint64_t capacity, uint32_t universeNumber )
    {
        // Nothing is written when capacity is 0. Otherwise a full name needs 25 bytes; for
        // example, number 26 gives "universe_0000001a.vxsave", and a capacity of 10 yields just
        // "universe_".
        if( capacity == 0u )
        {
            return;
        }
        // snprintf cuts and terminates.
        snprintf( pBuffer, size_t( capacity ), "universe_%08x.vxsave", universeNumber );
    }
}  // namespace quor
