/*
 * Builds world event status records whose padding bytes are always zero, and copies text into
 * fixed name fields. Every record builder here goes through makeWorldEventStatusInfo, which clears
 * the whole struct before setting its fields. As a result the empty, reset and copied records
 * compare and hash by their bytes alike.
 */
#include "vx_world/sources/global/universe_records.h"

#include <cstring>

namespace quor
{
    WorldEventStatusInfo makeWorldEventStatusInfo( WorldEventId eventId, uint32_t startTime, uint32_t endTime,
                                                   float eventLevel, WorldEventState state, uint8_t actionConfigIndex )
    {
        WorldEventStatusInfo info;
        memset( &info, 0, sizeof( info ) );
        info.eventId = eventId;
        info.startTime = startTime;
        info.endTime = endTime;
        info.eventLevel = eventLevel;
        info.state = state;
        info.actionConfigIndex = actionConfigIndex;
        return info;
    }

    WorldEventStatusInfo copyWorldEventStatusInfo( const WorldEventStatusInfo& source )
    {
        // Rebuilt field by field instead of copied whole, so whatever the source holds in its
        // padding is not carried over.
        return makeWorldEventStatusInfo( source.eventId, source.startTime, source.endTime, source.eventLevel,
                                         source.state, source.actionConfigIndex );
    }

    const WorldEventStatusInfo& getEmptyWorldEventStatusInfo()
    {
        static const WorldEventStatusInfo s_empty =
            makeWorldEventStatusInfo( InvalidWorldEventId, 0u, 0u, 0.0f, WorldEventState_Invalid, 0u );
        return s_empty;
    }

    WorldEventStatusInfo makeResetWorldEventStatusInfo()
    {
        return makeWorldEventStatusInfo( InvalidWorldEventId, 0u, 0u, -1.0f, WorldEventState_Invalid, 0u );
    }

    void copyBoundedName( char* pDestination, uint64_t capacity, const char* pSource )
    {
        // A zero capacity leaves the destination untouched.
        if( capacity == 0u )
        {
            return;
        }
        memset( pDestination, 0, capacity );
        if( pSource == nullptr )
        {
            return;
        }
        // Searching only capacity - 1 bytes keeps the last byte zero: with capacity 8, "abc"
        // copies 3 bytes and any text of 7 or more characters copies 7.
        const void* pEnd = memchr( pSource, 0, capacity - 1u );
        const uint64_t length =
            pEnd != nullptr ? uint64_t( static_cast< const char* >( pEnd ) - pSource ) : capacity - 1u;
        memcpy( pDestination, pSource, length );
    }

    bool isNameTerminated( const char* pName, uint64_t capacity )
    {
        return memchr( pName, 0, capacity ) != nullptr;
    }
}  // namespace quor
