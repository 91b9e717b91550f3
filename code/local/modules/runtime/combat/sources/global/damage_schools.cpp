/*
 * Answers damage-school lookups from the island's damage school map. Both lookups first take the
 * element type's entry with one linear scan, so only the first entry of an element type is ever
 * read, and then walk that entry's modifiers. A missing entry or modifier gives the neutral 1.0,
 * or school 0 for the strongest-school query.
 */
#include "combat/sources/global/damage_schools.h"

namespace quor
{
    namespace
    {
        const DamageSchoolMappingEntry* findEntry( const DamageSchoolMap& map, StringId targetElementType )
        {
            for( uint64_t i = 0u; i < map.entries.count; ++i )
            {
                if( map.entries.pData[ i ].targetEntityElementType == targetElementType )
                {
                    return &map.entries.pData[ i ];
                }
            }
            return nullptr;
        }
    }  // namespace

    float findDamageSchoolModifier( const DamageSchoolMap& map, StringId targetElementType,
                                    StringId appliedDamageSchool )
    {
        const DamageSchoolMappingEntry* pEntry = findEntry( map, targetElementType );
        if( pEntry == nullptr )
        {
            return 1.0f;
        }
        for( uint64_t i = 0u; i < pEntry->modifiers.count; ++i )
        {
            if( pEntry->modifiers.pData[ i ].appliedDamageSchool == appliedDamageSchool )
            {
                return pEntry->modifiers.pData[ i ].modifierValue;
            }
        }
        return 1.0f;
    }

    StringId findStrongestDamageSchool( const DamageSchoolMap& map, StringId targetElementType )
    {
        const DamageSchoolMappingEntry* pEntry = findEntry( map, targetElementType );
        StringId strongest = 0u;
        // Starting at 1.0 with a strict comparison keeps only multipliers above 1.0 and lets the
        // first of equals win: for schools A 2.0, B 1.5, C 3.0 the answer is A, then stays A, then
        // becomes C.
        float highest = 1.0f;
        for( uint64_t i = 0u; pEntry != nullptr && i < pEntry->modifiers.count; ++i )
        {
            const DamageSchoolModifier& modifier = pEntry->modifiers.pData[ i ];
            if( modifier.modifierValue > highest )
            {
                highest = modifier.modifierValue;
                strongest = modifier.appliedDamageSchool;
            }
        }
        return strongest;
    }
}  // namespace quor
