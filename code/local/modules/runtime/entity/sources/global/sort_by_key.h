/*
 * Sorts an array in place by a key that a caller-given functor takes from each element, needing
 * only that the keys compare with < and >.
 */
#pragma once

#include <cstdint>

namespace quor
{
    // Sorts in place by ascending key: quicksort down to runs of 16, then insertion sort. Not stable. Recursion goes
    // into the smaller side only, so its depth stays logarithmic.
    template< typename Element, typename GetKey >
    void sortByKey( Element* pElements, uint64_t count, GetKey getKey )
    {
        while( count > 16u )
        {
            // The pivot is the middle element's key, held as a copy, so the swaps below cannot
            // change it. On data that is already sorted, this splits the run near its middle.
            const auto pivot = getKey( pElements[ count / 2u ] );
            uint64_t low = 0u;
            uint64_t high = count - 1u;
            while( true )
            {
                while( getKey( pElements[ low ] ) < pivot )
                {
                    ++low;
                }
                while( getKey( pElements[ high ] ) > pivot )
                {
                    --high;
                }
                // When the scans meet, every element at or before high has a key no greater than
                // the pivot and every element after it has one no smaller, so the two sides can be
                // sorted apart.
                if( low >= high )
                {
                    break;
                }
                const Element swap = pElements[ low ];
                pElements[ low ] = pElements[ high ];
                pElements[ high ] = swap;
                ++low;
                --high;
            }
            const uint64_t leftCount = high + 1u;
            if( leftCount < count - leftCount )
            {
                sortByKey( pElements, leftCount, getKey );
                pElements += leftCount;
                count -= leftCount;
            }
            else
            {
                sortByKey( pElements + leftCount, count - leftCount, getKey );
                count = leftCount;
            }
        }
        for( uint64_t index = 1u; index < count; ++index )
        {
            const Element value = pElements[ index ];
            uint64_t position = index;
            // Shifts larger keys one slot right until value's place is found; an equal key stops
            // the shift.
            while( position > 0u && getKey( pElements[ position - 1u ] ) > getKey( value ) )
            {
                pElements[ position ] = pElements[ position - 1u ];
                --position;
            }
            pElements[ position ] = value;
        }
    }
}
