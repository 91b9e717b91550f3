/*
 * Tests that a player character document, written as writeCharacter lays it out, loads back into a
 * CharacterSetup whose customization indices are remapped through the stored selector CRCs, so a
 * registry with its entries in another order still yields the same selections. FakeRegistry
 * supplies CRC-to-index lookups and nearest-colour matching, DocumentFixture writes and reads the
 * documents, and DocumentParts switches sections off to cover missing parts, a legacy colour
 * layout and a larger size. Further tests carry a save game through CharacterDataTransfer in
 * shuffled parts, keep it in a save container as a character blob, check reflection registration,
 * and drive the selector callbacks through a SaveDataStream.
 */
#include "character/sources/global/character_data_transfer.h"
#include "character/sources/global/character_document.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "savedata/sources/global/savedata_stream.h"
#include "savedata_testsupport/sources/global/savedata_test_documents.h"
#include "savedata_testsupport/sources/global/savedata_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace quor::test
{
    namespace
    {
        // A registry of a few entries per kind, in an order the test chooses.
        class FakeRegistry : public CharacterCustomizationRegistry
        {
          public:
            // One CRC list per customization kind, indexed by the kind value; an entry's position
            // in its list is the index a CharacterSetup stores for it.
            std::vector< uint32_t > entries[ 5 ];
            // Row i is the RGB value of the colour whose CRC is entries[ 0 ][ i ], so the two
            // vectors must stay the same length and order.
            std::vector< std::array< float, 3 > > colorValues;  // beside entries[ 0 ]
            // Every failed lookup as (crc, kind), so a test can count which kinds were looked up
            // with a CRC the registry lacks.
            std::vector< std::pair< uint32_t, uint32_t > > notFound;
            bool colorsLoading = false;  // findNearestColor cannot tell yet

            // Maps a CRC to its position in the list of that kind; an unknown CRC, 0 included, is
            // recorded in notFound and maps to index 0.
            uint32_t findEntryIndex( uint32_t crc, uint32_t kind ) override
            {
                const std::vector< uint32_t >& list = entries[ kind ];
                const auto found = std::find( list.begin(), list.end(), crc );
                if( found == list.end() )
                {
                    notFound.emplace_back( crc, kind );
                    return 0u;
                }
                return uint32_t( found - list.begin() );
            }
            // Maps an index back to its CRC, giving 0 for an index past the end of the list.
            uint32_t getEntryCrc( uint32_t index, uint32_t kind ) override
            {
                return index < entries[ kind ].size() ? entries[ kind ][ index ] : 0u;
            }
            // Returns the CRC, not the index, of the colour with the smallest sum of absolute
            // channel differences; a result of 0 means no answer.
            uint32_t findNearestColor( float red, float green, float blue ) override
            {
                // While colours are loading the answer is 0, which lets the caller keep the colour
                // it already has.
                if( colorsLoading )
                {
                    return 0u;
                }
                uint32_t best = 0u;
                // 3.0 is the largest distance between two colours whose channels lie in 0..1; a
                // candidate must be strictly closer, so with no colour values best stays 0.
                float bestDistance = 3.0f;
                for( size_t i = 0u; i < colorValues.size(); ++i )
                {
                    const float distance = std::fabs( colorValues[ i ][ 0 ] - red ) +
                                           std::fabs( colorValues[ i ][ 1 ] - green ) +
                                           std::fabs( colorValues[ i ][ 2 ] - blue );
                    // The strict comparison keeps the first of two equally near colours.
                    if( distance < bestDistance )
                    {
                        bestDistance = distance;
                        best = uint32_t( i );
                    }
                }
                // Example: {0, 0.1, 0.9} is 2.0 from red, 1.8 from green and 0.2 from blue, so
                // best is 2 and the result is 0xc0100003.
                return entries[ 0 ].empty() ? 0u : entries[ 0 ][ best ];
            }
        };

        // Three colours, three textures, four models and two effect packages, every CRC distinct,
        // so a wrong kind or position shows up as a wrong index.
        FakeRegistry makeRegistry()
        {
            FakeRegistry registry;
            registry.entries[ CharacterCustomizationKind_Color ] = { 0xc0100001u, 0xc0100002u, 0xc0100003u };
            registry.colorValues = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } };
            registry.entries[ CharacterCustomizationKind_Texture ] = { 0x7e000001u, 0x7e000002u, 0x7e000003u };
            registry.entries[ CharacterCustomizationKind_Model ] = { 0x30de0001u, 0x30de0002u, 0x30de0003u,
                                                                     0x30de0004u };
            registry.entries[ CharacterCustomizationKind_EffectPackage ] = { 0xeff00001u, 0xeff00002u };
            return registry;
        }

        // The same entries in reverse order: a save game must keep its selections by CRC.
        FakeRegistry makeReorderedRegistry()
        {
            // Reversing the colour values with the lists keeps each colour beside its CRC; with
            // four models index 1 becomes 2 and index 3 becomes 0, with three entries index 2
            // becomes 0, with two entries index 1 becomes 0.
            FakeRegistry registry = makeRegistry();
            for( std::vector< uint32_t >& list : registry.entries )
            {
                std::reverse( list.begin(), list.end() );
            }
            std::reverse( registry.colorValues.begin(), registry.colorValues.end() );
            return registry;
        }

        CharacterSetup makeSetup()
        {
            // Value-initialised, so every field not set below is zero and each zero index names
            // entry 0 of its kind.
            CharacterSetup setup{};
            setup.slotId = 2u;
            strcpy( setup.name, "Wanderer" );
            setup.templateCRC = 0x7e3b1a00u;
            // Non-zero indices in scattered slots of each kind, chosen so that reversing the
            // registry moves most of them.
            setup.customization.modelIds[ 0 ] = 1u;
            setup.customization.modelIds[ 6 ] = 3u;
            setup.customization.textureIds[ 2 ] = 2u;
            setup.customization.effectPackageIndex = 1u;
            setup.customization.colorIds[ 0 ] = 2u;
            setup.customization.colorIds[ 1 ] = 1u;
            setup.customization.classCRC = 0xc1a55000u;
            setup.customization.price = 25u;
            setup.playtime = 3600u;
            setup.lastPlayedTime = 1700000000u;
            setup.lastActionBarInventorySlotIndex = 4u;
            setup.level = 12u;
            setup.gender = 1u;
            // Sixteen distinct bytes, 0xa0 to 0xaf, so a GUID copied partly or out of order fails
            // the byte comparison in expectSameSetup.
            uint8_t guidBytes[ sizeof( Guid ) ];
            for( uint8_t i = 0u; i < 16u; ++i )
            {
                guidBytes[ i ] = uint8_t( 0xa0u + i );
            }
            memcpy( &setup.guid, guidBytes, sizeof( setup.guid ) );
            return setup;
        }

        // Which sections writeCharacter emits; the default writes the complete document, which
        // loads.
        struct DocumentParts
        {
            bool entity = true;
            bool componentData = true;
            bool playerControl = true;
            bool selectorCrcs = true;
            bool inventory = true;
            const char* pLegacyHair = nullptr;  // writes hairColor {0, 0, 1} below CharacterSetup.customization
            uint32_t paddingBytes = 0u;         // an extra binary member, to reach a size
        };

        // A character document as the island server writes one for a player entity.
        void writeCharacter( SaveDataSaveState* pState, const CharacterSetup& setup, FakeRegistry& registry,
                             const DocumentParts& parts )
        {
            // Without an entity the document holds only an unrelated top-level value, so it is
            // still a readable document with nothing to load.
            if( !parts.entity )
            {
                pState->writeUInt32( "Other", 1u );
                return;
            }
            pState->beginObject( "Entity" );
            pState->writeUInt32( "TemplateCRC", setup.templateCRC );
            if( parts.componentData )
            {
                pState->beginObject( "ComponentData" );
                if( parts.playerControl )
                {
                    pState->beginObject( "ServerPlayerControlComponent" );
                    if( parts.pLegacyHair != nullptr )
                    {
                        // An older layout of the setup: the colours as objects inside the customization.
                        pState->beginObject( "CharacterSetup" );
                        // Only dCRC and name are written in this setup; every later member is
                        // absent, so the loader has to accept a partly read struct.
                        pState->writeUInt32( "dCRC", 0u );
                        pState->writeBinary( "name", setup.name, sizeof( setup.name ) );
                        pState->beginObject( "customization" );
                        // The colour object is named by pLegacyHair and holds green 0.1 and blue
                        // 0.9; red is left out.
                        pState->beginObject( parts.pLegacyHair );
                        pState->writeFloat( "green", 0.1f );
                        pState->writeFloat( "blue", 0.9f );
                        pState->endObject();
                        pState->endObject();
                        pState->endObject();
                    }
                    else
                    {
                        // The current layout is written through reflection, as the same struct
                        // type the loader reads back.
                        EXPECT_TRUE(
                            SaveData::writeReflectedStruct( pState, "CharacterSetup", &setup, "CharacterSetup" ) );
                    }
                    // An extra member ahead of the selector CRCs, which the loader has to pass
                    // over.
                    pState->writeUInt32( "C", 500u );
                    if( parts.selectorCrcs )
                    {
                        // Stores the registry's CRC for each index in setup; these CRCs are what
                        // let a reordered registry recover the same entries.
                        EXPECT_TRUE( PlayerCustomization::writeSelectorCrcsToState( pState, &setup, &registry ) );
                    }
                    pState->endObject();
                }
                if( parts.inventory )
                {
                    // One inventory stack, item 0x17e30001 with count 3 in slot 0, which
                    // FakeInventory reads back.
                    pState->beginObject( "Server Inventory Component" );
                    pState->beginArray( "IBP" );
                    pState->beginObject( "" );
                    pState->writeUInt16( "SI", 0u );
                    pState->writeUInt32( "II", 0x17e30001u );
                    pState->writeUInt16( "SC", 3u );
                    pState->endObject();
                    pState->endArray();
                    pState->endObject();
                }
                if( parts.paddingBytes != 0u )
                {
                    std::vector< uint8_t > padding( parts.paddingBytes );
                    for( size_t i = 0u; i < padding.size(); ++i )
                    {
                        // Bytes vary with position, truncated to 8 bits, so the member is not one
                        // repeated value.
                        padding[ i ] = uint8_t( i * 131u + 7u );
                    }
                    pState->beginObject( "Server Padding Component" );
                    pState->writeBinary( "P", padding.data(), padding.size() );
                    pState->endObject();
                }
                pState->endObject();
            }
            pState->endObject();
        }

        // Counts the inventory's stacks: what the player-control layer's inventory would read.
        class FakeInventory : public SaveDataInventory
        {
          public:
            uint32_t itemId = 0u;
            uint16_t count = 0u;
            // Enters IBP and reads item and count; leaveArray runs even when a read fails so
            // entering and leaving stay paired; the slot index SI is not read.
            bool load( SaveDataStream* pStream, uint32_t, uint32_t ) override
            {
                if( !pStream->enterArray( "IBP" ) )
                {
                    return false;
                }
                const bool read = pStream->readUInt32( &itemId, "II" ) && pStream->readUInt16( &count, "SC" );
                pStream->leaveArray();
                return read;
            }
            // Only loading is exercised; saving always reports failure.
            bool save( SaveDataStream*, uint32_t ) override { return false; }
        };

        // Compares every field except customization, whose indices differ by design when the
        // registry is reordered; the tests check customization on their own.
        void expectSameSetup( const CharacterSetup& expected, const CharacterSetup& actual )
        {
            EXPECT_EQ( expected.slotId, actual.slotId );
            EXPECT_STREQ( expected.name, actual.name );
            EXPECT_EQ( expected.templateCRC, actual.templateCRC );
            EXPECT_EQ( expected.customization.classCRC, actual.customization.classCRC );
            EXPECT_EQ( expected.customization.price, actual.customization.price );
            EXPECT_EQ( expected.playtime, actual.playtime );
            EXPECT_EQ( expected.lastPlayedTime, actual.lastPlayedTime );
            EXPECT_EQ( expected.lastActionBarInventorySlotIndex, actual.lastActionBarInventorySlotIndex );
            EXPECT_EQ( expected.level, actual.level );
            EXPECT_EQ( expected.gender, actual.gender );
            // The GUID is compared as 16 raw bytes.
            EXPECT_EQ( 0, memcmp( &expected.guid, &actual.guid, 16u ) );
        }
    }  // namespace

    TEST( CharacterDocument, ReadsSetupAndMapsTheSelectionsThroughTheirCrcsIntoAReorderedRegistry )
    {
        DocumentFixture fixture;
        FakeRegistry registry = makeRegistry();
        const CharacterSetup setup = makeSetup();
        // Plain and compressed documents must both load to the same setup.
        for( bool compress : { false, true } )
        {
            const std::vector< uint8_t > bytes = fixture.write(
                [ & ]( SaveDataSaveState* pState ) { writeCharacter( pState, setup, registry, DocumentParts{} ); },
                compress );
            ASSERT_FALSE( bytes.empty() );
            // Only compressed output begins with the four bytes "SNPY", so the marker also proves
            // the flag took effect.
            EXPECT_EQ( compress, memcmp( bytes.data(), "SNPY", 4u ) == 0 );

            // The same registry: the same indices.
            CharacterSetup loaded{};
            EXPECT_TRUE(
                loadPlayerCharacterFromBuffer( &fixture.handler, &loaded, bytes.data(), bytes.size(), &registry ) );
            expectSameSetup( setup, loaded );
            // With the same registry each CRC maps back to its original index, so the whole
            // customization matches byte for byte.
            EXPECT_EQ( 0, memcmp( &setup.customization, &loaded.customization, sizeof( setup.customization ) ) );

            // A registry in another order: the indices of the same entries.
            FakeRegistry reordered = makeReorderedRegistry();
            CharacterSetup moved{};
            EXPECT_TRUE(
                loadPlayerCharacterFromBuffer( &fixture.handler, &moved, bytes.data(), bytes.size(), &reordered ) );
            expectSameSetup( setup, moved );
            EXPECT_EQ( 2u, moved.customization.modelIds[ 0 ] );  // 4 models: 1 → 2
            EXPECT_EQ( 0u, moved.customization.modelIds[ 6 ] );  // 3 → 0
            // Texture index 2 of three, effect package 1 of two and colour 2 of three all become
            // 0; colour 1, the middle of three, stays 1.
            EXPECT_EQ( 0u, moved.customization.textureIds[ 2 ] );
            EXPECT_EQ( 0u, moved.customization.effectPackageIndex );
            EXPECT_EQ( 0u, moved.customization.colorIds[ 0 ] );
            EXPECT_EQ( 1u, moved.customization.colorIds[ 1 ] );
            // The complete document also passes the lighter validity check.
            EXPECT_TRUE( validateCharacterBuffer( &fixture.handler, bytes.data(), bytes.size() ) );
        }
    }

    TEST( CharacterDocument, ASelectorCrcOfZeroLeavesItsIndexAndTheEffectPackageIsAlwaysMapped )
    {
        FakeRegistry registry = makeRegistry();
        CharacterSetup setup{};
        setup.customization.modelIds[ 3 ] = 2u;
        setup.customization.textureIds[ 1 ] = 2u;
        setup.customization.effectPackageIndex = 1u;
        PlayerCustomizationSelectorCRCs crcs{};
        // Only modelCRCs[ 0 ] is set; every other CRC in crcs is 0.
        crcs.modelCRCs[ 0 ] = 0x30de0004u;
        applySelectorCrcs( &setup, &crcs, &registry );
        // 0x30de0004 is at position 3 in the model list.
        EXPECT_EQ( 3u, setup.customization.modelIds[ 0 ] );
        // A CRC of 0 leaves the index it belongs to unchanged.
        EXPECT_EQ( 2u, setup.customization.modelIds[ 3 ] );
        EXPECT_EQ( 2u, setup.customization.textureIds[ 1 ] );
        // The effect package's CRC 0 is looked up too, and the registry reports it.
        EXPECT_EQ( 0u, setup.customization.effectPackageIndex );
        // Exactly one failed lookup: the zero model, texture and colour CRCs were skipped, not
        // looked up.
        ASSERT_EQ( 1u, registry.notFound.size() );
        EXPECT_EQ( uint32_t( CharacterCustomizationKind_EffectPackage ), registry.notFound[ 0 ].second );

        PlayerCustomizationSelectorCRCs collected{};
        // Indices map back to CRCs: model 2 to 0x30de0003, texture 2 to 0x7e000003, effect package
        // 0 to 0xeff00001.
        collectSelectorCrcs( &collected, &setup, &registry );
        EXPECT_EQ( 0x30de0004u, collected.modelCRCs[ 0 ] );
        EXPECT_EQ( 0x30de0003u, collected.modelCRCs[ 3 ] );
        EXPECT_EQ( 0x7e000003u, collected.textureCRCs[ 1 ] );
        EXPECT_EQ( 0xeff00001u, collected.effectPackageCRC );
    }

    TEST( CharacterDocument, DocumentsWithoutTheCharacterLoadNothing )
    {
        DocumentFixture fixture;
        FakeRegistry registry = makeRegistry();
        const CharacterSetup setup = makeSetup();
        struct Case
        {
            const char* pWhat;
            DocumentParts parts;
            const char* pTrace;  // expected at error level, or null
        };
        DocumentParts noEntity;
        noEntity.entity = false;
        DocumentParts noComponents;
        noComponents.componentData = false;
        DocumentParts noPlayerControl;
        noPlayerControl.playerControl = false;
        DocumentParts noSelectors;
        noSelectors.selectorCrcs = false;
        // Each case drops one section; every case must fail to load, and only the missing player
        // control has an error trace to look for.
        const Case cases[] = {
            { "no entity", noEntity, nullptr },
            { "no component data", noComponents, nullptr },
            { "no player control", noPlayerControl, "Failed to open 'ServerPlayerControlComponent'\n" },
            { "no selector CRCs", noSelectors, nullptr },
        };
        for( const Case& c : cases )
        {
            const std::vector< uint8_t > bytes = fixture.write(
                [ & ]( SaveDataSaveState* pState ) { writeCharacter( pState, setup, registry, c.parts ); } );
            TraceRecorder traces;
            CharacterSetup loaded{};
            EXPECT_FALSE(
                loadPlayerCharacterFromBuffer( &fixture.handler, &loaded, bytes.data(), bytes.size(), &registry ) )
                << c.pWhat;
            if( c.pTrace != nullptr )
            {
                EXPECT_TRUE( traces.contains( TraceLevel_Error, c.pTrace ) ) << c.pWhat;
            }
            // Validation only asks for an entity with component data, so it accepts the documents
            // without player control or selector CRCs even though loading them fails.
            EXPECT_EQ( c.parts.entity && c.parts.componentData,
                       validateCharacterBuffer( &fixture.handler, bytes.data(), bytes.size() ) )
                << c.pWhat;
        }

        // Bytes that are no document at all.
        const uint8_t garbage[] = { 0x30, 0x00, 0x00, 0x00, 0x03, 'E', 0x00, 0xff };
        // A short buffer that is no document must fail both loading and validation.
        CharacterSetup loaded{};
        EXPECT_FALSE(
            loadPlayerCharacterFromBuffer( &fixture.handler, &loaded, garbage, sizeof( garbage ), &registry ) );
        EXPECT_FALSE( validateCharacterBuffer( &fixture.handler, garbage, sizeof( garbage ) ) );
    }

    TEST( CharacterDocument, LegacyColoursBecomeTheNearestRegistryColour )
    {
        DocumentFixture fixture;
        FakeRegistry registry = makeRegistry();
        CharacterSetup setup = makeSetup();
        setup.customization.colorIds[ 1 ] = 0u;  // its CRC is stored, then replaced by the legacy colour
        DocumentParts parts;
        // The legacy colour object is hairColor, which the loader turns into colorIds[ 1 ].
        parts.pLegacyHair = "hairColor";
        const std::vector< uint8_t > bytes =
            fixture.write( [ & ]( SaveDataSaveState* pState ) { writeCharacter( pState, setup, registry, parts ); } );
        CharacterSetup loaded{};
        // The old setup lacks most members after its name: read partly, which is accepted.
        EXPECT_TRUE(
            loadPlayerCharacterFromBuffer( &fixture.handler, &loaded, bytes.data(), bytes.size(), &registry ) );
        EXPECT_STREQ( "Wanderer", loaded.name );
        EXPECT_EQ( 2u, loaded.customization.colorIds[ 1 ] );  // {0, 0.1, 0.9} is nearest to blue, entry 2
        EXPECT_EQ( 2u, loaded.customization.colorIds[ 0 ] );  // skin from its stored CRC

        // While the registry cannot name the nearest colour the stored one stays (not the first colour).
        registry.colorsLoading = true;
        // The stored CRC now names entry 1, so keeping it is told apart from falling back to entry
        // 0.
        setup.customization.colorIds[ 1 ] = 1u;
        const std::vector< uint8_t > early =
            fixture.write( [ & ]( SaveDataSaveState* pState ) { writeCharacter( pState, setup, registry, parts ); } );
        CharacterSetup loadedEarly{};
        EXPECT_TRUE(
            loadPlayerCharacterFromBuffer( &fixture.handler, &loadedEarly, early.data(), early.size(), &registry ) );
        // findNearestColor answered 0, and the index from the stored CRC survived.
        EXPECT_EQ( 1u, loadedEarly.customization.colorIds[ 1 ] );
        EXPECT_EQ( 2u, loadedEarly.customization.colorIds[ 0 ] );
    }

    TEST( CharacterDocument, TheInventoryIsLoadedThroughAStreamWhenGiven )
    {
        DocumentFixture fixture;
        FakeRegistry registry = makeRegistry();
        const CharacterSetup setup = makeSetup();
        DocumentParts withoutInventory;
        withoutInventory.inventory = false;
        // Once with the inventory section and once without it.
        for( bool present : { true, false } )
        {
            const std::vector< uint8_t > bytes = fixture.write(
                [ & ]( SaveDataSaveState* pState )
                { writeCharacter( pState, setup, registry, present ? DocumentParts{} : withoutInventory ); } );
            TraceRecorder traces;
            FakeInventory inventory;
            CharacterSetup loaded{};
            bool result = false;
            // fixture.read must still succeed when loadPlayerCharacter fails, since a missing
            // inventory leaves no error on the load state and every object is left.
            EXPECT_TRUE( fixture.read( bytes,
                                       [ & ]( SaveDataLoadState* pState )
                                       {
                                           result = loadPlayerCharacter( pState, &loaded, &inventory, 0u, &registry );
                                           EXPECT_FALSE( pState->hasError() );
                                           EXPECT_EQ( 0, pState->depth );  // every object entered was left
                                       } ) );
            // The result reports the inventory: without it the load returns false and traces an
            // error, yet the setup itself is still filled in completely.
            EXPECT_EQ( present, result );
            EXPECT_EQ( present ? 0x17e30001u : 0u, inventory.itemId );
            EXPECT_EQ( present ? 3u : 0u, inventory.count );
            EXPECT_EQ( !present, traces.contains( TraceLevel_Error, "Failed to open 'Server Inventory Component'\n" ) );
            expectSameSetup( setup, loaded );
        }
    }

    TEST( CharacterDocument, ANameWithoutTerminatorIsCutInsideItsArray )
    {
        DocumentFixture fixture;
        FakeRegistry registry = makeRegistry();
        CharacterSetup setup = makeSetup();
        // The whole name array is filled, with no terminator anywhere.
        memset( setup.name, 'n', sizeof( setup.name ) );
        const std::vector< uint8_t > bytes = fixture.write(
            [ & ]( SaveDataSaveState* pState ) { writeCharacter( pState, setup, registry, DocumentParts{} ); } );
        CharacterSetup loaded{};
        EXPECT_TRUE(
            loadPlayerCharacterFromBuffer( &fixture.handler, &loaded, bytes.data(), bytes.size(), &registry ) );
        // The loaded name keeps 127 characters: the loader ends it inside the array rather than
        // reading past it.
        EXPECT_EQ( 127u, strlen( loaded.name ) );
    }

    TEST( CharacterDocument, ASaveGameOfAbout1300BytesTravelsInShuffledPartsAndLoads )
    {
        DocumentFixture fixture;
        FakeRegistry registry = makeRegistry();
        const CharacterSetup setup = makeSetup();
        DocumentParts parts;
        // 600 padding bytes put the document between 1024 and 1536 bytes, the size the asserts
        // below require.
        parts.paddingBytes = 600u;
        const std::vector< uint8_t > saveGame =
            fixture.write( [ & ]( SaveDataSaveState* pState ) { writeCharacter( pState, setup, registry, parts ); } );
        ASSERT_GT( saveGame.size(), 1024u );
        ASSERT_LE( saveGame.size(), 1536u );

        // The server's copy, cut into its cycle of parts; the client sends them back shuffled with duplicates.
        auto pServer = std::make_unique< CharacterDataTransfer >();
        ASSERT_TRUE( CharacterDataTransfer::setSaveGame( pServer.get(), saveGame.data(), saveGame.size() ) );
        // Six reads go past the save game's parts, so readNextPart starts its cycle again and some
        // parts are sent twice.
        std::vector< CharacterSaveGameMessage > sent( 6u );
        for( CharacterSaveGameMessage& message : sent )
        {
            CharacterDataTransfer::readNextPart( pServer.get(), &message );
        }
        // A fixed seed gives the same shuffle on every run.
        std::mt19937 random( 1300u );
        std::shuffle( sent.begin(), sent.end(), random );
        auto pReceived = std::make_unique< CharacterDataTransfer >();
        for( const CharacterSaveGameMessage& message : sent )
        {
            // Each part, duplicates included, is accepted with ErrorId_Ok in whatever order it
            // arrives.
            EXPECT_EQ( ErrorId_Ok, CharacterDataTransfer::storePart( pReceived.get(), &message ) );
        }
        ASSERT_TRUE( pReceived->isComplete() );
        // The reassembled buffer matches the server's copy in CRC and size before it is loaded.
        EXPECT_EQ( pServer->crc, pReceived->crc );
        ASSERT_EQ( saveGame.size(), pReceived->size );

        CharacterSetup loaded{};
        EXPECT_TRUE(
            loadPlayerCharacterFromBuffer( &fixture.handler, &loaded, pReceived->data, pReceived->size, &registry ) );
        expectSameSetup( setup, loaded );
    }

    TEST( CharacterDocument, TheContainerStoreKeepsTheRawSaveGameAsACharacterBlob )
    {
        DocumentFixture documents;
        FakeRegistry registry = makeRegistry();
        const CharacterSetup setup = makeSetup();
        const std::vector< uint8_t > compressed = documents.write(
            [ & ]( SaveDataSaveState* pState ) { writeCharacter( pState, setup, registry, DocumentParts{} ); }, true );
        ASSERT_EQ( 0, memcmp( compressed.data(), "SNPY", 4u ) );

        SaveDataFixture fixture;
        SaveDataHandler handler;
        // The handler runs on the fixture's allocator and system; settle lets the open finish
        // before the lock is taken.
        ASSERT_TRUE( handler.create( &fixture.allocator, fixture.pSystem ) );
        const SaveContainerId id = makeUniverseContainerId( 8u, 1u, 0u );
        handler.openContainer( id, SaveContainerType_Universe, false );
        fixture.settle();
        {
            // The lock lives in this block so it is released before the container is closed.
            SaveDataContainerLock lock = handler.lockContainer( id, false );
            ASSERT_TRUE( lock.isLocked() );

            auto pTransfer = std::make_unique< CharacterDataTransfer >();
            // Storing fails while the transfer holds no save game.
            EXPECT_FALSE( CharacterDataTransfer::storeToContainer( pTransfer.get(), &lock, 2u, 77u ) );  // nothing held
            ASSERT_TRUE( CharacterDataTransfer::setSaveGame( pTransfer.get(), compressed.data(), compressed.size() ) );
            // After the lock come the character slot, 2, and the store time, 77.
            EXPECT_TRUE( CharacterDataTransfer::storeToContainer( pTransfer.get(), &lock, 2u, 77u ) );
            EXPECT_EQ( pTransfer->crc, pTransfer->storedCrc );
            EXPECT_EQ( 77u, pTransfer->storeTime );
            // The blob is keyed by the character tag and the slot.
            EXPECT_TRUE( lock.hasBlob( makeSaveBlobId( SaveBlobTag_Character, 2u ) ) );

            // Read back as it was stored, snappy form and all, and readable as a character.
            auto pLoaded = std::make_unique< CharacterDataTransfer >();
            EXPECT_TRUE( CharacterDataTransfer::loadFromContainer( pLoaded.get(), &lock, 2u ) );
            ASSERT_EQ( compressed.size(), pLoaded->size );
            // The stored bytes come back unchanged, still compressed.
            EXPECT_EQ( 0, memcmp( compressed.data(), pLoaded->data, compressed.size() ) );
            EXPECT_EQ( pTransfer->crc, pLoaded->crc );
            CharacterSetup loaded{};
            // Loading from the container works without an inventory: nullptr with 0.
            EXPECT_TRUE( loadPlayerCharacterFromContainer( &lock, 2u, &loaded, nullptr, 0u, &registry ) );
            expectSameSetup( setup, loaded );

            // Bytes that are no document are stored, but never load.
            const uint8_t garbage[ 5 ] = { 1u, 2u, 3u, 4u, 5u };
            // Writing accepts any bytes; only loading checks that they form a document.
            EXPECT_TRUE( writePlayerCharacterToContainer( &lock, 3u, garbage, sizeof( garbage ) ) );
            EXPECT_FALSE( CharacterDataTransfer::loadFromContainer( pLoaded.get(), &lock, 3u ) );
            EXPECT_FALSE( loadPlayerCharacterFromContainer( &lock, 3u, &loaded, nullptr, 0u, &registry ) );

            // After deletion the blob is gone and slot 2 no longer loads.
            deleteCharacterBlob( &lock, 2u );
            EXPECT_FALSE( lock.hasBlob( makeSaveBlobId( SaveBlobTag_Character, 2u ) ) );
            EXPECT_FALSE( loadPlayerCharacterFromContainer( &lock, 2u, &loaded, nullptr, 0u, &registry ) );
        }
        handler.closeContainer( id );
        fixture.settle();
        handler.destroy();
    }

    TEST( CharacterDocument, ItsTypesAreRegisteredAndTheGuidKeepsItsKnownSignature )
    {
        EXPECT_TRUE( registerCharacterDocumentReflectionTypes() );
        // Lookup by type and lookup by name must give the same registered type.
        EXPECT_EQ( getReflectionType< CharacterSetup >(), findReflectionTypeByName( "CharacterSetup" ) );
        EXPECT_EQ( getReflectionType< PlayerCustomizationSelectorCRCs >(),
                   findReflectionTypeByName( "PlayerCustomizationSelectorCRCs" ) );
        // The server GUID's saved type, "struct DsGuid{uint8[16] data;};\n" and its CRC-32.
        EXPECT_EQ( 0xfa3f22d3u, getReflectionType< Guid >()->signatureCrc );
    }

    TEST( CharacterDocument, TheComponentCallbacksWriteAndReadTheSelectorCrcsThroughAStream )
    {
        DocumentFixture fixture;
        FakeRegistry registry = makeRegistry();
        const CharacterSetup setup = makeSetup();
        const std::vector< uint8_t > bytes = fixture.write(
            [ & ]( SaveDataSaveState* pState )
            {
                // This stream has only a save state; the one that reads below has only a load
                // state.
                SaveDataStream stream( nullptr, pState );
                EXPECT_TRUE( stream.enterObject( "ServerPlayerControlComponent" ) );
                EXPECT_TRUE( stream.writeReflectedStruct( "CharacterSetup", &setup, "CharacterSetup" ) );
                EXPECT_TRUE( PlayerCustomization::writeSelectorCrcs( &stream, &setup, &registry ) );
                stream.leaveObject();
            } );
        // The CRCs of the selected entries, stored as the binary of each array.
        const std::string document = describeDocument( bytes );
        // Seven little-endian CRCs: modelIds[ 0 ] = 1 gives 0x30de0002, modelIds[ 6 ] = 3 gives
        // 0x30de0004, and each zero index writes entry 0's CRC 0x30de0001, so index 0 is stored as
        // a real CRC.
        EXPECT_NE(
            std::string::npos,
            document.find( "[\"modelCRCs\",{\"bin\":\"0200de300100de300100de300100de300100de300100de300400de30\"}]" ) )
            << document;
        // Effect package index 1 is stored as its CRC 0xeff00002, shown in decimal as a u32.
        EXPECT_NE( std::string::npos,
                   document.find( "[\"effectPackageCRC\",{\"u32\":" + std::to_string( 0xeff00002u ) ) )
            << document;

        FakeRegistry reordered = makeReorderedRegistry();
        EXPECT_TRUE(
            fixture.read( bytes,
                          [ & ]( SaveDataLoadState* pState )
                          {
                              SaveDataStream stream( pState, nullptr );
                              ASSERT_TRUE( stream.enterObject( "ServerPlayerControlComponent" ) );
                              CharacterSetup loaded{};
                              EXPECT_TRUE( stream.readReflectedStruct( &loaded, "CharacterSetup", "CharacterSetup" ) );
                              // Read into the reordered registry: model index 1 becomes 2, effect
                              // package 1 becomes 0, colour 2 becomes 0.
                              EXPECT_TRUE( PlayerCustomization::readSelectorCrcs( &stream, &loaded, &reordered ) );
                              stream.leaveObject();
                              EXPECT_EQ( 2u, loaded.customization.modelIds[ 0 ] );
                              EXPECT_EQ( 0u, loaded.customization.effectPackageIndex );
                              EXPECT_EQ( 0u, loaded.customization.colorIds[ 0 ] );
                              // No error so far, before the deliberate failure that follows.
                              EXPECT_FALSE( stream.hasError() );

                              CharacterSetup untouched = makeSetup();
                              // After leaveObject the selector CRCs are out of reach, so the read
                              // fails and modelIds[ 0 ] keeps its 1.
                              EXPECT_FALSE( PlayerCustomization::readSelectorCrcs( &stream, &untouched,
                                                                                   &reordered ) );  // left already
                              EXPECT_EQ( 1u, untouched.customization.modelIds[ 0 ] );
                          } ) );
    }
}  // namespace quor::test
