#include "gameplay_components/sources/global/impact_component_reflection.h"

namespace quor
{
    static_assert( getReflectionType< ImpactComponent::InitData >()->signatureCrc == ImpactComponent::TypeCrc );
    static_assert( getReflectionType< ImpactDescription >()->size == sizeof( ImpactDescription ) );

    bool registerGameplayComponentReflectionTypes()
    {
        static const ReflectionType* const s_types[] = {
            getReflectionType< ImpactComponent::InitData >(),
            getReflectionType< ImpactDescription >(),
        };
        static const ReflectionTypeTable s_table = { "gameplay_components", s_types,
                                                     sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
