#pragma once

// A small dungeon of our own: a 6-voxel entrance with one door, corridors with a door at each end, rooms with a door
// on every side and one-door dead ends, all joined by one door kind. The records are built in memory with the
// layout the resource loader gives them (handles point at holders that point at the records).

#include "worldgeneration/sources/global/dungeon_layout.h"

#include <cstdint>
#include <vector>

namespace quor::test
{
    constexpr uint32_t FixtureDoorCrc = 0x0d00d001u;
    constexpr uint32_t EntranceResourceId = 1u;
    constexpr uint32_t CorridorResourceId = 2u;
    constexpr uint32_t RoomResourceId = 3u;
    constexpr uint32_t DeadEndResourceId = 4u;

    // An upright door in a wall whose outward normal is (nx, 0, nz), at height y above the chamber's centre. Its
    // through axis points into the chamber, so a child stepped back along it lands one voxel outside the wall.
    inline DungeonDoor makeWallDoor( float nx, float nz, float distance, float y )
    {
        DungeonDoor door = {};
        door.templateCRC = FixtureDoorCrc;
        door.localTransform.rows[ 0 ] = Vector3{ nz, 0.0f, -nx, 0.0f };  // sideways
        door.localTransform.rows[ 1 ] = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
        door.localTransform.rows[ 2 ] = Vector3{ -nx, 0.0f, -nz, 0.0f };  // through, into the chamber
        door.localTransform.rows[ 3 ] = Vector3{ nx * distance, y, nz * distance, 0.0f };
        return door;
    }

    // An unturned chamber centred at the position.
    inline PlacedDungeonChamber makePlacedChamber( const Vector3& centre, const Vector3& size )
    {
        PlacedDungeonChamber chamber = {};
        chamber.transform.rows[ 0 ] = Vector3{ 1.0f, 0.0f, 0.0f, 0.0f };
        chamber.transform.rows[ 1 ] = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
        chamber.transform.rows[ 2 ] = Vector3{ 0.0f, 0.0f, 1.0f, 0.0f };
        chamber.transform.rows[ 3 ] = centre;
        chamber.size = size;
        return chamber;
    }

    struct DungeonFixture
    {
        std::vector< DungeonDoor > entranceDoors;
        std::vector< DungeonDoor > corridorDoors;
        std::vector< DungeonDoor > roomDoors;
        std::vector< DungeonDoor > deadEndDoors;
        DungeonChamberDefinition entrance = {};
        DungeonChamberDefinition corridor = {};
        DungeonChamberDefinition room = {};
        DungeonChamberDefinition deadEnd = {};
        DungeonChamberDefinitionGenericResource holders[ 4 ] = {};
        DungeonChamberDefinitionResourceHandle entranceHandles[ 1 ] = {};
        DungeonChamberDefinitionResourceHandle corridorHandles[ 1 ] = {};
        DungeonChamberDefinitionResourceHandle roomHandles[ 1 ] = {};
        DungeonChamberDefinitionResourceHandle deadEndHandles[ 1 ] = {};
        DungeonDeadEndChamberPool pools[ 1 ] = {};
        DungeonBasementDefinition basement = {};
        DungeonBasementDefinitionGenericResource basementHolder = {};
        DungeonRelativeHeightType heightTypes[ 1 ] = { DungeonRelativeHeightType_UnderGround };
        float heights[ 1 ] = { 5.0f };
        bool allowedUnderWater[ 1 ] = { true };
        DungeonDefinition definition = {};

        DungeonFixture()
        {
            entranceDoors = { makeWallDoor( 0.0f, 1.0f, 3.0f, -1.0f ) };
            corridorDoors = { makeWallDoor( 0.0f, -1.0f, 4.0f, -1.0f ), makeWallDoor( 0.0f, 1.0f, 4.0f, -1.0f ) };
            roomDoors = { makeWallDoor( 0.0f, -1.0f, 4.0f, -1.0f ), makeWallDoor( 1.0f, 0.0f, 4.0f, -1.0f ),
                          makeWallDoor( 0.0f, 1.0f, 4.0f, -1.0f ), makeWallDoor( -1.0f, 0.0f, 4.0f, -1.0f ) };
            deadEndDoors = { makeWallDoor( 0.0f, -1.0f, 2.0f, -1.0f ) };
            entrance = { Vector3{ 6.0f, 6.0f, 6.0f, 0.0f }, { entranceDoors.data(), 1u },
                         { EntranceResourceId, DungeonChamberResourceType } };
            corridor = { Vector3{ 4.0f, 4.0f, 8.0f, 0.0f }, { corridorDoors.data(), 2u },
                         { CorridorResourceId, DungeonChamberResourceType } };
            room = { Vector3{ 8.0f, 4.0f, 8.0f, 0.0f }, { roomDoors.data(), 4u },
                     { RoomResourceId, DungeonChamberResourceType } };
            deadEnd = { Vector3{ 4.0f, 4.0f, 4.0f, 0.0f }, { deadEndDoors.data(), 1u },
                        { DeadEndResourceId, DungeonChamberResourceType } };
            holders[ 0 ].pData = &entrance;
            holders[ 1 ].pData = &corridor;
            holders[ 2 ].pData = &room;
            holders[ 3 ].pData = &deadEnd;
            entranceHandles[ 0 ].pResource = &holders[ 0 ];
            corridorHandles[ 0 ].pResource = &holders[ 1 ];
            roomHandles[ 0 ].pResource = &holders[ 2 ];
            deadEndHandles[ 0 ].pResource = &holders[ 3 ];
            pools[ 0 ] = { 2u, { deadEndHandles, 1u } };
            basement = { { roomHandles, 1u }, { corridorHandles, 1u }, { pools, 1u } };
            basementHolder.pData = &basement;

            definition.distributionScheme = DistributionScheme_Random;
            definition.maxChamberCount = 24u;
            definition.maxRecursionDepth = 6u;
            definition.chanceToBranchEntrancePaths = 0.25f;
            definition.chanceToBranchPaths = 0.5f;
            definition.relativeHeightTypes = { heightTypes, 1u };
            definition.relativeHeights = { heights, 1u };
            definition.areAllowedUnderWater = { allowedUnderWater, 1u };
            definition.dungeonEntrances = { entranceHandles, 1u };
            definition.maxEntranceRadius = 6.0f;
            definition.dungeonBasement.pResource = &basementHolder;
        }

        DungeonFixture( const DungeonFixture& ) = delete;
        DungeonFixture& operator=( const DungeonFixture& ) = delete;

        // A request around (512, 100, 512) with room on every side and the branches below the start.
        void setupRequest( DungeonPlacementRequest* pRequest, uint64_t* pOutcomes ) const
        {
            *pRequest = {};
            pRequest->pOutcomes = pOutcomes;
            setupDungeonPlacementRequest( pRequest, definition );
            pRequest->startPosition = Vector3{ 512.0f, 100.0f, 512.0f, 0.0f };
            pRequest->entranceBounds = AxisAlignedBox{ Vector3{ 400.0f, 20.0f, 400.0f, 0.0f },
                                                       Vector3{ 624.0f, 200.0f, 624.0f, 0.0f } };
            pRequest->centreBounds = pRequest->entranceBounds;
            pRequest->branchBounds = pRequest->entranceBounds;
            pRequest->branchBounds.max.y = pRequest->startPosition.y;
        }
    };
}  // namespace quor::test
