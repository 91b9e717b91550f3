#pragma once

// The island's answers about its entities' configuration and state, over its entity system, the template registry
// and the recipe accessor. Stateless apart from its three pointers; lives while the island plays.

#include "eventsystem/sources/global/entity_config_provider.h"

namespace quor
{
    struct EntitySystem;
    struct EntityTemplateRegistry;
    class RecipeRegistryAccessor;

    // Ticks from since to now; 0 when since is not older.
    uint32_t getTicksSince( uint32_t now, uint32_t since );

    // True when a live component of the type with the hash belongs to an entity of the template.
    bool hasComponentWithConfigHash( const EntitySystem* pEntities, uint32_t typeHash, uint32_t templateCrc );

    class ServerEntityConfigProvider : public EntityConfigProvider
    {
      public:
        ServerEntityConfigProvider( EntitySystem* pEntities, const EntityTemplateRegistry* pTemplates,
                                    RecipeRegistryAccessor* pRecipes )
            : pEntitySystem( pEntities ), pTemplateRegistry( pTemplates ), pRecipeAccessor( pRecipes )
        {
        }

        uint32_t getConfigComponentValue( EntityId id ) override;
        const void* getEntityConfig( EntityId id ) override;
        uint32_t getConfigValue( EntityId id ) override;
        uint8_t getConfigByteValue( EntityId id ) override;
        uint32_t getEntityTemplateCrc( EntityId id ) override;
        bool getEntityLocaTexts( uint32_t* pFirst, uint32_t* pSecond, EntityId id ) override;
        bool getTemplateConfigPair( uint32_t* pFirst, uint32_t* pSecond, uint32_t templateCrc ) override;
        bool isRecipeAvailable( EntityId player, uint32_t recipeId ) override;
        bool fillUnlockedRecipes() override;
        float getConfigFloatValue( EntityId id ) override;
        uint32_t getGrowFootprintKind( const ComponentDeclaration* pList, uint64_t count ) override;
        bool isWorldBlockingFlagSet( EntityId id ) override;
        const void* getImpactConfig( EntityId id ) override;
        uint16_t getPlayerSlotIndex( EntityId id, uint32_t index ) override;
        uint32_t getPlayerClass( EntityId id ) override;
        bool isEnemyFlagTimed( EntityId id ) override;
        uint64_t reservedQuery17() override { return 0u; }
        uint64_t reservedQuery18() override { return 0u; }
        const char* getEntityName( EntityId id ) override;
        const char* getTemplateName( uint32_t templateCrc ) override;
        uint32_t getConfigWordValue( EntityId id ) override;
        void reservedOperation22() override {}
        float getPlayerFloatValue( EntityId id ) override;
        uint32_t getTimeStandingStill( EntityId id ) override;
        uint32_t getTimeSinceLastMark( EntityId id ) override;
        const void* getConfigPointerValue( EntityId id ) override;
        bool getConfigFlag1( EntityId id ) override;
        bool getConfigFlag2( EntityId id ) override;
        uint64_t reservedQuery29() override { return 0u; }
        bool entityExists( EntityId id ) override;
        bool hasComponentOnTemplate( uint32_t componentNameHash, uint32_t value ) override;
        bool isComponentTypeRegistered( uint32_t componentNameHash ) override;
        const void* getConfigListPointer( EntityId id ) override;
        uint8_t getPlayerStateByte( EntityId id ) override;
        bool configListContains( EntityId id, uint32_t key ) override;
        bool templateListContains( EntityId id, uint32_t key ) override;
        const void* getRecipeKnowledge( EntityId id ) override;
        const void* getEnvironmentRequirementConfig( EntityId id ) override;
        bool isEntityOfTemplate( EntityId id, uint32_t templateCrc ) override;
        bool isOfTemplateType( uint32_t templateCrc, uint32_t typeCrc ) override;
        // The check impact of the entity's interaction settings.
        const ImpactDescription* getInteractionCheckImpact( EntityId id ) override;
        // A player's view as its last applied input gave it.
        bool isInFirstPerson( EntityId id ) override;
        bool isAllowedAsLaunchFromHitTarget( EntityId id ) override;
        bool isEnemyMoving( EntityId id ) override;

        EntitySystem* pEntitySystem;
        const EntityTemplateRegistry* pTemplateRegistry;
        RecipeRegistryAccessor* pRecipeAccessor;
    };
}  // namespace quor
