#include "server/sources/global/server_entity_templates.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template_resources.h"
#include "gameplay_components/sources/global/game_content_layout.h"
#include "resource/sources/global/content_layout_rules.h"

namespace quor
{
    bool registerServerEntityTemplateTypes( ResourceSystem* pSystem )
    {
        if( pSystem == nullptr )
        {
            return true;
        }
        // Loaded records that name their own layout (packed nodes, shapes and patterns, parameter records) are
        // checked whole by the rules the content tool writes them by, before anything of them loads.
        const ContentLayoutRules* pRules = getGameContentLayoutRules();
        if( pRules == nullptr )
        {
            traceError( "[vi_dezorurad_uzeduz] The layout rules of the game content do not fit\n" );
            return false;
        }
        setLoadedContentLayoutRules( pRules );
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
