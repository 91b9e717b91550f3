/*
 * Finds the ground under a revived player's landing pad and caches it. The arrival search runs
 * again only when the pad position differs from the last one searched. With no island world, the
 * pad position itself is returned and nothing is cached.
 */
#include "vx_island/sources/global/island_landing_pad.h"

#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/player_entity.h"

namespace quor
{
    Vector3 IslandLandingPad::getGround( IslandServer* pIsland, const Vector3& pad )
    {
        IslandPlaying* pPlaying = pIsland->pPlaying;
        IslandHandler* pWorld = pPlaying != nullptr ? pPlaying->getIslandWorld() : nullptr;
        if( pWorld == nullptr )
        {
            return pad;
        }
        // Compared component by component and exactly, so any move of the pad, however small,
        // searches again.
        if( !groundKnown || pad.x != searched.x || pad.y != searched.y || pad.z != searched.z )
        {
            searched = pad;
            ground = findPlayerArrivalPosition( &pWorld->chunks, pad );
            groundKnown = true;
        }
        return ground;
    }
}  // namespace quor
