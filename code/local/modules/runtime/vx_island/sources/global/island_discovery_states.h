#pragma once

// The island header's discovery lists as the island's loaded theme gives them: the names of the ores and blocks its
// deposits are made of, and the names (with elements) of the enemies and props its pools show on the map.

#include <cstdint>

namespace quor
{
    struct EntityTemplateRegistry;
    struct IslandHeaderData;
    struct IslandThemeLoader;
    struct ServerBlockTypes;
    struct ServerOreTypes;

    // Rewrites the three lists from their first entry on with what the loaded theme gives for the loader's island
    // template; entries behind those written keep what they held (the header stores no counts). Ores: the names of
    // the theme's ore deposits, then of its block deposits, at most 4, a name once (a repeated name clears the next
    // free entry instead). Enemies: the name and element of each found template of the selected enemy pools shown on
    // the map, at most 5, a repeated name taking the later element. Entities: the names of the found templates of
    // the selected prop pools shown on the map, at most 8, a name once. Without a loaded theme nothing changes; a
    // missing table or template is skipped.
    void refreshIslandDiscoveryStates( IslandHeaderData* pHeader, const IslandThemeLoader& loader,
                                       const ServerOreTypes* pOreTypes, const ServerBlockTypes* pBlockTypes,
                                       const EntityTemplateRegistry* pTemplates );
}  // namespace quor
