/*
 * Helpers shared by the LAN tests: a clock unit, a fixture that owns a message pool, a way to get
 * the exact datagram bytes LanSystem writes for a message, a GameParameters filled in on every
 * field, and a bounded text copy.
 */
#pragma once

#include "testsupport/sources/global/test_allocator.h"
#include "lan/sources/global/lan_system_internal.h"
#include "network_testsupport/sources/global/network_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    // Clock values passed to LanSystem::update and receive waits are multiples of this.
    constexpr uint64_t Second = 1000000000u;

    // A message pool over the recording allocator, checked empty and released at the end of the test.
    class LanPoolFixture : public testing::Test
    {
      protected:
        // A failing ASSERT in SetUp stops the test before its body runs.
        void SetUp() override { ASSERT_TRUE( pool.create( &allocator ) ); }
        void TearDown() override { pool.destroy(); }

        RecordingAllocator allocator;
        LanMessageAllocator pool = {};
    };

    inline std::vector< uint8_t > writeDatagramBytes( const LanMessage& message )
    {
        // The buffer starts at the largest datagram size and is cut to the size writeDatagram
        // returns. A return of 0 leaves an empty vector.
        std::vector< uint8_t > bytes( LanMaxDatagramSize );
        const uint64_t size = LanSystem::writeDatagram( bytes.data(), bytes.size(), &message );
        bytes.resize( size );
        return bytes;
    }

    inline GameParameters makeTestGameParameters()
    {
        GameParameters parameters = {};
        // Each field gets its own non-zero value, so a field-by-field comparison notices a field
        // that is lost or swapped.
        parameters.hostCharacterClass = 0x11223344u;
        parameters.hostCharacterLevel = 7u;
        parameters.universeSize = 2u;
        parameters.gameplayMode = 1u;
        parameters.buildVersion = 0x00010203u;
        parameters.isDedicatedServer = true;
        parameters.requiresCredentials = true;
        return parameters;
    }

    inline void copyText( char* pDestination, size_t capacity, const std::string& text )
    {
        // The text must be shorter than capacity, leaving room for a terminator. With capacity 8,
        // at most 7 characters fit. A failed ASSERT returns before anything is written.
        ASSERT_LT( text.size(), capacity );
        // Zeroing the whole buffer first keeps the string terminated and makes the unused bytes
        // predictable.
        memset( pDestination, 0, capacity );
        memcpy( pDestination, text.data(), text.size() );
    }
}
