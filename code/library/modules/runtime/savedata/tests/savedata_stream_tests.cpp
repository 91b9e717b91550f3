/*
 * Tests SaveDataStream, the wrapper that sends typed reads and writes to an optional load state
 * and an optional save state, and sends entity calls to an optional SaveDataEntityContext. A
 * typical test writes through a stream over a save state from SaveDataHandler. It then turns that
 * state into a byte block with StreamFixture::close, reopens the bytes as a load state, and reads
 * them back through a second stream. The fixture owns the allocator and the handler and frees
 * every closed block before destroying the handler, so the blocks outlive any load state read from
 * them. Other tests cover the error of a stream with no state, how leave calls split between two
 * wrapped states, entity forwarding, and heap streams that free themselves.
 */
#include "savedata/sources/global/savedata_stream.h"

#include "savedata/sources/global/savedata_handler.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    namespace
    {
        // An entity layer that records what reaches it.
        class RecordingEntities : public SaveDataEntityContext
        {
          public:
            // Logs the id, then writes a fixed TemplateCRC through the stream it was given. The
            // load side can read that value back, and the result of the write is the answer.
            bool saveEntity( SaveDataEntityId id, SaveDataStream* pStream ) override
            {
                calls.push_back( "save " + std::to_string( id ) );
                // Kept so a test can check that the stream passes itself to the context.
                pLastStream = pStream;
                return pStream->writeUInt32( "TemplateCRC", 0xabcdu );
            }
            // Logs the option, the replication flag and whether a parameter came. It then answers
            // the TemplateCRC read from the stream as the entity id, so 0xabcd written by
            // saveEntity comes back as id 0xabcd. A failed read gives SaveDataNoEntity.
            SaveDataEntityId createEntityFromSaveGame( SaveDataStream* pStream, uint32_t option,
                                                       uint32_t replicationFlag,
                                                       const CreationParameter* pParameter ) override
            {
                calls.push_back( "load " + std::to_string( option ) + " " + std::to_string( replicationFlag ) +
                                 ( pParameter != nullptr ? " parameter" : "" ) );
                uint32_t crc = 0u;
                return pStream->readUInt32( &crc, "TemplateCRC" ) ? SaveDataEntityId( crc ) : SaveDataNoEntity;
            }
            // Template 0 stands for failure here and answers SaveDataNoEntity; any other template
            // answers id 5.
            SaveDataEntityId createEntity( uint32_t templateCrc, const CreationParameter*, uint32_t option,
                                           uint32_t replicationFlag ) override
            {
                calls.push_back( "create " + std::to_string( templateCrc ) + " " + std::to_string( option ) + " " +
                                 std::to_string( replicationFlag ) );
                return templateCrc == 0u ? SaveDataNoEntity : 5u;
            }

            std::vector< std::string > calls;
            SaveDataStream* pLastStream = nullptr;
        };

        // The destructor body runs before the members are destroyed. So the blocks are freed and
        // the handler is destroyed while the allocator they came from still exists.
        struct StreamFixture
        {
            RecordingAllocator allocator;
            SaveDataHandler handler;
            std::vector< SaveDataBytes > blocks;

            StreamFixture() { EXPECT_TRUE( handler.create( &allocator, nullptr ) ); }
            ~StreamFixture()
            {
                for( const SaveDataBytes& block : blocks )
                {
                    // The blocks came from closeCustomSaveState with this allocator. pData is
                    // const in SaveDataBytes, hence the cast.
                    allocator.free( const_cast< uint8_t* >( block.pData ), 0u );
                }
                handler.destroy();
            }

            // Turns a finished save state into a byte block from the fixture's allocator and
            // records it, so the destructor frees it.
            SaveDataBytes close( SaveDataSaveState* pState )
            {
                const SaveDataBytes bytes = handler.closeCustomSaveState( pState, &allocator, false );
                EXPECT_NE( bytes.pData, nullptr );
                blocks.push_back( bytes );
                return bytes;
            }
        };
    }  // namespace

    // Round-trips every scalar width at edge values (-1, 255, 65535, 4000000000, 1<<63), a binary
    // blob, a nested object and an array of two objects.
    TEST( SaveDataStream, WritesThroughASaveStateReadBackThroughALoadState )
    {
        StreamFixture fixture;
        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        {
            // The writer lives in its own scope, so it is gone before close consumes pSave.
            SaveDataStream writer( nullptr, pSave );
            EXPECT_FALSE( writer.hasError() );
            EXPECT_TRUE( writer.writeBool( "bool", true ) );
            EXPECT_TRUE( writer.writeFloat( "float", -2.25f ) );
            EXPECT_TRUE( writer.writeInt8( "i8", -1 ) );
            EXPECT_TRUE( writer.writeUInt8( "u8", 255u ) );
            EXPECT_TRUE( writer.writeInt16( "i16", -2 ) );
            EXPECT_TRUE( writer.writeUInt16( "u16", 65535u ) );
            EXPECT_TRUE( writer.writeInt32( "i32", -3 ) );
            EXPECT_TRUE( writer.writeUInt32( "u32", 4000000000u ) );
            EXPECT_TRUE( writer.writeInt64( "i64", -4 ) );
            // 1<<63 is 9223372036854775808, above INT64_MAX, so only the unsigned 64-bit path can
            // hold it.
            EXPECT_TRUE( writer.writeUInt64( "u64", 1ull << 63u ) );
            EXPECT_TRUE( writer.writeBinary( "blob", "0123456789", 10u ) );
            EXPECT_TRUE( writer.enterObject( "inner" ) );
            EXPECT_TRUE( writer.writeInt32( "x", 9 ) );
            writer.leaveObject();
            EXPECT_TRUE( writer.enterArray( "EntityArray" ) );
            // Array items are written as repeated objects under one name, Entity; the reader steps
            // through them with nextElement.
            for( int32_t i = 0; i < 2; ++i )
            {
                EXPECT_TRUE( writer.enterObject( "Entity" ) );
                EXPECT_TRUE( writer.writeInt32( "n", i ) );
                writer.leaveObject();
            }
            writer.leaveArray();
            // Read calls on a stream without a load state do nothing.
            int32_t untouched = 7;
            EXPECT_FALSE( writer.readInt32( &untouched, "i32" ) );
            EXPECT_EQ( untouched, 7 );
            EXPECT_FALSE( writer.hasElement( "i32", SaveDataAnyElementType ) );
            EXPECT_FALSE( writer.nextElement() );
            EXPECT_EQ( writer.readBinary( nullptr, 0u, "blob" ), 0u );
        }
        const SaveDataBytes bytes = fixture.close( pSave );

        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( bytes.pData, bytes.size );
        ASSERT_NE( pLoad, nullptr );
        // The same constructor serves both directions: the load state goes first, the save state
        // second.
        SaveDataStream reader( pLoad, nullptr );
        bool b = false;
        float f = 0.0f;
        int8_t i8 = 0;
        uint8_t u8 = 0u;
        int16_t i16 = 0;
        uint16_t u16 = 0u;
        int32_t i32 = 0;
        uint32_t u32 = 0u;
        int64_t i64 = 0;
        uint64_t u64 = 0u;
        // b is checked in the same expectation, so a read that succeeds but yields false still
        // fails.
        EXPECT_TRUE( reader.readBool( &b, "bool" ) && b );
        EXPECT_TRUE( reader.readFloat( &f, "float" ) );
        EXPECT_EQ( f, -2.25f );
        EXPECT_TRUE( reader.readInt8( &i8, "i8" ) );
        EXPECT_EQ( i8, -1 );
        EXPECT_TRUE( reader.readUInt8( &u8, "u8" ) );
        EXPECT_EQ( u8, 255u );
        EXPECT_TRUE( reader.readInt16( &i16, "i16" ) );
        EXPECT_EQ( i16, -2 );
        EXPECT_TRUE( reader.readUInt16( &u16, "u16" ) );
        EXPECT_EQ( u16, 65535u );
        EXPECT_TRUE( reader.readInt32( &i32, "i32" ) );
        EXPECT_EQ( i32, -3 );
        EXPECT_TRUE( reader.readUInt32( &u32, "u32" ) );
        EXPECT_EQ( u32, 4000000000u );
        EXPECT_TRUE( reader.readInt64( &i64, "i64" ) );
        EXPECT_EQ( i64, -4 );
        EXPECT_TRUE( reader.readUInt64( &u64, "u64" ) );
        EXPECT_EQ( u64, 1ull << 63u );
        EXPECT_TRUE( reader.hasElement( "blob", BsonElementType_Binary ) );
        // A buffer smaller than the data: the capacity is copied, the stored length answered.
        char small[ 4 ] = {};
        // Ten bytes are stored and four fit, so readBinary copies 4 and returns 10. A caller can
        // size a larger buffer from that answer.
        EXPECT_EQ( reader.readBinary( small, sizeof( small ), "blob" ), 10u );
        EXPECT_EQ( std::string( small, 4u ), "0123" );
        EXPECT_TRUE( reader.enterObject( "inner" ) );
        EXPECT_TRUE( reader.readInt32( &i32, "x" ) );
        EXPECT_EQ( i32, 9 );
        reader.leaveObject();
        std::vector< int32_t > entries;
        ASSERT_TRUE( reader.enterArray( "EntityArray" ) );
        // A do-while is needed because after enterArray the stream already stands on the first
        // item, and nextElement answers false after the last one. Two objects give entries 0 and
        // 1.
        do
        {
            int32_t n = -1;
            // The result is ignored: a missing n would push -1 and fail the comparison below.
            reader.readInt32( &n, "n" );
            entries.push_back( n );
        } while( reader.nextElement() );
        reader.leaveArray();
        EXPECT_EQ( entries, ( std::vector< int32_t >{ 0, 1 } ) );
        // Write calls on a stream without a save state do nothing.
        EXPECT_FALSE( reader.writeInt32( "late", 1 ) );
        EXPECT_FALSE( reader.writeBinary( "late", "x", 1u ) );
        // Refused writes on a reader set no error.
        EXPECT_FALSE( reader.hasError() );
        fixture.handler.closeCustomLoadState( pLoad );
    }

    TEST( SaveDataStream, ErrorsComeFromTheWrappedStateAndANakedStreamHasOne )
    {
        StreamFixture fixture;
        // With neither state, the stream reports ErrorId_InvalidState from the start, and every
        // structural call answers false or does nothing.
        SaveDataStream naked( nullptr, nullptr );
        EXPECT_TRUE( naked.hasError() );
        EXPECT_EQ( naked.getError(), ErrorId_InvalidState );
        EXPECT_FALSE( naked.enterObject( "a" ) );
        EXPECT_FALSE( naked.enterArray( "a" ) );
        naked.leaveObject();
        naked.leaveArray();
        EXPECT_FALSE( naked.writeReflectedStruct( "a", nullptr, "Type" ) );
        EXPECT_FALSE( naked.readReflectedStruct( nullptr, "a", "Type" ) );

        // An empty document that the handler accepts, with nothing inside to enter.
        const uint8_t empty[ 5 ] = { 5u, 0u, 0u, 0u, 0u };
        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( empty, sizeof( empty ) );
        ASSERT_NE( pLoad, nullptr );
        SaveDataStream reader( pLoad, nullptr );
        // The error appears on the stream because the load state refuses to leave at depth zero.
        reader.leaveObject();  // nothing entered
        EXPECT_TRUE( reader.hasError() );
        EXPECT_EQ( reader.getError(), ErrorId_InvalidState );
        fixture.handler.closeCustomLoadState( pLoad );

        // A failed write sticks: every later write answers false.
        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        SaveDataStream writer( nullptr, pSave );
        // The empty source could never supply that many bytes, so the test relies on the size
        // being refused with InvalidArgument.
        EXPECT_FALSE( writer.writeBinary( "huge", "", 0x80000000ull ) );
        EXPECT_EQ( writer.getError(), ErrorId_InvalidArgument );
        writer.leaveObject();  // ends the root: the writer itself fails now
        EXPECT_FALSE( writer.writeInt32( "after", 1 ) );
        EXPECT_FALSE( writer.enterObject( "after" ) );
        // The first error is kept; the later failed calls don't replace it.
        EXPECT_EQ( writer.getError(), ErrorId_InvalidArgument );
        // The failed state is finished rather than closed through the fixture, so no block joins
        // the fixture's list.
        fixture.handler.finishCustomSaveState( pSave, nullptr, 0u, false );
    }

    TEST( SaveDataStream, LeaveWithBothStatesLeavesTheLoadObjectAndEndsTheSaveObject )
    {
        StreamFixture fixture;
        // Builds the source document, an object outer holding value 3, directly on a save state.
        SaveDataSaveState* pSource = fixture.handler.openCustomSaveState();
        pSource->beginObject( "outer" );
        pSource->writeInt32( "value", 3 );
        pSource->endObject();
        const SaveDataBytes source = fixture.close( pSource );
        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( source.pData, source.size );
        ASSERT_NE( pLoad, nullptr );

        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        SaveDataStream both( pLoad, pSave );
        // Enter goes to the load state alone; the save object is begun directly.
        EXPECT_TRUE( both.enterObject( "outer" ) );
        EXPECT_TRUE( pSave->beginObject( "copy" ) );
        int32_t value = 0;
        EXPECT_TRUE( both.readInt32( &value, "value" ) );
        // The 3 read from the load side is written as 6 into copy.
        EXPECT_TRUE( both.writeInt32( "value", value * 2 ) );
        // One leave steps out of outer on the load state and ends copy on the save state, even
        // though copy was begun outside the stream.
        both.leaveObject();
        EXPECT_EQ( pLoad->depth, 0u );
        EXPECT_TRUE( both.writeInt32( "root", 1 ) );  // written on the root again, so the object was ended
        EXPECT_FALSE( both.hasError() );
        const SaveDataBytes copy = fixture.close( pSave );
        fixture.handler.closeCustomLoadState( pLoad );

        pLoad = fixture.handler.openCustomLoadState( copy.pData, copy.size );
        ASSERT_NE( pLoad, nullptr );
        int32_t root = 0;
        EXPECT_TRUE( pLoad->readInt32( &root, "root" ) );
        // root and copy sit side by side at the top level, which shows the leave closed copy.
        ASSERT_TRUE( pLoad->enterObject( "copy" ) );
        EXPECT_TRUE( pLoad->readInt32( &value, "value" ) );
        EXPECT_EQ( value, 6 );
        fixture.handler.closeCustomLoadState( pLoad );
    }

    TEST( SaveDataStream, EntityCallsReachTheContextOrAnswerNothing )
    {
        StreamFixture fixture;
        SaveDataSaveState* pSave = fixture.handler.openCustomSaveState();
        {
            // Without a context, entity calls answer false or SaveDataNoEntity.
            SaveDataStream alone( nullptr, pSave );
            EXPECT_FALSE( alone.saveEntity( 3u ) );
            EXPECT_EQ( alone.createEntityFromSaveGame( 1u, nullptr ), SaveDataNoEntity );
            EXPECT_EQ( alone.createEntity( 17u, nullptr, 2u ), SaveDataNoEntity );

            RecordingEntities entities;
            // A second stream over the same pSave, this one sending its entity calls to entities.
            SaveDataStream writer( nullptr, pSave, &entities );
            EXPECT_TRUE( writer.enterObject( "Entity" ) );
            // saveEntity writes TemplateCRC into the open Entity object through this writer.
            EXPECT_TRUE( writer.saveEntity( 3u ) );
            writer.leaveObject();
            EXPECT_EQ( entities.pLastStream, &writer );
            // The context sees template 17, option 2 and a replication flag of 0, which the stream
            // passes when the caller gives none.
            EXPECT_EQ( writer.createEntity( 17u, nullptr, 2u ), 5u );
            EXPECT_EQ( writer.createEntity( 0u, nullptr, 2u ), SaveDataNoEntity );
            EXPECT_EQ( entities.calls, ( std::vector< std::string >{ "save 3", "create 17 2 0", "create 0 2 0" } ) );
        }
        const SaveDataBytes bytes = fixture.close( pSave );

        SaveDataLoadState* pLoad = fixture.handler.openCustomLoadState( bytes.pData, bytes.size );
        ASSERT_NE( pLoad, nullptr );
        RecordingEntities entities;
        SaveDataStream reader( pLoad, nullptr, &entities );
        ASSERT_TRUE( reader.enterObject( "Entity" ) );
        // The context reads 0xabcd back as the id; its log shows option 4, flag 0 and no
        // parameter.
        EXPECT_EQ( reader.createEntityFromSaveGame( 4u, nullptr ), SaveDataEntityId( 0xabcdu ) );
        reader.leaveObject();
        EXPECT_EQ( entities.calls, ( std::vector< std::string >{ "load 4 0" } ) );
        fixture.handler.closeCustomLoadState( pLoad );
    }

    TEST( SaveDataStream, AStreamOfItsOwnFreesItself )
    {
        RecordingAllocator allocator;
        // Built on the allocator with three null pointers; destroy(true) later returns its memory
        // there.
        SaveDataStream* pStream = SaveDataStream::create( &allocator, nullptr, nullptr, nullptr );
        ASSERT_NE( pStream, nullptr );
        pStream->destroy( false );  // releases nothing
        EXPECT_TRUE( allocator.freed.empty() );
        // destroy(true) frees exactly the one allocation create made.
        pStream->destroy( true );
        EXPECT_EQ( allocator.freed.size(), 1u );

        // One on the stack is never freed.
        SaveDataStream local( nullptr, nullptr );
        local.destroy( true );
        EXPECT_EQ( allocator.freed.size(), 1u );
    }
}  // namespace quor::test
