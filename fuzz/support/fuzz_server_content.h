#pragma once

// What the server loads before any content reaches a parser: its reflected types and the game content's layout
// rules. A target that reads content records calls this first, so that it checks them as the program does (a record
// that names its own layout is checked whole, not by its base).

#include "gameplay_components/sources/global/game_content_layout.h"
#include "resource/sources/global/content_layout_rules.h"
#include "server/sources/global/dedicated_server_application.h"

namespace quor::fuzz
{
    inline void loadServerContent()
    {
        static const bool s_loaded = [] {
            DedicatedServerApplication application;
            application.registerReflectionTypes();
            const ContentLayoutRules* pRules = getGameContentLayoutRules();
            if( pRules == nullptr )
            {
                __builtin_trap();
            }
            setLoadedContentLayoutRules( pRules );
            return true;
        }();
        (void)s_loaded;
    }
}  // namespace quor::fuzz
