/*
 * Recognizes a resource-reference holder among reflected types: a struct with no base type and
 * exactly one member, where that member is a pointer. Typedef and const wrappers are removed by a
 * bounded walk, so a cyclic or very deep chain gives null instead of looping. The holder's own
 * resource code is preferred over the code of the record its member points to.
 */
#include "resource/sources/global/resource_reflection.h"

#include "dataschema/sources/global/reflection.h"

namespace quor
{
    namespace
    {
        // This bounds the typedef/const walk. A chain with this many wrappers is treated as
        // unresolvable.
        constexpr uint32_t MaxTypedefSteps = 64u;

        const ReflectionType* lookThrough( const ReflectionType* pType )
        {
            for( uint32_t steps = 0u; pType != nullptr && steps < MaxTypedefSteps; ++steps )
            {
                const TypeCategory category = getTypeCategory( pType );
                if( category != TypeCategory_Typedef && category != TypeCategory_Const )
                {
                    return pType;
                }
                pType = pType->pBaseType;
            }
            // The result is null for a null input or for a chain that is still a wrapper after 64
            // steps. Callers read null as "no holder".
            return nullptr;
        }
    }

    uint32_t getReferencedResourceType( const ReflectionType* pPointee )
    {
        pPointee = lookThrough( pPointee );
        if( pPointee == nullptr || getTypeCategory( pPointee ) != TypeCategory_Struct ||
            pPointee->pBaseType != nullptr || pPointee->memberCount != 1u )
        {
            return 0u;
        }
        const ReflectionType* pMemberType = lookThrough( pPointee->pMembers[ 0 ].pType );
        if( pMemberType == nullptr || getTypeCategory( pMemberType ) != TypeCategory_Pointer )
        {
            return 0u;
        }
        // The holder's code is checked only after its shape is confirmed. A non-holder struct with
        // a code set still answers 0.
        if( pPointee->resourceTypeFourcc != 0u )
        {
            return pPointee->resourceTypeFourcc;
        }
        const ReflectionType* pRecord = lookThrough( pMemberType->pBaseType );
        return pRecord != nullptr && getTypeCategory( pRecord ) == TypeCategory_Struct ? getResourceTypeFourcc( pRecord )
                                                                                        : 0u;
    }
}
