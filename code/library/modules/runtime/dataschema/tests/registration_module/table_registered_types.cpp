// A module's source file whose types no other code names: it is linked from a static library only because the
// tests call its registration function, and its types are found by name and signature through the table.

#include "dataschema/sources/global/reflection_declaration.h"
#include "registration_module.h"

#include <cstdint>

namespace quor
{
    namespace
    {
        struct TableOnlyRecord
        {
            uint32_t weight;
            int16_t offsets[ 2 ];
        };
    }  // namespace
    QUOR_REFLECT_STRUCT_WITH( TableOnlyRecord, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x7AB1E001u ), QUOR_MEMBER( weight ),
                              QUOR_MEMBER( offsets ) );

    bool registerRegistrationModuleTypes()
    {
        static const ReflectionType* const s_types[] = { getReflectionType< TableOnlyRecord >() };
        static const ReflectionTypeTable s_table = { "registration_module", s_types, 1u };
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
