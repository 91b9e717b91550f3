#pragma once

// The local calendar time stored in saved headers.

#include "dataschema/sources/global/reflection_declaration.h"
#include "os/sources/global/os_time.h"

#include <cstdint>

namespace quor
{
    struct SaveTime
    {
        uint32_t year;
        uint32_t month;
        uint32_t day;
        uint32_t hour;
        uint32_t minute;
        uint32_t second;
        uint32_t dayofweek;
    };
    static_assert( sizeof( SaveTime ) == 28u );

    // A time whose year, month or day is 0 counts as unset.
    bool isSaveTimeSet( const SaveTime& time );
    // The local calendar time of a wall-clock time; all zero when it does not convert.
    SaveTime makeLocalSaveTime( TimeValue time );
    // Whole seconds from then to now as local calendar times; false when either is not a valid calendar time.
    bool getSaveTimeDifferenceSeconds( int64_t* pSeconds, const SaveTime& then, const SaveTime& now );

    QUOR_REFLECT_STRUCT( SaveTime, QUOR_MEMBER( year ), QUOR_MEMBER( month ), QUOR_MEMBER( day ), QUOR_MEMBER( hour ),
                         QUOR_MEMBER( minute ), QUOR_MEMBER( second ), QUOR_MEMBER( dayofweek ) );
}  // namespace quor
