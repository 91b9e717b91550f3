#include "gameplay_components/sources/global/impact_component_reflection.h"

#include "gameplay_components/sources/global/bt_host_item_functions.h"

namespace quor
{
    static_assert( getReflectionType< ImpactComponent::InitData >()->signatureCrc == ImpactComponent::TypeCrc );
    static_assert( getReflectionType< ImpactDescription >()->size == sizeof( ImpactDescription ) );

    bool registerGameplayComponentReflectionTypes()
    {
        static const ReflectionType* const s_types[] = {
            getReflectionType< ImpactComponent::InitData >(),
            getReflectionType< ImpactDescription >(),
            getReflectionType< BTHostItemParam >(),
        };
        static const ReflectionTypeTable s_table = { "gameplay_components", s_types,
                                                     sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
