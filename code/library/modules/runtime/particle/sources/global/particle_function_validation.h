#pragma once

// The load check of particle functions. The interpreter trusts its stream (an unknown opcode ends the process, and
// space and component indices address memory unchecked), so a function is walked once when its resource loads,
// against the operand spaces its caller binds for it, and a function that would leave them is refused.

#include "particle/sources/global/particle_function.h"

#include "resource/sources/global/resource_package.h"

#include <cstdint>

namespace quor
{
    // Upper bound of a component index: indices are one byte and vector results reach 3 further.
    constexpr uint32_t ParticleUnboundedColumns = 0x10000u;

    // The columns the caller binds to each space for one function; 0 for a space it does not provide. Constant and
    // Temporary come from the function itself and are not read from here.
    struct ParticleFunctionBindings
    {
        uint32_t outputColumns;
        uint32_t inputColumns[ ParticleInputSpace_Count ];
        uint32_t animationSlotCount;  // entries of the index table the function reads curves through
    };

    // Null when the function may run with these bindings: its stream and constants lie in the sections (when given),
    // every instruction is known and whole before the stream's end, which it reaches through Exit, every space is in
    // its table and every component (all of a vector result's) lies inside its space, every animation slot inside
    // the table. Otherwise a short text naming the fault.
    const char* findParticleFunctionFault( const ParticleFunction& function, const ParticleFunctionBindings& bindings,
                                           const ResourceSectionBlocks* pSections );

    // The array's elements lie in one of the sections (when given) at their alignment; an empty array is inside
    // whatever its pointer.
    template< typename T >
    bool isParticleArrayInside( const ds::DynamicArray< const T >& array, const ResourceSectionBlocks* pSections )
    {
        if( array.count == 0u )
        {
            return true;
        }
        if( array.pData == nullptr || reinterpret_cast< uintptr_t >( array.pData ) % alignof( T ) != 0u )
        {
            return false;
        }
        return pSections == nullptr || isResourceBlockInside( *pSections, array.pData, uint64_t( array.count ) * sizeof( T ) );
    }

    // The command stream as one byte sequence. Not dereferenced: an empty stream's pointer may be anything.
    inline const uint8_t* getParticleCommandBytes( const ParticleFunction& function )
    {
        return reinterpret_cast< const uint8_t* >( function.commandStream.pData );
    }
}  // namespace quor
