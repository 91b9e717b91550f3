// Island header ("ILHD") and chunk ("BKCK") documents as they come from a save container: the bytes are opened as a
// document and read as a header and as a chunk with its stored entities. Whatever the bytes, an accepted header has
// an island size inside the voxel space and a quest size inside its buffer, an accepted chunk holds no prop block,
// and the entity list is never filled past its room.

#include "savedata_fuzz_support.h"

#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/chunk_entities.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_load_save.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    SaveDataHandler* pHandler = fuzz::getFuzzSaveDataHandler();
    if( pHandler == nullptr )
    {
        return 0;
    }
    SaveDataLoadState* pState = pHandler->openCustomLoadState( pData, size );
    if( pState == nullptr )
    {
        return 0;
    }

    static IslandHeader s_header;
    s_header.islandReference = IslandReference{ 1u, 2u, 3u, 4u };
    const bool headerAccepted = s_header.readDocument( pState );
    if( !isIslandSizeValid( s_header.islandSize ) || s_header.questSaveData.size > QuestSaveDataBufferSize ||
        ( headerAccepted && !( s_header.playerSpawnPosition.x == s_header.playerSpawnPosition.x ) ) ||
        !( s_header.islandReference == IslandReference{ 1u, 2u, 3u, 4u } ) || pState->depth != 0u )
    {
        abort();
    }

    static ChunkRecord s_record;
    ChunkRecord::reset( &s_record, 5u );
    const bool chunkAccepted = readChunkDocument( &s_record, pState );
    for( const uint8_t voxel : s_record.voxels )
    {
        if( isPropBlock( voxel ) || ( !chunkAccepted && voxel != 0u ) )
        {
            abort();
        }
    }
    if( pState->depth != 0u )
    {
        abort();
    }

    struct GuardedEntries
    {
        ChunkEntityEntry entries[ 2 ];
        uint32_t guard;
    };
    static GuardedEntries s_room;
    s_room.guard = 0x5a5a5a5au;
    ChunkEntityList list{ s_room.entries, 0u, 2u };
    ChunkEntityHandler entities( &list, getDefaultCreationParameterConfig() );
    entities.load( pState );
    if( list.count > 2u || s_room.guard != 0x5a5a5a5au || pState->depth != 0u )
    {
        abort();
    }
    pHandler->closeCustomLoadState( pState );
    return 0;
}
