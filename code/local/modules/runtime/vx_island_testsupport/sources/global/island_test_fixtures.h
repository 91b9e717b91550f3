/*
 * Two builders for island tests live here. makeCharacterSaveGame writes nested Entity,
 * ComponentData and PlayerControl objects through a custom save state. It puts the setup and its
 * selector CRCs inside, adds an optional padding component beside PlayerControl, and returns the
 * finished bytes or an empty vector. PlanetZeroLayout links one planet, one cluster and three
 * nodes through holder and handle pointers to its own members, ending at bundle. Because those
 * pointers point into the object itself, it must not be copied or moved once constructed.
 */
#pragma once

// What the island and server tests start from beside the save containers: planet 0's standard layout in a server
// bundle, and a character save game as the island server writes one.

#include "character/sources/global/character_document.h"
#include "character/sources/global/character_data_transfer.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quor::test
{
    // Every selection is entry 0.
    class ZeroCustomizations final : public CharacterCustomizationRegistry
    {
      public:
        uint32_t findEntryIndex( uint32_t, uint32_t ) override { return 0u; }
        uint32_t getEntryCrc( uint32_t, uint32_t ) override { return 0u; }
        uint32_t findNearestColor( float, float, float ) override { return 0u; }
    };

    // A character save game as the island server writes one; padding makes it larger.
    inline std::vector< uint8_t > makeCharacterSaveGame( SaveDataHandler* pHandler, const char* pName, uint8_t level,
                                                         uint32_t paddingBytes = 0u )
    {
        CharacterSetup setup{};
        // setup is zeroed and the copy stops one byte short, so the name is always terminated and
        // longer names are cut.
        strncpy( setup.name, pName, sizeof( setup.name ) - 1u );
        setup.level = level;
        setup.customization.classCRC = 0xc1a55000u;
        // This is the same value as TestPlayerTemplate in island_entities.h.
        setup.templateCRC = 0x7e3a1a7eu;
        ZeroCustomizations registry;
        SaveDataSaveState* pState = pHandler->openCustomSaveState();
        pState->beginObject( CharacterDocumentEntityName );
        pState->writeUInt32( "TemplateCRC", setup.templateCRC );
        pState->beginObject( CharacterDocumentComponentDataName );
        pState->beginObject( CharacterDocumentPlayerControlName );
        EXPECT_TRUE( SaveData::writeReflectedStruct( pState, CharacterDocumentSetupName, &setup, "CharacterSetup" ) );
        EXPECT_TRUE( PlayerCustomization::writeSelectorCrcsToState( pState, &setup, &registry ) );
        // This closes PlayerControl; the padding object below is its sibling inside ComponentData.
        pState->endObject();
        if( paddingBytes != 0u )
        {
            std::vector< uint8_t > padding( paddingBytes );
            for( size_t index = 0u; index < padding.size(); ++index )
            {
                // The bytes run 7, 138, 13 and so on, so the padding is not one repeated value.
                padding[ index ] = uint8_t( index * 131u + 7u );
            }
            pState->beginObject( "Server Padding Component" );
            pState->writeBinary( "P", padding.data(), padding.size() );
            pState->endObject();
        }
        // These two calls close ComponentData and then the entity object.
        pState->endObject();
        pState->endObject();
        std::vector< uint8_t > bytes( CharacterSaveGameCapacity );
        const uint64_t size = pHandler->finishCustomSaveState( pState, bytes.data(), bytes.size(), false );
        EXPECT_NE( size, 0u );
        EXPECT_LE( size, bytes.size() );
        // A zero size, or one beyond the buffer, yields an empty vector in addition to the failed
        // expectation.
        bytes.resize( size <= bytes.size() ? size : 0u );
        return bytes;
    }

    // Planet 0's standard layout: cluster 2 with islands 3, 4 and 5; island 3 is loaded with the portal effect.
    struct PlanetZeroLayout
    {
        IslandClusterNode nodes[ 3 ] = {};
        IslandCluster cluster = {};
        IslandClusterGenericResource holder = {};
        IslandClusterResourceHandle handles[ 1 ] = {};
        IslandPlanetInfo info = {};
        // The server bundle that carries it.
        IslandPlanetInfoGenericResource infoHolder = { &info };
        IslandPlanetInfoGenericResourceHandle infoHandles[ 1 ] = { { &infoHolder } };
        ServerIslandUniverse islandUniverse = { { infoHandles, 1u } };
        ServerIslandUniverseGenericResource universeHolder = { &islandUniverse };
        ServerBundle bundle = {};

        PlanetZeroLayout()
        {
            // Nodes 0, 1 and 2 become islands 3, 4 and 5, with theme CRCs 0x1000, 0x1001 and
            // 0x1002.
            for( uint32_t index = 0u; index < 3u; ++index )
            {
                nodes[ index ].islandId = uint8_t( 3u + index );
                nodes[ index ].islandThemeCRC = 0x1000u + index;
                nodes[ index ].islandTemplateId = IslandTemplateId_A;
                nodes[ index ].islandName = "standard";
            }
            // Only node 0, which is island 3, has a loading effect and sound.
            nodes[ 0 ].islandLoadingEffectId = TravelEffects_PortalHQ;
            nodes[ 0 ].islandLoadingSfxId = TravelSfx_WorkshopMode;
            cluster.clusterId = 2u;
            cluster.islands = { nodes, 3u };
            cluster.standardIslandCount = 3u;
            holder.pData = &cluster;
            handles[ 0 ].pResource = &holder;
            info.planetId = 0u;
            info.defaultSelectionClusterId = 2u;
            // The default selection is cluster 2's island 3, which is node 0.
            info.defaultSelectionIslandId = 3u;
            info.clusterHandles = { handles, 1u };
            bundle.serverIslandUniverse.pResource = &universeHolder;
        }
    };
}  // namespace quor::test
