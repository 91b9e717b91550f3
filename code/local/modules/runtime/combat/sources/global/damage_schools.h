#pragma once

// How much of a damage school an element type takes, from the island's damage school map.

#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    // The modifierValue of the first modifier of the applied school in the first entry of the element type; 1.0
    // when there is none.
    float findDamageSchoolModifier( const DamageSchoolMap& map, StringId targetElementType,
                                    StringId appliedDamageSchool );
    // The school with the highest modifierValue above 1.0 for the element type (the first of equals); 0 when none.
    StringId findStrongestDamageSchool( const DamageSchoolMap& map, StringId targetElementType );
}  // namespace quor
