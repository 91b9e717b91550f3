/*
 * Registers the reflection type of GameFrameworkConfig under the "gameframework" table and reads
 * that config from JSON through the registered type, found by its signature.
 * registerGameFrameworkReflectionTypes must run before any read, or the read answers
 * ErrorId_NotFound.
 */
#include "gameframework/sources/global/game_framework_config.h"

#include "dataschema/sources/global/dataschema_json.h"

namespace quor
{
    // Keeps the reflected layout and the signature constant in step; the JSON read looks the type
    // up by that constant.
    static_assert( getReflectionType< GameFrameworkConfig >()->signatureCrc == GameFrameworkConfigSignature );

    bool registerGameFrameworkReflectionTypes()
    {
        static const ReflectionType* const s_types[] = { getReflectionType< GameFrameworkConfig >() };
        static const ReflectionTypeTable s_table = { "gameframework", s_types,
                                                     sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        return registerReflectionTypeTable( &s_table );
    }

    ErrorId readGameFrameworkConfigFromJson( GameFrameworkConfig* pConfig, const char* pText, uint64_t textLength,
                                             uint8_t useDefaults )
    {
        const ReflectionType* pType = findReflectionTypeByHash( GameFrameworkConfigSignature );
        if( pType == nullptr )
        {
            return ErrorId_NotFound;
        }
        // The target's size is passed so the schema reader stays inside the record.
        return readDataSchemaValueFromJson( pConfig, sizeof( GameFrameworkConfig ), pText, textLength, pType,
                                            useDefaults );
    }
}  // namespace quor
