/*
 * Keeps a fixed table of up to 16 world event actions keyed by a 32-bit key. An entry's index is
 * always its position, because entries are only appended. registerAction and appendAction add
 * entries, findAction scans linearly for the first entry with a key, callAction looks an entry up
 * and runs its function, getType reads by index, and clear empties the table.
 */
#include "server_components/sources/global/world_event_actions.h"

#include "entity/sources/global/component_types.h"

#include "base/sources/global/trace.h"

namespace quor
{
    uint32_t WorldEventActionRegistry::registerAction( uint32_t* pIndexVariable, uint32_t key,
                                                       WorldEventActionFunction function, const char* pName )
    {
        uint32_t index = UnregisteredIndex;
        // A known key keeps its first function and name; the caller only gets its index.
        if( const WorldEventActionEntry* pExisting = findAction( key ) )
        {
            index = pExisting->index;
        }
        else if( count < Capacity )
        {
            index = count;
            entries[ count++ ] = WorldEventActionEntry{ function, key, index, pName };
        }
        else
        {
            // Returns before the index variable is touched.
            traceError( "[worldevents] No room for world event action '%s'\n", pName != nullptr ? pName : "" );
            return UnregisteredIndex;
        }
        // A variable holding 5 for a key that lands at index 0 ends the process. One holding
        // UnregisteredIndex or 0 is accepted and overwritten.
        if( *pIndexVariable != UnregisteredIndex && *pIndexVariable != index )
        {
            componentSystemFatal( "world event action registered again under another index", key );
        }
        *pIndexVariable = index;
        return index;
    }

    const WorldEventActionEntry* WorldEventActionRegistry::findAction( uint32_t key ) const
    {
        for( uint32_t index = 0u; index < count; ++index )
        {
            if( entries[ index ].key == key )
            {
                return &entries[ index ];
            }
        }
        return nullptr;
    }

    // Value-initialising resets count to 0 and zeroes every entry.
    void WorldEventActionRegistry::clear() { *this = WorldEventActionRegistry{}; }

    bool WorldEventActionRegistry::appendAction( uint32_t key, WorldEventActionFunction function, const char* pName )
    {
        if( findAction( key ) != nullptr || count == Capacity )
        {
            return false;
        }
        entries[ count ] = WorldEventActionEntry{ function, key, count, pName };
        ++count;
        return true;
    }

    bool WorldEventActionRegistry::callAction( uint32_t key, const void* pAction, const void* pStatus,
                                               void* pIslandContext ) const
    {
        const WorldEventActionEntry* pEntry = findAction( key );
        // A registered key whose function is null counts as not callable.
        if( pEntry == nullptr || pEntry->function == nullptr )
        {
            return false;
        }
        pEntry->function( pAction, pStatus, pIslandContext );
        return true;
    }

    const WorldEventActionEntry* WorldEventActionRegistry::getType( uint32_t index ) const
    {
        if( index >= count )
        {
            traceError( "[WorldEventActionRegistry::getType] Invalid type index.\n" );
            return nullptr;
        }
        return &entries[ index ];
    }
}
