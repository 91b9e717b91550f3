// The resets of the client bookkeeping records and the map entry of a non-player character.
#include "vx_server/sources/global/client_bookkeeping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace quor
{
    TEST( ClientBookkeeping, ResetsLeaveFreeSlotsAndNoTarget )
    {
        auto pTable = std::make_unique< EntrySlotTable >();
        // The whole table is filled with 0xAB first, so any byte a reset fails to set would show
        // in the checks.
        memset( static_cast< void* >( pTable.get() ), 0xAB, sizeof( EntrySlotTable ) );
        pTable->groups[ 3 ][ 5 ].handle = 0x1405u;  // generation 5, slot 5
        pTable->reset();
        // The block must come back all zero.
        for( uint8_t byte : pTable->block )
        {
            ASSERT_EQ( 0u, byte );
        }
        EXPECT_EQ( 0u, pTable->counters[ 0 ] + pTable->counters[ 1 ] + pTable->counters[ 2 ] );
        // Handles keep their low ten bits and get the upper six set: 0x1405 keeps 0x005 and
        // becomes 0xFC05.
        EXPECT_EQ( 0xFC05u, pTable->groups[ 3 ][ 5 ].handle );
        EXPECT_EQ( 0xFFABu, pTable->groups[ 0 ][ 0 ].handle );  // 0xABAB keeps 0x3AB
        EXPECT_EQ( 0xFFFFu, pTable->groups[ 7 ][ 15 ].link );
        EXPECT_EQ( 0xFFFFu, pTable->groups[ 7 ][ 15 ].id );

        // The move state is reset from non-default values: the targets become 0xFFFF, the path
        // null, the counters 0, and the orientation has w at 1 and x at 0.
        BtMoveState move{};
        move.targetEntity = 3u;
        move.counters[ 1 ] = 9u;
        move.orientation = Quaternion{ 1.0f, 0.0f, 0.0f, 0.0f };
        move.reset();
        EXPECT_EQ( 0xFFFFu, move.targetEntity );
        EXPECT_EQ( 0xFFFFu, move.targetSlot );
        EXPECT_EQ( nullptr, move.pPath );
        EXPECT_EQ( 0u, move.counters[ 1 ] );
        EXPECT_EQ( 1.0f, move.orientation.w );
        EXPECT_EQ( 0.0f, move.orientation.x );
    }

    TEST( ClientBookkeeping, NpcMapEntries )
    {
        // The lookup names an entity 0x1000 plus its id and fails only for id 9.
        auto lookup = []( void*, uint16_t entityId, uint32_t* pName )
        {
            *pName = 0x1000u + entityId;
            return entityId != 9u;
        };
        const struct
        {
            NpcMapSource source;
            uint32_t name;
            bool canRelocate;
            bool hasShop;
            bool discovered;
        } cases[] = {
            { { 4u, 1u, 0u, nullptr }, 0x1004u, true, false, true },
            { { 5u, 0u, 1u, "Mira" }, 0x1005u, false, true, true },
            { { 6u, 0u, 0u, "" }, 0x1006u, false, false, false },
            { { 9u, 1u, 1u, "x" }, 0u, false, false, false },  // the lookup fails: only the name is written
        };
        for( const auto& c : cases )
        {
            NPCMapInfo info{};
            fillNpcMapInfo( &info, c.source, lookup, nullptr );
            EXPECT_EQ( c.name, info.name.tagId );
            EXPECT_EQ( c.canRelocate, info.canRelocate );
            EXPECT_EQ( c.hasShop, info.hasShop );
            EXPECT_EQ( c.discovered, info.isDiscovered );
            // A record counts as valid exactly when a nonzero name is expected, that is, when the
            // lookup succeeded.
            EXPECT_EQ( c.name != 0u, info.isValid );
        }
    }
}  // namespace quor
