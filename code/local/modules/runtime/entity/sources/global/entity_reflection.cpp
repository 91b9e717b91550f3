/*
 * Registers the component system's top-level reflected types with the reflection system as one
 * table named "componentsystem". The compile-time check ties EntityTemplate's reflected signature
 * to the constant that template resources are built against.
 */
#include "entity/sources/global/entity_reflection.h"

namespace quor
{
    static_assert( getReflectionType< EntityTemplate >()->signatureCrc == EntityTemplateSignatureCrc );

    bool registerComponentSystemReflectionTypes()
    {
        // The resource types and what a loaded template is read through; their members' types come with them.
        static const ReflectionType* const s_types[] = {
            getReflectionType< EntityTemplate >(),
            getReflectionType< EntityTemplateServer >(),
            getReflectionType< EntityTemplateClient >(),
            getReflectionType< EntityTemplateBase >(),
            getReflectionType< EntityTemplateRegistryData >(),
            getReflectionType< EntityCreationParameterConfig >(),
            getReflectionType< EntityTemplateCRC >(),
            getReflectionType< EntityComponent >(),
        };
        // The array and the table are both function-local statics, so the pointer handed to
        // registration stays valid after this call returns.
        static const ReflectionTypeTable s_table = { "componentsystem", s_types,
                                                     sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}
