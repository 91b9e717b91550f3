/*
 * Checks the reflection records for the event payloads. Each event type must be found both by its
 * name and by its signature CRC, and must report the expected size. Member lists must keep their
 * declared order and offsets and point to the right base record. The first test registers the
 * types through registerEventSystemReflectionTypes; the second reads records through
 * getReflectionType and findReflectionMember.
 */
#include "eventsystem/sources/global/event_data_reflection.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    TEST( EventData, EveryEventTypeIsFoundByItsNameAndByItsEventType )
    {
        // Registration must succeed before any lookup; each case then checks that the name and the
        // hash lead to the same record.
        ASSERT_TRUE( registerEventSystemReflectionTypes() );
        struct Case
        {
            const char* pName;
            uint32_t type;
            uint32_t size;
        };
        // Each size is the payload's byte count. UiHitEventData's hash comes from its own
        // SignatureCrc constant rather than a literal.
        const Case cases[] = {
            { "GameplayEventData", 0xfa242b45u, 24u },          { "ContactEventData", 0x00008e19u, 96u },
            { "MarkAsDirtyForSaveEventData", 0xe0c6e0c6u, 2u }, { "TradeItemEventData", 0x70a663adu, 16u },
            { "CreditsChangedEventData", 0xb4d28388u, 12u },    { "LootDropItemStacksEventData", 0xd5623ff7u, 336u },
            { "TriggerBeamEventData", 0xa867ca7du, 1u },       { "UiHitEventData", UiHitEventData::SignatureCrc, 48u },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            const ReflectionType* pType = findReflectionTypeByName( c.pName );
            ASSERT_NE( pType, nullptr );
            EXPECT_EQ( findReflectionTypeByHash( c.type ), pType );
            EXPECT_EQ( pType->signatureCrc, c.type );
            EXPECT_EQ( pType->size, c.size );
        }
    }

    TEST( EventData, MembersKeepTheirOrderAndOffsets )
    {
        const ReflectionType* pGameplay = getReflectionType< GameplayEventData >();
        const char* const names[] = {
            "type",           "zOrder",   "sourceEntityTemplateCRC", "targetEntityTemplateCRC", "sourceEntityId",
            "targetEntityId", "voxelType" };
        // Offsets step by 4 through the first four members and by 2 for the two entity ids, so
        // voxelType sits at 20 inside the 24-byte record checked in the first test.
        const uint32_t offsets[] = { 0u, 4u, 8u, 12u, 16u, 18u, 20u };
        ASSERT_EQ( pGameplay->memberCount, 7u );
        for( uint32_t index = 0u; index < 7u; ++index )
        {
            EXPECT_STREQ( pGameplay->pMembers[ index ].pName, names[ index ] );
            EXPECT_EQ( pGameplay->pMembers[ index ].offset, offsets[ index ] );
        }
        EXPECT_STREQ( pGameplay->pBaseType->pName, "BaseEventData" );

        // A member of the entity base is found through the base record.
        const ReflectionType* pDestroy = getReflectionType< DestroyEventData >();
        EXPECT_STREQ( pDestroy->pBaseType->pName, "BaseEntityEvent" );
        EXPECT_STREQ( pDestroy->pBaseType->pMembers[ 0 ].pType->pName, "EntityId" );
        // findReflectionMember looks a member up by its name; colliderInfoB is expected 44 bytes
        // into ContactEventData.
        EXPECT_EQ( findReflectionMember( getReflectionType< ContactEventData >(), "colliderInfoB" )->offset, 44u );
        EXPECT_EQ( getReflectionType< ColliderInfo >()->signatureCrc, 0x469edcc2u );
    }
}  // namespace quor
