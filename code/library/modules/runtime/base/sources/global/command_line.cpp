/*
 * Holds a borrowed argument array and answers prefix queries on it: set records the array and its
 * count, findArgument and getArgumentValue scan it from the front with hasPrefix, and
 * removeArguments compacts it in place. argumentCount is the only bound the other methods use, so
 * set has to run before them.
 */
#include "base/sources/global/command_line.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

namespace quor
{
    void CommandLine::set( int32_t count, const char** ppArgumentArray )
    {
        // A null array or a count of zero or less gives zero arguments, so every later loop runs
        // no steps.
        argumentCount = ppArgumentArray != nullptr && count > 0 ? count : 0;
        ppArguments = ppArgumentArray;
    }

    bool CommandLine::findArgument( const char* pName ) const
    {
        for( int32_t index = 0; index < argumentCount; ++index )
        {
            if( ppArguments[ index ] != nullptr && hasPrefix( ppArguments[ index ], pName ) )
            {
                return true;
            }
        }
        return false;
    }

    bool CommandLine::getArgumentValue( const char** ppValue, const char* pName ) const
    {
        // nameLength indexes the character just past the matched prefix: for the name "-level" and
        // the argument "-level=3", pArgument[6] is '=' and the value starts at "3".
        const uint64_t nameLength = getStringLength( pName );
        for( int32_t index = 0; index < argumentCount; ++index )
        {
            const char* pArgument = ppArguments[ index ];
            if( pArgument == nullptr || !hasPrefix( pArgument, pName ) )
            {
                continue;
            }
            if( pArgument[ nameLength ] == '=' )
            {
                *ppValue = pArgument + nameLength + 1u;
                return ( *ppValue )[ 0 ] != '\0';
            }
            if( index + 1 < argumentCount && ppArguments[ index + 1 ] != nullptr )
            {
                *ppValue = ppArguments[ index + 1 ];
                return ( *ppValue )[ 0 ] != '\0';
            }
            // Reached when the match is the last argument or the next slot is null; the loop goes
            // on, so a later match can still supply a value.
            traceError( "The %s parameter needs to be followed by a value, ignoring this parameter\n", pName );
        }
        return false;
    }

    void CommandLine::removeArguments( int32_t first, int32_t count )
    {
        if( first < 0 || count <= 0 || first >= argumentCount )
        {
            return;
        }
        // Clamping keeps the shift inside the array: with 4 arguments, first 2 and count 5 become
        // count 2.
        if( count > argumentCount - first )
        {
            count = argumentCount - first;
        }
        // With 5 arguments, first 1 and count 2, slots 3 and 4 move to 1 and 2, slots 3 and 4
        // become null, and argumentCount drops to 3.
        for( int32_t index = first; index + count < argumentCount; ++index )
        {
            ppArguments[ index ] = ppArguments[ index + count ];
        }
        for( int32_t index = argumentCount - count; index < argumentCount; ++index )
        {
            ppArguments[ index ] = nullptr;
        }
        argumentCount -= count;
    }
}
