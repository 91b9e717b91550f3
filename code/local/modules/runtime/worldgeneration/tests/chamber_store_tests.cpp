#include "worldgeneration/sources/global/dungeon_stamping.h"

#include "resource_testsupport/sources/global/resource_test_support.h"

#include <gtest/gtest.h>

namespace quor::test
{
    namespace
    {
        // A chamber's contents as the resource system holds them: the loaded resource is a holder whose first
        // member points at the record (here a bare text standing in for it).
        const char* const ChamberPackage = R"({ "resources": [
            { "name": "hall", "type": "DUCH", "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ] }, { "text": "h" } ] } ] })";

        class ChamberStoreTest : public ResourceSystemFixture
        {
          protected:
            void SetUp() override
            {
                ResourceSystemFixture::SetUp();
                ASSERT_EQ( ErrorId_Ok,
                           ResourceSystem::registerGenericResourceType( pSystem, DungeonChamberResourceType, 0u, 0u ) );
                addPackage( ChamberPackage );
            }
        };
    }  // namespace

    // Stamping is handed the record a loaded chamber's holder points at, and giving it back releases the holder's
    // reference, not the record's address (which the resource system never handed out).
    TEST_F( ChamberStoreTest, AStampedChamberIsTheHoldersRecordAndItsReleaseGivesTheHolderBack )
    {
        const Result< void* > loaded = load( "hall", "DUCH" );
        ASSERT_EQ( ErrorId_Ok, loaded.error );
        ResourceSystemChamberStore store( pSystem );

        const Result< const DungeonChamber* > found = store.acquireChamber( makeKey( "hall", "DUCH" ) );
        ASSERT_TRUE( found.isOk() );
        ASSERT_NE( nullptr, found.value );
        EXPECT_NE( loaded.value, static_cast< const void* >( found.value ) );
        EXPECT_EQ( 'h', *reinterpret_cast< const char* >( found.value ) );

        EXPECT_EQ( ErrorId_Ok, store.releaseChamber( found.value ) );
        // Given back once only; a record the store never handed out is not known.
        EXPECT_EQ( ErrorId_NotFound, store.releaseChamber( found.value ) );
        // A chamber that is not loaded is not found (stamping never loads one).
        EXPECT_FALSE( store.acquireChamber( makeKey( "cellar", "DUCH" ) ).isOk() );

        // The load's own reference is the last one: once it is given back, nothing stays loaded.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference( pSystem, loaded.value ) );
        ResourceSystem::update( pSystem );
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
    }
}  // namespace quor::test
