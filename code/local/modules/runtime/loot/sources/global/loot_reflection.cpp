/*
 * Registers the loot module's reflected types as one table named "loot". It also checks at compile
 * time that the drop component's init data carries the component's type CRC as its signature.
 */
#include "loot/sources/global/loot_reflection.h"

namespace quor
{
    static_assert( getReflectionType< ServerLootDropComponent::InitData >()->signatureCrc ==
                   ServerLootDropComponent::TypeCrc );

    bool registerLootReflectionTypes()
    {
        static const ReflectionType* const s_types[] = {
            getReflectionType< ServerLootDropComponent::InitData >(),
            getReflectionType< ServerLootDropSaveData >(),
        };
        static const ReflectionTypeTable s_table = { "loot", s_types, sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }
}  // namespace quor
