/*
 * Converts between SaveTime, the seven-field local calendar time that saves store, and the
 * calendar record the time functions work with. makeLocalSaveTime fills a SaveTime from a
 * wall-clock value. getSaveTimeDifferenceSeconds range-checks two saved times, turns each back
 * into a calendar record and computes the gap with getCalendarTimeDifferenceSeconds. A zero year,
 * month or day means unset throughout.
 */
#include "vx_world/sources/global/save_time.h"

namespace quor
{
    namespace
    {
        // False for fields that do not fit the calendar record (a saved time comes from disk).
        bool toCalendarTime( CalendarTime* pCalendar, const SaveTime& time )
        {
            // Each field is bounded by its calendar width and plain calendar range, not by month
            // length, so a day of 31 passes for any month.
            if( !isSaveTimeSet( time ) || time.year > 0xffffu || time.month > 12u || time.day > 31u ||
                time.hour > 23u || time.minute > 59u || time.second > 59u || time.dayofweek > 6u )
            {
                return false;
            }
            *pCalendar = CalendarTime{};
            pCalendar->year = uint16_t( time.year );
            pCalendar->month = uint8_t( time.month );
            pCalendar->dayOfMonth = uint8_t( time.day );
            pCalendar->hour = uint8_t( time.hour );
            pCalendar->minutes = uint8_t( time.minute );
            pCalendar->seconds = uint8_t( time.second );
            pCalendar->dayOfWeek = uint8_t( time.dayofweek );
            // Saved times are local calendar times, as makeLocalSaveTime produces them, so the
            // record is marked local.
            pCalendar->isLocalTime = 1u;
            return true;
        }
    }  // namespace

    bool isSaveTimeSet( const SaveTime& time )
    {
        return time.year != 0u && time.month != 0u && time.day != 0u;
    }

    SaveTime makeLocalSaveTime( TimeValue time )
    {
        CalendarTime calendar{};
        if( !convertToLocalCalendarTime( &calendar, time ) )
        {
            // All zeros, which isSaveTimeSet reports as unset.
            return SaveTime{};
        }
        return SaveTime{ calendar.year,  calendar.month,   calendar.dayOfMonth, calendar.hour,
                         calendar.minutes, calendar.seconds, calendar.dayOfWeek };
    }

    bool getSaveTimeDifferenceSeconds( int64_t* pSeconds, const SaveTime& then, const SaveTime& now )
    {
        CalendarTime earlier{};
        CalendarTime later{};
        // An unset or out-of-range time on either side returns false without writing *pSeconds.
        if( !toCalendarTime( &earlier, then ) || !toCalendarTime( &later, now ) )
        {
            return false;
        }
        return getCalendarTimeDifferenceSeconds( pSeconds, earlier, later );
    }
}  // namespace quor
