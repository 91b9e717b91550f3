/*
 * Tests how an inventory saves to and loads from a save-data document. RecordingEntities stands in
 * for the entity system: it writes each entity as a "TemplateCRC" number and records every entity
 * the inventory asks it to make. SaveFixture runs Inventory::save or Inventory::load inside a
 * document written or read by DocumentFixture, all through one SaveDataStream bound to those
 * entities. The expected output is checked as text from describeDocument. Hand-made documents from
 * writeRanges feed the load tests with old, partial and malformed layouts.
 */
#include "inventory_test_items.h"

#include "savedata/sources/global/savedata_stream.h"
#include "savedata_testsupport/sources/global/savedata_test_documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using namespace test;


        // The entity system as the stream reaches it: saves an entity as its "TemplateCRC", and records what the
        // inventory asks to have made.
        class RecordingEntities : public SaveDataEntityContext
        {
          public:
            // One entity request. fromSave tells whether createEntityFromSaveGame (true) or
            // createEntity (false) made it.
            struct Made
            {
                bool fromSave;
                uint32_t templateCrc;  // read from the save, or asked for
                uint16_t itemIndex;    // the creation parameter
                // The pool argument as the inventory passed it. Load tests expect the 3u that
                // SaveFixture::load hands to Inventory::load.
                uint32_t pool;
            };

            bool saveEntity( SaveDataEntityId id, SaveDataStream* pStream ) override
            {
                // Writes a number derived from the id so the expected document can name it. Entity
                // id 7 is written as 0xe0000007.
                return pStream->writeUInt32( "TemplateCRC", 0xe0000000u + id );
            }
            // The unnamed uint32_t argument is ignored. The template CRC comes from the entity's
            // saved object rather than from the item.
            SaveDataEntityId createEntityFromSaveGame( SaveDataStream* pStream, uint32_t pool, uint32_t,
                                                       const CreationParameter* pParameter ) override
            {
                uint32_t templateCrc = 0u;
                pStream->readUInt32( &templateCrc, "TemplateCRC" );
                made.push_back( { true, templateCrc, readItemIndex( pParameter ), pool } );
                // Ids from this path start at 101 and those from createEntity at 201, so a loaded
                // slot shows which path made its entity. The first entity made here gets 100 + 1 =
                // 101.
                return SaveDataEntityId( 100u + made.size() );
            }
            SaveDataEntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter, uint32_t pool,
                                           uint32_t ) override
            {
                made.push_back( { false, templateCrc, readItemIndex( pParameter ), pool } );
                return SaveDataEntityId( 200u + made.size() );
            }

            // Shared by every load and save run on one fixture, so a second load appends to it.
            // Malformed-input cases build a fresh fixture for that reason.
            std::vector< Made > made;

          private:
            // Pulls the item index out of the creation parameter with the default config. A
            // parameter without that field fails the test and yields 0.
            static uint16_t readItemIndex( const CreationParameter* pParameter )
            {
                uint16_t itemIndex = 0u;
                EXPECT_TRUE( CreationParameter::readField( ValueImage{ &itemIndex, sizeof( itemIndex ) },
                                                           CreationParameterField_ItemIndex, pParameter,
                                                           getDefaultCreationParameterConfig() ) );
                return itemIndex;
            }
        };

        // Bundles the document, item registry and entity recorder a round trip needs. Each test
        // keeps the fixture alive across its save and load calls.
        struct SaveFixture
        {
            DocumentFixture documents;
            TestItems items;
            RecordingEntities entities;

            // Returns the written document bytes. When pResult is given, it also reports the bool
            // Inventory::save returned.
            std::vector< uint8_t > save( const Inventory& inventory, bool* pResult = nullptr )
            {
                return documents.write( [ & ]( SaveDataSaveState* pState ) {
                    // The stream gets only a save state (null load state), so it can only write.
                    SaveDataStream stream( nullptr, pState, &entities );
                    const bool result = inventory.save( &stream, &items );
                    if( pResult != nullptr )
                    {
                        *pResult = result;
                    }
                } );
            }

            // Returns what Inventory::load returned. If the document itself cannot be read, only
            // the EXPECT_TRUE fails and the result stays false.
            bool load( const std::vector< uint8_t >& bytes, Inventory* pInventory, bool createEntities = true )
            {
                bool result = false;
                EXPECT_TRUE( documents.read( bytes, [ & ]( SaveDataLoadState* pState ) {
                    // The reverse of save: only a load state, so the stream only reads.
                    SaveDataStream stream( pState, nullptr, &entities );
                    result = pInventory->load( &stream, &items, createEntities, getDefaultCreationParameterConfig(),
                                               3u );
                    EXPECT_EQ( 0u, pState->depth );  // every array and object entered is left again
                } ) );
                return result;
            }
        };

        // These helpers build the describeDocument text for expected documents. A member is
        // ["name",value] and a number shows its type, so u16(3) gives {"u16":3}.
        std::string u16( uint32_t value ) { return "{\"u16\":" + std::to_string( value ) + "}"; }
        std::string u32( uint32_t value ) { return "{\"u32\":" + std::to_string( value ) + "}"; }
        std::string element( uint32_t slot, uint16_t item, const std::string& tail )
        {
            // An element holds SI (uint16 slot within its range) and II (uint32 item id), followed
            // by the tail's extra members.
            return "[[\"SI\"," + u16( slot ) + "],[\"II\"," + u32( getTestItemId( item ) ) + "]" + tail + "]";
        }
        std::string counted( uint32_t slot, uint16_t item, uint32_t count )
        {
            // The tail adds SC as a uint16. In these expectations it appears only for items that
            // are not entity items.
            return element( slot, item, ",[\"SC\"," + u16( count ) + "]" );
        }

        // A hand-written element {SI, II, SC} with each member's type chosen by the writer.
        using Writes = std::function< void( SaveDataSaveState* ) >;
        using RangeWrites = std::vector< std::pair< const char*, std::vector< Writes > > >;
        // Writes each named array in order. Every element is an unnamed object filled by its
        // Writes callback, so tests can add, drop or retype members.
        std::vector< uint8_t > writeRanges( DocumentFixture* pDocuments, const RangeWrites& arrays )
        {
            return pDocuments->write( [ & ]( SaveDataSaveState* pState ) {
                for( const auto& array : arrays )
                {
                    pState->beginArray( array.first );
                    for( const Writes& writes : array.second )
                    {
                        pState->beginObject( "" );
                        writes( pState );
                        pState->endObject();
                    }
                    pState->endArray();
                }
            } );
        }
        // The well-formed element, with SI and SC as uint16 and II as uint32. The malformed cases
        // later change one of these types.
        Writes slotItemCount( uint16_t slot, uint16_t item, uint16_t count )
        {
            return [ = ]( SaveDataSaveState* pState ) {
                pState->writeUInt16( "SI", slot );
                pState->writeUInt32( "II", getTestItemId( item ) );
                pState->writeUInt16( "SC", count );
            };
        }
    }  // namespace

    TEST( InventorySave, EveryRangeIsAnArrayOfKnownItemsWithTheCraftingOutputBeforeItsIngredients )
    {
        SaveFixture f;
        // Backpack 0-1, action bar 2, temporary 3, equipment 4-10, vanity 11-17, pets 18, output 19, ingredients 20-23.
        TestInventory t( 2u, 1u, 1u, 1u, 1u, true );
        t[ 1 ] = stack( Ore, 4u );
        // A stack with count 0 counts as empty, so the action-bar array below is written but
        // empty.
        t[ 2 ] = stack( Plank, 0u );  // empty: not written
        t[ 4 ] = stack( TestItem_Helmet, 1u );
        // For this entity item the value 7 is the entity id. saveEntity turns it into the
        // TemplateCRC 0xe0000007 inside the PET element's PI object.
        t[ 18 ] = stack( PetIndex, 7u );
        t[ 19 ] = stack( Plank, 2u );
        t[ 22 ] = stack( Ore, 9u );
        t[ 23 ] = stack( 77u, 1u );  // the registry does not know it: not written
        // An entity item with NoPideId is still written under ITP at range slot 0. It has neither
        // SC nor PI.
        t[ 3 ] = stack( PetIndex, NoPideId );
        bool saved = false;
        // The ingredients slot 22 is range slot 2, and the output slot 19 is range slot 0 of ICO.
        const std::vector< uint8_t > bytes = f.save( t.inventory, &saved );
        EXPECT_TRUE( saved );
        // Read back by the independent reader of the document format.
        EXPECT_EQ( "[[\"IBP\",[" + counted( 1u, Ore, 4u ) + "]],[\"IAB\",[]],[\"ITP\",[" +
                       element( 0u, TestItem_Pet, "" ) +
                       "]],[\"IEQ\",[" + counted( 0u, TestItem_Helmet, 1u ) + "]],[\"VEQ\",[]],[\"PET\",[" +
                       element( 0u, TestItem_Pet, ",[\"PI\",[[\"TemplateCRC\"," + u32( 0xe0000007u ) + "]]]" ) +
                       "]],[\"ICO\",[" + counted( 0u, Plank, 2u ) + "]],[\"ICS\",[" + counted( 2u, Ore, 9u ) + "]]]",
                   describeDocument( bytes ) );
    }

    // Round trip: every slot the saving inventory filled comes back equal. Slot 1 shows that slots
    // the document does not name are left alone, and slot 19 shows that entity items get a newly
    // made entity.
    TEST( InventorySave, WhatIsSavedLoadsBackSlotForSlot )
    {
        SaveFixture f;
        TestInventory t( 3u, 2u, 0u, 1u, 1u, true );
        t[ 0 ] = stack( Ore, 10u );
        t[ 2 ] = stack( Plank, 99u );
        t[ 4 ] = stack( TestItem_Ring, 1u );
        t[ 11 ] = stack( TestItem_Helmet, 1u );
        t[ 19 ] = stack( PetIndex, 7u );
        t[ 20 ] = stack( Ore, 1u );
        t[ 23 ] = stack( Ore, 2u );
        const std::vector< uint8_t > bytes = f.save( t.inventory );

        TestInventory loaded( 3u, 2u, 0u, 1u, 1u, true );
        // The saved document has no element for slot 1, so this Plank 5 must survive the load.
        loaded[ 1 ] = stack( Plank, 5u );  // a slot that the document does not name keeps what it had
        EXPECT_TRUE( f.load( bytes, &loaded.inventory ) );
        for( uint32_t slot = 0u; slot < t.slots.size(); ++slot )
        {
            // Slot 19 is checked separately below because its value changes from the saved entity
            // id 7 to the id the recorder returns.
            if( slot == 1u || slot == 19u )
            {
                continue;
            }
            EXPECT_TRUE( isSameItemStack( t[ slot ], loaded[ slot ] ) ) << slot;
        }
        EXPECT_TRUE( isSameItemStack( stack( Plank, 5u ), loaded[ 1 ] ) );
        // The entity item's entity is loaded from its saved data, with the item index as its creation parameter.
        ASSERT_EQ( 1u, f.entities.made.size() );
        EXPECT_TRUE( f.entities.made[ 0 ].fromSave );
        EXPECT_EQ( 0xe0000007u, f.entities.made[ 0 ].templateCrc );
        EXPECT_EQ( PetIndex, f.entities.made[ 0 ].itemIndex );
        // The pool that SaveFixture::load passed as 3u reaches createEntityFromSaveGame unchanged.
        EXPECT_EQ( 3u, f.entities.made[ 0 ].pool );
        // 101 is the first id from createEntityFromSaveGame (100 + one made).
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 101u ), loaded[ 19 ] ) );
    }

    TEST( InventorySave, EntityItemsWithoutSavedDataAreMadeFromTheirTemplateOrNotAtAll )
    {
        SaveFixture f;
        // This element has no SC and no PI, like an entity item saved without its entity.
        const std::vector< uint8_t > bytes = writeRanges(
            &f.documents, { { "IBP",
                              { [ & ]( SaveDataSaveState* pState ) {
                                   pState->writeUInt16( "SI", 1u );
                                   pState->writeUInt32( "II", getTestItemId( TestItem_Pet ) );
                               } } } } );
        TestInventory t( 2u, 0u, 0u, 0u, 0u, false );
        EXPECT_TRUE( f.load( bytes, &t.inventory ) );
        ASSERT_EQ( 1u, f.entities.made.size() );
        EXPECT_FALSE( f.entities.made[ 0 ].fromSave );
        // With no saved object, the entity is made through createEntity from the item's template
        // CRC instead.
        EXPECT_EQ( PetTemplateCrc, f.entities.made[ 0 ].templateCrc );
        EXPECT_EQ( PetIndex, f.entities.made[ 0 ].itemIndex );
        // 201 is the first id from createEntity (200 + one made).
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 201u ), t[ 1 ] ) );

        TestInventory withoutEntities( 2u, 0u, 0u, 0u, 0u, false );
        // When createEntities is false, nothing is asked of the entity system. The same element
        // then loads as the item with NoPideId, and made stays at one entry.
        EXPECT_TRUE( f.load( bytes, &withoutEntities.inventory, false ) );
        EXPECT_EQ( 1u, f.entities.made.size() );
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, NoPideId ), withoutEntities[ 1 ] ) );
    }

    // A document with the single "Inventory" array addresses slots across the whole inventory from
    // 0, not per range.
    TEST( InventorySave, TheOlderSingleArrayFillsTheSlotsFromZero )
    {
        SaveFixture f;
        const std::vector< uint8_t > bytes = writeRanges(
            &f.documents, { { "Inventory",
                              { slotItemCount( 0u, Ore, 3u ), slotItemCount( 6u, Plank, 4u ),
                                slotItemCount( 9u, Ore, 5u ),  // past every slot: passed over
                                slotItemCount( 1u, 0x3333u, 1u ) } } } );  // an item the game no longer has
        // Slot 1 starts with Ore so the test can show the unknown item's element empties it rather
        // than leaving it alone.
        TestInventory t( 2u, 2u, 0u, 3u, 0u, false );
        t[ 1 ] = stack( Ore, 1u );
        EXPECT_TRUE( f.load( bytes, &t.inventory ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), t[ 0 ] ) );
        EXPECT_TRUE( isItemStackEmpty( t[ 1 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 4u ), t[ 6 ] ) );
        // 3 + 4 = 7 shows the Ore 5 aimed at slot 9 was added nowhere.
        EXPECT_EQ( 7u, getItemStackCount( t[ 0 ] ) + getItemStackCount( t[ 6 ] ) );
    }

    // Each range's slot numbers count from that range's first slot, and elements whose slot is at
    // or past the range's size are skipped.
    TEST( InventorySave, SlotsAreRelativeToTheirRangeAndPastItsEndPassedOver )
    {
        SaveFixture f;
        const std::vector< uint8_t > bytes = writeRanges(
            &f.documents, { { "IBP", { slotItemCount( 1u, Ore, 1u ), slotItemCount( 2u, Ore, 2u ) } },
                            { "PET", { slotItemCount( 0u, Plank, 3u ) } },
                            { "ICO", { slotItemCount( 0u, Plank, 4u ), slotItemCount( 1u, Plank, 5u ) } },
                            { "ICS", { slotItemCount( 3u, Ore, 6u ), slotItemCount( 4u, Ore, 7u ) } } } );
        TestInventory t( 2u, 0u, 0u, 1u, 1u, false );  // backpack 0-1, pets 2, output 3, ingredients 4-7
        EXPECT_TRUE( f.load( bytes, &t.inventory ) );
        // Traced: IBP slot 1 goes to slot 1, and IBP slot 2 is past the two backpack slots. PET 0
        // goes to 2, ICO 0 goes to 3 and ICO 1 is past. ICS 3 goes to 4 + 3 = 7 and ICS 4 is past.
        const std::vector< uint32_t > counts = { 0u, 1u, 3u, 4u, 0u, 0u, 0u, 6u };
        for( uint32_t slot = 0u; slot < counts.size(); ++slot )
        {
            EXPECT_EQ( counts[ slot ], getItemStackCount( t[ slot ] ) ) << slot;
        }
        // An array that stops at an element without "SI" is read up to there.
        const std::vector< uint8_t > shortened = writeRanges(
            &f.documents, { { "IBP",
                              { slotItemCount( 0u, Ore, 1u ),
                                []( SaveDataSaveState* pState ) { pState->writeUInt32( "II", 5u ); },
                                slotItemCount( 1u, Ore, 2u ) } } } );
        TestInventory s( 2u, 0u, 0u, 0u, 0u, false );
        // Load still returns true, and the element after the one without SI is never read, so slot
        // 1 stays 0.
        EXPECT_TRUE( f.load( shortened, &s.inventory ) );
        EXPECT_EQ( 1u, getItemStackCount( s[ 0 ] ) );
        EXPECT_EQ( 0u, getItemStackCount( s[ 1 ] ) );
    }

    // Documents come from disk and from clients' character save games: members of the wrong type, counts an item
    // cannot hold and a slot named twice are refused; the rest of the document still loads.
    TEST( InventorySave, MalformedElementsAreRefused )
    {
        // Each case is the second IBP element. The first IBP element and the IAB element around it
        // are valid, so the test shows that only the bad element is dropped.
        struct Case
        {
            const char* pName;
            Writes bad;
        };
        const Case cases[] = {
            { "slot as uint32", []( SaveDataSaveState* pState ) {
                 pState->writeUInt32( "SI", 0u );
                 pState->writeUInt32( "II", getTestItemId( Ore ) );
                 pState->writeUInt16( "SC", 1u );
             } },
            { "item id as text", []( SaveDataSaveState* pState ) {
                 pState->writeUInt16( "SI", 0u );
                 pState->writeString( "II", "ore" );
                 pState->writeUInt16( "SC", 1u );
             } },
            { "count as uint32", []( SaveDataSaveState* pState ) {
                 pState->writeUInt16( "SI", 0u );
                 pState->writeUInt32( "II", getTestItemId( Ore ) );
                 pState->writeUInt32( "SC", 1u );
             } },
            { "count above the maximum stack size", slotItemCount( 0u, Ore, 11u ) },
            { "entity data that is no object", []( SaveDataSaveState* pState ) {
                 pState->writeUInt16( "SI", 0u );
                 pState->writeUInt32( "II", getTestItemId( TestItem_Pet ) );
                 pState->writeUInt32( "PI", 5u );
             } },
            { "a slot named twice", []( SaveDataSaveState* pState ) {
                 pState->writeUInt16( "SI", 1u );
                 pState->writeUInt32( "II", getTestItemId( Plank ) );
                 pState->writeUInt16( "SC", 9u );
             } },
        };
        for( const Case& c : cases )
        {
            SaveFixture f;
            const std::vector< uint8_t > bytes = writeRanges(
                &f.documents,
                { { "IBP", { slotItemCount( 1u, Ore, 2u ), c.bad } }, { "IAB", { slotItemCount( 0u, Plank, 4u ) } } } );
            TestInventory t( 2u, 1u, 0u, 0u, 0u, false );
            // Load reports failure, yet slot 1 keeps the earlier element and IAB slot 0 (slot 2
            // overall) still loads.
            EXPECT_FALSE( f.load( bytes, &t.inventory ) ) << c.pName;
            EXPECT_EQ( 0u, getItemStackCount( t[ 0 ] ) ) << c.pName;
            EXPECT_TRUE( isSameItemStack( stack( Ore, 2u ), t[ 1 ] ) ) << c.pName;
            EXPECT_TRUE( isSameItemStack( stack( Plank, 4u ), t[ 2 ] ) ) << c.pName;
            EXPECT_TRUE( f.entities.made.empty() ) << c.pName;
        }

        // A range that is no array, and elements that are no objects.
        SaveFixture f;
        // IBP is written as a number and IAB's only element is a bare uint16. Load returns false
        // and fills no slot.
        const std::vector< uint8_t > notArrays = f.documents.write( []( SaveDataSaveState* pState ) {
            pState->writeUInt16( "IBP", 1u );
            pState->beginArray( "IAB" );
            pState->writeUInt16( "", 7u );
            pState->endArray();
        } );
        TestInventory t( 2u, 1u, 0u, 0u, 0u, false );
        EXPECT_FALSE( f.load( notArrays, &t.inventory ) );
        EXPECT_TRUE( t.inventory.isEmpty() );
    }

    // Save writes all eight range arrays even when every range has no slots, in the same fixed
    // order as the first test.
    TEST( InventorySave, AnEmptyRangeStillWritesItsArrayAndEveryMissingRangeReadsAsEmpty )
    {
        SaveFixture f;
        TestInventory none( 0u, 0u, 0u, 0u, 0u, false );
        EXPECT_EQ( "[[\"IBP\",[]],[\"IAB\",[]],[\"ITP\",[]],[\"IEQ\",[]],[\"VEQ\",[]],[\"PET\",[]],"
                   "[\"ICO\",[]],[\"ICS\",[]]]",
                   describeDocument( f.save( none.inventory ) ) );
        TestInventory t( 2u, 0u, 0u, 0u, 0u, false );
        t[ 0 ] = stack( Ore, 1u );
        // A present but empty IBP array does not clear the backpack; slot 0 keeps its Ore.
        EXPECT_TRUE( f.load( writeRanges( &f.documents, { { "IBP", {} } } ), &t.inventory ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 1u ), t[ 0 ] ) );
        // A document with none of the arrays still loads as success.
        EXPECT_TRUE( f.load( f.documents.write( []( SaveDataSaveState* ) {} ), &t.inventory ) );
    }
}  // namespace quor
