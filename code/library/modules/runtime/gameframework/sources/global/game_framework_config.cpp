#include "gameframework/sources/global/game_framework_config.h"

#include "dataschema/sources/global/dataschema_json.h"

namespace quor
{
    static_assert( getReflectionType< GameFrameworkConfig >()->signatureCrc == GameFrameworkConfigSignature );

    ErrorId readGameFrameworkConfigFromJson( GameFrameworkConfig* pConfig, const char* pText, uint64_t textLength,
                                             uint8_t useDefaults )
    {
        const ReflectionType* pType = findReflectionTypeByHash( GameFrameworkConfigSignature );
        if( pType == nullptr )
        {
            return ErrorId_NotFound;
        }
        return readDataSchemaValueFromJson( pConfig, sizeof( GameFrameworkConfig ), pText, textLength, pType,
                                            useDefaults );
    }
}
