#include "server/sources/global/server_entity_templates.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template_resources.h"

namespace quor
{
    bool registerServerEntityTemplateTypes( ResourceSystem* pSystem )
    {
        if( pSystem == nullptr )
        {
            return true;
        }
        const ErrorId error = registerEntityTemplateResourceTypes( pSystem );
        if( error != ErrorId_Ok )
        {
            traceError( "[vi_dezorurad_uzeduz] Could not register the entity template resource types: %s\n",
                        getErrorText( error ) );
            return false;
        }
        return true;
    }
}
