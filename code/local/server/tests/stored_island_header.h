#pragma once

// What the program tests read of a generated homeland: its header as the save folder holds it, and where its landing
// pad stands as the program traced it.

#include "stored_blobs.h"

#include "vx_world/sources/global/island_header.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace quor
{
    // The homeland's header as the save folder holds it (the homeland's is the only one stored); null without one.
    inline std::unique_ptr< IslandHeader > readStoredIslandHeader( const ProgramFolder& program )
    {
        const std::optional< std::vector< uint8_t > > document =
            readStoredBlob( program, getIslandHeaderBlobTag(), std::nullopt );
        auto pHeader = std::make_unique< IslandHeader >();
        if( !document.has_value() || !readStoredDocument( *document, [ & ]( SaveDataLoadState* pState )
                                                          { return pHeader->readDocument( pState ); } ) )
        {
            return nullptr;
        }
        return pHeader;
    }

    // Where the island's landing pad stands, as its initialization traces it.
    inline std::optional< Vector3 > findPadPosition( const std::string& output )
    {
        const std::string prefix = "[ServerLandingPadComponent::initializeLate] Landing pad ";
        const size_t at = output.find( prefix );
        unsigned id = 0u;
        Vector3 position{};
        if( at == std::string::npos || std::sscanf( output.c_str() + at + prefix.size(), "%u (%f, %f, %f)", &id,
                                                    &position.x, &position.y, &position.z ) != 4 )
        {
            return std::nullopt;
        }
        return position;
    }
}  // namespace quor
