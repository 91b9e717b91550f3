#pragma once

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    struct ComponentDeclaration;
    struct ImpactDescription;

    // How shared gameplay code asks the island about its entities' configuration and state: template names and
    // CRCs, configuration values, the player's class, slots and recipe knowledge, component presence. Each island
    // implements it once over its entity system. Other code calls these operations by their place in the table, so
    // the declaration order is part of the interface: new operations go at the end. Each operation but the template
    // CRC has a neutral answer here, the one a missing entity or component gets, so that a stand-in needs only
    // what its caller asks. Pointers answer into data whose layout belongs to the component that owns it.
    class EntityConfigProvider
    {
      public:
        virtual ~EntityConfigProvider() = default;

        // 1: the "Config Component"'s 32-bit value (the entity's current affiliation).
        virtual uint32_t getConfigComponentValue( EntityId ) { return 1u; }
        // 2: the entity's "Config Component"; the configuration reads below go through it.
        virtual const void* getEntityConfig( EntityId ) { return nullptr; }
        // 3
        virtual uint32_t getConfigValue( EntityId ) { return 0u; }
        // 4
        virtual uint8_t getConfigByteValue( EntityId ) { return 0u; }
        // 5: the template CRC kept in the entity's id record; 0 when the id is not in use.
        virtual uint32_t getEntityTemplateCrc( EntityId entityId ) = 0;
        // 6: the two text ids of the entity's localised-text component; pSecond may be null.
        virtual bool getEntityLocaTexts( uint32_t*, uint32_t*, EntityId ) { return false; }
        // 7: the first and third words of the template's first configuration entry of the pair type.
        virtual bool getTemplateConfigPair( uint32_t*, uint32_t*, uint32_t ) { return false; }
        // 8: whether the player knows the recipe.
        virtual bool isRecipeAvailable( EntityId, uint32_t ) { return false; }
        // 9
        virtual bool fillUnlockedRecipes() { return false; }
        // 10
        virtual float getConfigFloatValue( EntityId ) { return 8.0f; }
        // 11: the footprint kind that a template's component list gives a growing plant (the low two bits of its
        // world-blocking flags); the provider's own state is not used.
        virtual uint32_t getGrowFootprintKind( const ComponentDeclaration*, uint64_t ) { return 0u; }
        // 12: bit 7 of the entity's world-blocking configuration flags.
        virtual bool isWorldBlockingFlagSet( EntityId ) { return false; }
        // 13: the configuration of the entity's impact component.
        virtual const void* getImpactConfig( EntityId ) { return nullptr; }
        // 14: an entry of the player's slot table.
        virtual uint16_t getPlayerSlotIndex( EntityId, uint32_t ) { return 0xffffu; }
        // 15
        virtual uint32_t getPlayerClass( EntityId ) { return 0u; }
        // 16
        virtual bool isEnemyFlagTimed( EntityId ) { return false; }
        // 17, 18
        virtual uint64_t reservedQuery17() { return 0u; }
        virtual uint64_t reservedQuery18() { return 0u; }
        // 19: the name of the entity's template; "UNKNOWN" when none.
        virtual const char* getEntityName( EntityId ) { return "UNKNOWN"; }
        // 20: the template's name; "Invalid template CRC.\n" when none.
        virtual const char* getTemplateName( uint32_t ) { return "Invalid template CRC.\n"; }
        // 21
        virtual uint32_t getConfigWordValue( EntityId ) { return 1u; }
        // 22
        virtual void reservedOperation22() {}
        // 23
        virtual float getPlayerFloatValue( EntityId ) { return 0.0f; }
        // 24, 25: island ticks since the player stopped moving, and since the player's other mark.
        virtual uint32_t getTimeStandingStill( EntityId ) { return 0u; }
        virtual uint32_t getTimeSinceLastMark( EntityId ) { return 0u; }
        // 26
        virtual const void* getConfigPointerValue( EntityId ) { return nullptr; }
        // 27, 28
        virtual bool getConfigFlag1( EntityId ) { return true; }
        virtual bool getConfigFlag2( EntityId ) { return true; }
        // 29
        virtual uint64_t reservedQuery29() { return 0u; }
        // 30
        virtual bool entityExists( EntityId ) { return false; }
        // 31: whether a live instance of the type named by the hash belongs to the template value.
        virtual bool hasComponentOnTemplate( uint32_t, uint32_t ) { return false; }
        // 32
        virtual bool isComponentTypeRegistered( uint32_t ) { return false; }
        // 33
        virtual const void* getConfigListPointer( EntityId ) { return nullptr; }
        // 34: for the player entities only.
        virtual uint8_t getPlayerStateByte( EntityId ) { return 0u; }
        // 35, 36: whether the configuration's and the template's 32-bit lists hold the key.
        virtual bool configListContains( EntityId, uint32_t ) { return false; }
        virtual bool templateListContains( EntityId, uint32_t ) { return false; }
        // 37
        virtual const void* getRecipeKnowledge( EntityId ) { return nullptr; }
        // 38: the configuration of the entity's active environment requirement component.
        virtual const void* getEnvironmentRequirementConfig( EntityId ) { return nullptr; }
        // 39: the impact that decides whether a player may take the entity's interaction offer; null: anyone may.
        virtual const ImpactDescription* getInteractionCheckImpact( EntityId ) { return nullptr; }
        // 40: whether the entity's template is the template or derives from it.
        virtual bool isEntityOfTemplate( EntityId, uint32_t ) { return false; }
        // 41: whether the template is the type or derives from it (its hierarchy lists the type).
        virtual bool isOfTemplateType( uint32_t templateCrc, uint32_t typeCrc )
        {
            return templateCrc != 0u && templateCrc == typeCrc;
        }
        // 42: whether a player entity (ids 0 to 3) is in first-person view; false for other entities.
        virtual bool isInFirstPerson( EntityId ) { return false; }
        // 43: whether a projectile thrown back out of a hit may fly at the entity; true without a configuration.
        virtual bool isAllowedAsLaunchFromHitTarget( EntityId ) { return true; }
        // 44: whether the entity is an enemy that may move and has a movement speed above 0.
        virtual bool isEnemyMoving( EntityId ) { return false; }
    };
}  // namespace quor
