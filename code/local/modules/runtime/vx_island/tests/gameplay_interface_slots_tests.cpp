// Other subsystems call the gameplay interfaces by their place in the table, so the order of declaration is part of
// each interface. These tests read the table place of every operation from its member pointer (the Itanium C++ ABI
// that our compilers use: a virtual member pointer holds 1 + the byte offset of its entry) and compare it with the
// fixed slot. Entries 0 and 1 are the two destructor entries of that ABI, so slot k (k >= 1) sits at entry k + 1.

#include "vx_island/sources/global/entity_spawner.h"
#include "vx_island/sources/global/server_accessors.h"
#include "gameplay_components/sources/global/server_entity_config_provider.h"
#include "vx_island/sources/global/server_impact_finder.h"
#include "vx_island/sources/global/server_position_provider.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    namespace
    {
        // Turns a pointer to a virtual member function into its interface slot. For example, entry
        // 2 on a 64-bit target is stored as 1 + 16 = 17, and (17 - 1) / 8 - 1 = 1, so it is slot
        // 1.
        template< typename Member >
        uint64_t slotOf( Member member )
        {
            // Matches the two-word layout of a member function pointer under this ABI: the pointer
            // field, then a this-adjustment that plays no part in the slot.
            struct Representation
            {
                uintptr_t pointer;
                ptrdiff_t adjustment;
            };
            // Stops the build where member pointers have another size, so the copy below cannot
            // read past the value.
            static_assert( sizeof( Member ) == sizeof( Representation ) );
            Representation representation{};
            // memcpy reads the raw words without a cast, because a member pointer cannot be cast
            // to an integer or a struct.
            std::memcpy( &representation, &member, sizeof( representation ) );
            // A set low bit marks a virtual entry. When it is clear, the field holds an address
            // and the number returned below has no meaning.
            EXPECT_EQ( representation.pointer & 1u, 1u ) << "not a virtual operation";
            // Subtracting 1 gives the byte offset, and dividing by the pointer size gives the
            // entry index. The final -1 turns entry k + 1 into slot k.
            return ( representation.pointer - 1u ) / sizeof( void* ) - 1u;
        }

        // One row per operation: the measured slot, the required slot, and the operation's
        // spelling for the failure message.
        struct Slot
        {
            uint64_t actual;
            uint64_t expected;
            const char* pName;
        };

        // Checks every row instead of stopping at the first mismatch, so one run lists every
        // operation that moved.
        void expectSlots( const Slot* pSlots, uint64_t count )
        {
            for( uint64_t index = 0u; index < count; ++index )
            {
                EXPECT_EQ( pSlots[ index ].actual, pSlots[ index ].expected ) << pSlots[ index ].pName;
            }
        }
// #member turns the member expression into text, so no row needs a hand-written name.
#define QUOR_SLOT( member, slot ) Slot{ slotOf( member ), slot, #member }
    }  // namespace

    TEST( GameplayInterfaceSlotsTest, PositionProvider )
    {
        using P = PositionProvider;
        using S = ServerPositionProvider;
        // Slots 1 to 25 are read through the base interface and 26 to 31 through the server class,
        // and the expected numbers continue one table. The reserved entries are checked too,
        // because each one holds the place of the operations after it.
        const Slot slots[] = {
            QUOR_SLOT( &P::getEntityTransform, 1u ),           QUOR_SLOT( &P::getEntityOffsetPosition, 2u ),
            QUOR_SLOT( &P::reservedQuery3, 3u ),               QUOR_SLOT( &P::getEntityMatrix, 4u ),
            QUOR_SLOT( &P::reservedQuery5, 5u ),               QUOR_SLOT( &P::getBlockingEntityAtBlockIndex, 6u ),
            QUOR_SLOT( &P::collectBlockingMarkerIndices, 7u ), QUOR_SLOT( &P::isBlockingStateActive, 8u ),
            QUOR_SLOT( &P::isEnemyInRange, 9u ),               QUOR_SLOT( &P::countEnemiesInRange, 10u ),
            QUOR_SLOT( &P::isPlayerInRange, 11u ),             QUOR_SLOT( &P::getPlayerControlData, 12u ),
            QUOR_SLOT( &P::getEntityRadius, 13u ),             QUOR_SLOT( &P::getEntityDirection, 14u ),
            QUOR_SLOT( &P::getPlayerViewOrientation, 15u ),    QUOR_SLOT( &P::getTemplateConfigValue, 16u ),
            QUOR_SLOT( &P::reservedQuery17, 17u ),             QUOR_SLOT( &P::reservedQuery18, 18u ),
            QUOR_SLOT( &P::reservedQuery19, 19u ),             QUOR_SLOT( &P::isBlockIndexInsideEntity, 20u ),
            QUOR_SLOT( &P::findNearestMarker, 21u ),           QUOR_SLOT( &P::collectMarkers, 22u ),
            QUOR_SLOT( &P::isConfigFlagSet, 23u ),             QUOR_SLOT( &P::getEntityBoundingBox, 24u ),
            QUOR_SLOT( &P::getBoundingRectFromEntity, 25u ),   QUOR_SLOT( &S::reservedQuery26, 26u ),
            QUOR_SLOT( &S::reservedQuery27, 27u ),             QUOR_SLOT( &S::getEntityLevel, 28u ),
            QUOR_SLOT( &S::getConfigValue, 29u ),              QUOR_SLOT( &S::getConfigComponentValue, 30u ),
            QUOR_SLOT( &S::getMaxHeightFromWorldBlocking, 31u ),
        };
        // The row count comes from the array's size, so adding a row needs no other change.
        expectSlots( slots, sizeof( slots ) / sizeof( slots[ 0 ] ) );
    }

    TEST( GameplayInterfaceSlotsTest, EntityConfigProvider )
    {
        using E = EntityConfigProvider;
        using S = ServerEntityConfigProvider;
        // Slot 38 is read through the server class. After 39 the expected numbers jump to 44, so
        // slots 40 to 43 are not checked here.
        const Slot slots[] = {
            QUOR_SLOT( &E::getConfigComponentValue, 1u ), QUOR_SLOT( &E::getEntityConfig, 2u ),
            QUOR_SLOT( &E::getConfigValue, 3u ),          QUOR_SLOT( &E::getConfigByteValue, 4u ),
            QUOR_SLOT( &E::getEntityTemplateCrc, 5u ),    QUOR_SLOT( &E::getEntityLocaTexts, 6u ),
            QUOR_SLOT( &E::getTemplateConfigPair, 7u ),   QUOR_SLOT( &E::isRecipeAvailable, 8u ),
            QUOR_SLOT( &E::fillUnlockedRecipes, 9u ),     QUOR_SLOT( &E::getConfigFloatValue, 10u ),
            QUOR_SLOT( &E::getGrowFootprintKind, 11u ),   QUOR_SLOT( &E::isWorldBlockingFlagSet, 12u ),
            QUOR_SLOT( &E::getImpactConfig, 13u ),        QUOR_SLOT( &E::getPlayerSlotIndex, 14u ),
            QUOR_SLOT( &E::getPlayerClass, 15u ),         QUOR_SLOT( &E::isEnemyFlagTimed, 16u ),
            QUOR_SLOT( &E::reservedQuery17, 17u ),        QUOR_SLOT( &E::reservedQuery18, 18u ),
            QUOR_SLOT( &E::getEntityName, 19u ),          QUOR_SLOT( &E::getTemplateName, 20u ),
            QUOR_SLOT( &E::getConfigWordValue, 21u ),     QUOR_SLOT( &E::reservedOperation22, 22u ),
            QUOR_SLOT( &E::getPlayerFloatValue, 23u ),    QUOR_SLOT( &E::getTimeStandingStill, 24u ),
            QUOR_SLOT( &E::getTimeSinceLastMark, 25u ),   QUOR_SLOT( &E::getConfigPointerValue, 26u ),
            QUOR_SLOT( &E::getConfigFlag1, 27u ),         QUOR_SLOT( &E::getConfigFlag2, 28u ),
            QUOR_SLOT( &E::reservedQuery29, 29u ),        QUOR_SLOT( &E::entityExists, 30u ),
            QUOR_SLOT( &E::hasComponentOnTemplate, 31u ), QUOR_SLOT( &E::isComponentTypeRegistered, 32u ),
            QUOR_SLOT( &E::getConfigListPointer, 33u ),   QUOR_SLOT( &E::getPlayerStateByte, 34u ),
            QUOR_SLOT( &E::configListContains, 35u ),     QUOR_SLOT( &E::templateListContains, 36u ),
            QUOR_SLOT( &E::getRecipeKnowledge, 37u ),     QUOR_SLOT( &S::getEnvironmentRequirementConfig, 38u ),
            QUOR_SLOT( &E::getInteractionCheckImpact, 39u ),
            QUOR_SLOT( &E::isEnemyMoving, 44u ),
        };
        expectSlots( slots, sizeof( slots ) / sizeof( slots[ 0 ] ) );
    }

    // Each interface numbers its slots from 1, so several rows expect 1u. Overloads are chosen
    // with static_cast to an exact member pointer type, because an overloaded name alone cannot
    // form one. In each const and non-const pair, the const version expects the lower slot.
    TEST( GameplayInterfaceSlotsTest, AccessorsSpawnerAndImpactFinder )
    {
        using Id = impactsystem::ImpactId;
        using IF = ImpactFinder;
        using IR = ItemRegistryAccessor;
        using RR = RecipeRegistryAccessor;
        using IA = InventoryAccessor;
        const Slot slots[] = {
            QUOR_SLOT( static_cast< const Inventory* ( IA::* )( EntityId ) const >( &IA::findInventory ), 1u ),
            QUOR_SLOT( static_cast< Inventory* ( IA::* )( EntityId ) >( &IA::findInventory ), 2u ),
            QUOR_SLOT( &UserRightsAccessor::getUserRights, 1u ),
            QUOR_SLOT( &RR::getRecipeCount, 1u ),
            QUOR_SLOT( &RR::getRecipeByIndex, 2u ),
            QUOR_SLOT( static_cast< uint16_t ( RR::* )( const ServerRecipe**, uint32_t ) const >( &RR::findRecipeById ), 3u ),
            QUOR_SLOT( static_cast< uint16_t ( RR::* )( ServerRecipe**, uint32_t ) >( &RR::findRecipeById ), 4u ),
            QUOR_SLOT( &IR::getItemCount, 1u ),
            QUOR_SLOT( static_cast< uint32_t ( IR::* )( const ServerItemInfo**, uint16_t ) const >( &IR::getItemByIndex ), 2u ),
            QUOR_SLOT( static_cast< void ( IR::* )( uint16_t*, const ServerItemInfo**, uint32_t ) const >( &IR::findItemById ), 3u ),
            QUOR_SLOT( static_cast< uint32_t ( IR::* )( ServerItemInfo**, uint16_t ) >( &IR::getItemByIndex ), 4u ),
            QUOR_SLOT( static_cast< void ( IR::* )( uint16_t*, ServerItemInfo**, uint32_t ) >( &IR::findItemById ), 5u ),
            QUOR_SLOT( &EntitySpawner::createEntity, 1u ),
            QUOR_SLOT( &EntitySpawner::createEntityFromSpawnDescription, 2u ),
            QUOR_SLOT( &EntitySpawner::destroyEntity, 3u ),
            QUOR_SLOT( &EntitySpawner::getEntityRecord, 4u ),
            QUOR_SLOT( &EntitySaveHandler::save, 1u ),
            QUOR_SLOT( &EntitySaveHandler::load, 2u ),
            QUOR_SLOT( static_cast< const Impact* ( IF::* )( EntityId ) const >( &IF::getEntityImpact ), 1u ),
            QUOR_SLOT( static_cast< Impact* ( IF::* )( EntityId ) >( &IF::getEntityImpact ), 2u ),
            QUOR_SLOT( static_cast< const Impact* ( IF::* )( Id ) const >( &IF::getImpact ), 3u ),
            QUOR_SLOT( static_cast< Impact* ( IF::* )( Id ) >( &IF::getImpact ), 4u ),
            QUOR_SLOT( &IF::getEntityAttributeValue, 5u ),
            QUOR_SLOT( &IF::setEntityAttributeValue, 6u ),
            QUOR_SLOT( &IF::collectImpactsOfOwnerByCrc, 7u ),
            QUOR_SLOT( &IF::collectImpactsOfTargetByCrc, 8u ),
            QUOR_SLOT( &IF::getInventorySlotImpact, 9u ),
            QUOR_SLOT( &IF::getEquipmentSlotImpact, 10u ),
        };
        // A mismatch in any of the interfaces is reported by its operation's name.
        expectSlots( slots, sizeof( slots ) / sizeof( slots[ 0 ] ) );
    }
#undef QUOR_SLOT
}  // namespace quor
