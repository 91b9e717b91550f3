/*
 * Exposes a Lua class "Gameplay" whose native functions read a GameplayLuaObject userdata and
 * either post events through the EventSystem or push lookups from the impact, position, entity,
 * item, inventory and damage-school services. gameplay_lua_setup_environment stores the
 * environment in the binding state, publishes the light-pointer globals, registers the class, then
 * calls its constructor so that constructGameplay copies the service pointers out of that binding
 * state; the result becomes "g_system". Each function checks its arguments and the service it
 * needs, and gives nil or nothing on failure. The GameplayLua setters find "g_system" again to
 * update the levels and player count, so they only take effect after setup.
 */
#include "vx_impacts/sources/global/gameplay_lua.h"

#include "entity/sources/global/player_count.h"
#include "vx_impacts/sources/global/impact_source_data.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/lua_binding.h"
#include "vx_impacts/sources/global/lua_state.h"

#include "player_control/sources/global/inventory.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "vx_world/sources/global/server_bundle.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/trace.h"

#include <lua.hpp>

#include <cmath>

namespace quor
{
    namespace
    {
        // Caps the parent walk in findItemId at 64 impacts, so a chain of parent ids that loops
        // back still ends.
        constexpr uint32_t AncestorLimit = 64u;
        // getPIDEImpact stops adding to its table after 69 impacts have been found, however wide
        // the slot range is.
        constexpr uint32_t PideSlotLimit = 69u;
        // Integer division gives 33, not 33.33, so 30 ticks report 990 ms rather than 1000.
        constexpr uint32_t MillisecondsPerTick = 1000u / 30u;
        // Passed as the source name only for events built by postGameplayEvent; the other posts
        // pass null.
        const char* const GameplaySourceName = "Gameplay";

        // No type check: pNative is whatever the binding passes as the Gameplay object's storage.
        GameplayLuaObject* objectOf( void* pNative )
        {
            return static_cast< GameplayLuaObject* >( pNative );
        }

        // The services come from the binding state, not from the "g_" globals: a script may have replaced those
        // with pointers of its own.
        void constructGameplay( lua_State* pState, void* pObject )
        {
            // Zero-initialised so that, without a binding state, every pointer is null and the
            // counts and levels are 0; the functions test the pointer they use before calling
            // through it.
            GameplayLuaObject object = {};
            if( const LuaBindingState* pBinding = getLuaBindingState( pState ); pBinding != nullptr )
            {
                const GameplayLuaEnvironment& environment = pBinding->environment;
                object.pGameplayEvents = environment.pGameplayEvents;
                object.pEventSystem = environment.pEventSystem;
                object.pImpactFinder = environment.pImpactFinder;
                object.pPositionProvider = environment.pPositionProvider;
                object.pEntityConfigProvider = environment.pEntityConfigProvider;
                object.pItemRegistryAccessor = environment.pItemRegistryAccessor;
                object.pInventoryAccessor = environment.pInventoryAccessor;
                object.pDamageSchoolMap = environment.pDamageSchoolMap;
            }
            *static_cast< GameplayLuaObject* >( pObject ) = object;
        }

        // The userdata's memory is the object itself, so no indirection is needed.
        void* resolveGameplay( lua_State*, void* pObject )
        {
            return pObject;
        }

        // The name of an event: a text, or a number as its text; null for anything else (nothing is posted).
        const char* eventName( lua_State* pState, int index )
        {
            // Indices below 1 count as absent: Lua would read 0 as invalid and a negative index
            // from the top of the stack, which a computed index such as lua_gettop - 2 can produce
            // when too few arguments are given.
            const int type = index >= 1 ? lua_type( pState, index ) : LUA_TNONE;
            // lua_tostring turns a number argument into a string in place on the stack, so 5 and
            // "5" name the same event.
            return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring( pState, index ) : nullptr;
        }

        bool integerArgument( int32_t* pValue, lua_State* pState, int index )
        {
            // The same index >= 1 guard as eventName, so a computed index below 1 fails rather
            // than reading from the stack top.
            return index >= 1 && toLuaInteger( pValue, pState, index );
        }

        // Where a function's k arguments are read from: 1 for the right count, else the last k of the call.
        int firstArgument( lua_State* pState, int count )
        {
            // With count 2 and three arguments this gives 2, so arguments 2 and 3 are read and a
            // leading value such as the object of a colon call is skipped; with one argument it
            // gives 0, which integerArgument then rejects.
            const int n = lua_gettop( pState );
            return n == count ? 1 : n - count + 1;
        }

        uint32_t templateOf( const GameplayLuaObject* pObject, uint16_t id )
        {
            // 0 stands for no template, both for the invalid id and when there is no config
            // provider.
            return id != InvalidEntityId && pObject->pEntityConfigProvider != nullptr
                       ? pObject->pEntityConfigProvider->getEntityTemplateCrc( id )
                       : 0u;
        }

        void postGameplayEvent( const GameplayLuaObject* pObject, uint32_t type, uint16_t source, uint16_t target,
                                uint32_t zOrder, uint8_t voxelType )
        {
            // postEvent hands back a header whose pData is the event's storage; when it fails
            // nothing is written.
            EventHeader* pHeader = nullptr;
            if( pObject->pEventSystem == nullptr ||
                !pObject->pEventSystem->postEvent< GameplayEventData >( &pHeader, GameplaySourceName ) )
            {
                return;
            }
            GameplayEventData* pData = static_cast< GameplayEventData* >( pHeader->pData );
            *pData = GameplayEventData{};
            pData->type = type;
            pData->zOrder = zOrder;
            pData->sourceEntityId = source;
            pData->targetEntityId = target;
            pData->sourceEntityTemplateCRC = templateOf( pObject, source );
            pData->targetEntityTemplateCRC = templateOf( pObject, target );
            pData->voxelType = voxelType;
        }

        // ---- the functions, in the order of the class's table

        int sendItemUseFeedbackEvent( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            // Reads the last three arguments as name, source and slot; with fewer than three
            // arguments first drops below 1 and the name check fails.
            const int first = lua_gettop( pState ) - 2;
            const char* pName = eventName( pState, first );
            int32_t source = 0;
            int32_t slot = 0;
            EventHeader* pHeader = nullptr;
            if( pName == nullptr || !integerArgument( &source, pState, first + 1 ) ||
                !integerArgument( &slot, pState, first + 2 ) || pObject->pEventSystem == nullptr ||
                !pObject->pEventSystem->postEvent< ItemUseFeedbackEventData >( &pHeader, nullptr ) )
            {
                return 0;
            }
            ItemUseFeedbackEventData* pData = static_cast< ItemUseFeedbackEventData* >( pHeader->pData );
            // The event type is the case-sensitive CRC32 of the name, unlike getCRCFromString,
            // which ignores case.
            pData->type = computeStringCrc32( pName );
            pData->inventorySlotIndex = uint16_t( slot );
            pData->sourceEntityId = uint16_t( source );
            return 0;
        }

        int sendGameplayEvent( lua_State* pState, void*, void* pNative )
        {
            const int n = lua_gettop( pState );
            const char* pName = eventName( pState, 1 );
            int32_t source = 0;
            // Read only when there are exactly three arguments; with two, or with four or more,
            // the event carries 0xffff as its target.
            int32_t target = InvalidEntityId;
            // Without a source (one argument) there is nothing to post.
            if( n < 2 || pName == nullptr || !integerArgument( &source, pState, 2 ) ||
                ( n == 3 && !integerArgument( &target, pState, 3 ) ) )
            {
                return 0;
            }
            const uint32_t type = computeStringCrc32( pName );
            // A name whose CRC is 0 posts nothing.
            if( type != 0u )
            {
                // Non-voxel events carry zOrder 0xffffffff and voxel type 0; voxel events put the
                // voxel index in zOrder instead.
                postGameplayEvent( objectOf( pNative ), type, uint16_t( source ), uint16_t( n == 3 ? target : 0xffff ),
                                   0xffffffffu, 0u );
            }
            return 0;
        }

        int sendGameplayVoxelEvent( lua_State* pState, void*, void* pNative )
        {
            const char* pName = eventName( pState, 1 );
            int32_t source = 0;
            int32_t voxelIndex = 0;
            int32_t voxelType = 0;
            // Arguments are fixed at positions 1 to 4 (name, source, voxel index, voxel type);
            // extra arguments are ignored.
            if( pName == nullptr || !integerArgument( &source, pState, 2 ) ||
                !integerArgument( &voxelIndex, pState, 3 ) || !integerArgument( &voxelType, pState, 4 ) )
            {
                return 0;
            }
            const uint32_t type = computeStringCrc32( pName );
            if( type != 0u )
            {
                // The voxel index travels in the zOrder field, narrowed to 32 bits, and the voxel
                // type is cut to its low 8 bits.
                postGameplayEvent( objectOf( pNative ), type, uint16_t( source ), InvalidEntityId,
                                   uint32_t( voxelIndex ), uint8_t( voxelType ) );
            }
            return 0;
        }

        // An argument that cannot be converted, or is absent, yields 0 instead of failing the
        // call.
        int32_t truncatedArgument( lua_State* pState, int index )
        {
            int32_t value = 0;
            return toLuaTruncatedInteger( &value, pState, index ) ? value : 0;
        }

        int sendHitEffectEvent( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            // Arguments: 1 impact, 2 target id, 3 contact position, 4 item id or nil, 5 damage, 6
            // pushback, 7 to 9 flags, 10 and 11 effectiveness, 12 and 13 z orders, 14 hit
            // strength, 15 damage school CRC, 16 backstab modifier.
            Impact* pImpact = toImpactLuaObject( pState, 1 );
            const Vector3* pContact = toVector3LuaObject( pState, 3 );
            if( pImpact == nullptr || pContact == nullptr )
            {
                // Only a missing impact or contact position pushes nil; a failed post below
                // returns no value at all.
                lua_pushnil( pState );
                return 1;
            }
            EventHeader* pHeader = nullptr;
            if( pObject->pEventSystem == nullptr ||
                !pObject->pEventSystem->postEvent< HitEffectEventData >( &pHeader, nullptr ) )
            {
                return 0;
            }
            HitEffectEventData* pData = static_cast< HitEffectEventData* >( pHeader->pData );
            *pData = HitEffectEventData{};
            pData->contactPosition = *pContact;
            pData->sourceId = pImpact->owner;
            pData->targetId = EntityId( truncatedArgument( pState, 2 ) );
            // A nil item id becomes 0; any other value is truncated to an integer.
            pData->sourceItemId = lua_isnil( pState, 4 ) ? 0u : uint32_t( truncatedArgument( pState, 4 ) );
            pData->damage = toLuaFloat( pState, 5 );
            pData->pushbackValue = toLuaFloat( pState, 6 );
            uint8_t flags = 0u;
            // Flag bits: 1 for argument 7, 2 for argument 8, 4 for argument 9, each set when the
            // argument is truthy in Lua.
            flags |= lua_toboolean( pState, 7 ) != 0 ? 1u : 0u;  // isCrit
            flags |= lua_toboolean( pState, 8 ) != 0 ? 2u : 0u;  // ShowInUi
            flags |= lua_toboolean( pState, 9 ) != 0 ? 4u : 0u;  // PlayHitAnimation
            pData->hitEffectEventFlags = flags;

            // Positions as they are now; the owner's orientation as the history's first key holds it.
            if( PositionProvider* pPositions = pObject->pPositionProvider; pPositions != nullptr )
            {
                // Failures here are not checked, so a position the provider does not fill keeps
                // the zeroed value set above.
                pPositions->getEntityTransform( &pData->sourcePosition, nullptr, pData->sourceId, CurrentTransformKey );
                pPositions->getEntityTransform( &pData->targetPosition, nullptr, pData->targetId, CurrentTransformKey );
            }
            Vector3 ownerPosition = {};
            // Key 0 here, unlike CurrentTransformKey above; the owner position it returns is
            // discarded and only the orientation is kept.
            if( pObject->pPositionProvider == nullptr ||
                !pObject->pPositionProvider->getEntityTransform( &ownerPosition, &pData->impactOwnerOrientation,
                                                                 pImpact->owner, 0u ) )
            {
                // Identity rotation as the fallback when there is no provider or it has no
                // transform for the owner.
                pData->impactOwnerOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                traceError( "[Gameplay_Lua::sendHitEffectEvent] Couldn't get orientation from impact owner.\n" );
            }
            pData->impactOriginalSpawnerEntityId = pImpact->originalSpawner;
            pData->attackImpactTargetId = pImpact->target;
            // Only the low 8 bits survive: 300 becomes 44.
            pData->damageEffectiveness = uint32_t( truncatedArgument( pState, 10 ) ) & 0xffu;
            pData->elementEffectiveness = uint32_t( truncatedArgument( pState, 11 ) ) & 0xffu;
            pData->zOrder = uint32_t( truncatedArgument( pState, 12 ) );
            pData->zOrderAdjacent = uint32_t( truncatedArgument( pState, 13 ) );
            pData->hitStrength = toLuaFloat( pState, 14 );
            pData->damageSchoolCRC = uint32_t( truncatedArgument( pState, 15 ) );
            pData->backstabModifier = toLuaFloat( pState, 16 );
            pData->damagePercentage = 0.0f;
            float health = 0.0f;
            if( pObject->pImpactFinder != nullptr &&
                pObject->pImpactFinder->getEntityAttributeValue( &health, pData->targetId,
                                                                 HitDamagePercentageAttribute ) )
            {
                // Damage 25 against 100 gives 0.25; damage 150 clamps to 1; a negative fraction
                // clamps to 0, and so does NaN, because both comparisons are false for it.
                const float fraction = pData->damage / health;
                pData->damagePercentage = fraction > 1.0f ? 1.0f : ( fraction >= 0.0f ? fraction : 0.0f );
            }
            return 0;
        }

        int findItemId( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            // The impact comes from the last argument, wherever the call puts it.
            Impact* pImpact = toImpactLuaObject( pState, lua_gettop( pState ) );
            for( uint32_t level = 0u; pImpact != nullptr && level < AncestorLimit; ++level )
            {
                // Each level checks the impact's own source data for item info; if there is none
                // it moves on to the parent, until the limit or a null impact.
                const ImpactSourceData* pSource = getImpactSourceData( pImpact->pSourceData, pImpact->sourceDataSize );
                if( pSource != nullptr && pSource->pItemInfo != nullptr )
                {
                    pushLuaUnsigned( pState, pSource->pItemInfo->itemId );
                    return 1;
                }
                // Without an impact finder the walk stops after the first impact.
                pImpact = pObject->pImpactFinder != nullptr ? pObject->pImpactFinder->getImpact( pImpact->parentId )
                                                            : nullptr;
            }
            lua_pushnil( pState );
            return 1;
        }

        int getPlayerCount( lua_State* pState, void*, void* pNative )
        {
            // 0 until setPlayerCount has been called on this state.
            pushLuaInteger( pState, objectOf( pNative )->playerCount );
            return 1;
        }

        // Only traces the mismatch; the calling function then reads from firstArgument and goes
        // on.
        void checkCount( lua_State* pState, int count, const char* pMessage )
        {
            if( lua_gettop( pState ) != count )
            {
                traceError( "%s", pMessage );
            }
        }

        int getPlayerClass( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            checkCount( pState, 1,
                        "[Gameplay_Lua::getPlayerClass] Wrong number of Arguments getPlayerClass( uint playerId )\n" );
            int32_t id = 0;
            if( !integerArgument( &id, pState, firstArgument( pState, 1 ) ) || pObject->pEntityConfigProvider == nullptr )
            {
                lua_pushnil( pState );
                return 1;
            }
            // The entity id is narrowed to EntityId before the lookup.
            pushLuaUnsigned( pState, pObject->pEntityConfigProvider->getPlayerClass( EntityId( id ) ) );
            return 1;
        }

        int getIslandLevel( lua_State* pState, void*, void* pNative )
        {
            pushLuaFloat( pState, objectOf( pNative )->islandLevel );
            return 1;
        }

        int getEventLevel( lua_State* pState, void*, void* pNative )
        {
            pushLuaFloat( pState, objectOf( pNative )->eventLevel );
            return 1;
        }

        int getPIDEImpact( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            const int n = lua_gettop( pState );
            // A wrong count is only traced; the id is still read from argument 1.
            if( n != 1 && n != 2 )
            {
                traceError( "getPIDEImpact Wrong number of Arguments\n" );
            }
            int32_t id = 0;
            if( !integerArgument( &id, pState, 1 ) || pObject->pInventoryAccessor == nullptr ||
                pObject->pImpactFinder == nullptr )
            {
                lua_pushnil( pState );
                return 1;
            }
            const EntityId entity = EntityId( id );
            const Inventory* pInventory = pObject->pInventoryAccessor->findInventory( entity );
            if( pInventory == nullptr )
            {
                lua_pushnil( pState );
                return 1;
            }
            int32_t range = 0;
            // A second argument that is not an integer gives nil; without one, range 0 is used.
            if( n >= 2 && !integerArgument( &range, pState, 2 ) )
            {
                lua_pushnil( pState );
                return 1;
            }
            uint32_t begin = 0u;
            uint32_t end = 0u;
            // Range 0 is the selected slot only, 1 the slots before the action bar, 2 the action
            // bar, 3 everything up to the action bar's end; any other value leaves begin and end
            // at 0 and returns an empty table.
            switch( range )
            {
            case 0: {
                const uint16_t selected = pObject->pEntityConfigProvider != nullptr
                                              ? pObject->pEntityConfigProvider->getPlayerSlotIndex( entity, 0u )
                                              : 0xffffu;
                // 0xffff from the provider, or no provider, means no slot is selected, so nil is
                // returned rather than a table.
                if( selected == 0xffffu )
                {
                    lua_pushnil( pState );
                    return 1;
                }
                begin = selected;
                end = begin + 1u;
                break;
            }
            case 1:
                end = pInventory->getActionBarFirstSlot();
                break;
            case 2:
                begin = pInventory->getActionBarFirstSlot();
                end = pInventory->getActionBarEnd();
                break;
            case 3:
                end = pInventory->getActionBarEnd();
                break;
            default:
                break;
            }
            // Clamped so the walk never goes past the inventory's slots, whatever the action bar
            // reports.
            if( end > pInventory->slotCount )
            {
                end = uint32_t( pInventory->slotCount );
            }
            lua_newtable( pState );
            uint32_t found = 0u;
            // Keys are slot numbers, not a sequence: impacts in slots 2 and 5 give a table with
            // keys 2 and 5 only.
            for( uint32_t slot = begin; slot < end && found < PideSlotLimit; ++slot )
            {
                Impact* pImpact = pObject->pImpactFinder->getInventorySlotImpact( entity, slot );
                if( pImpact != nullptr )
                {
                    pushImpactLuaObject( pState, pImpact, false );
                    lua_rawseti( pState, -2, lua_Integer( slot ) );
                    ++found;
                }
            }
            return 1;
        }

        void pushImpactOrNil( lua_State* pState, Impact* pImpact )
        {
            if( pImpact != nullptr )
            {
                pushImpactLuaObject( pState, pImpact, false );
            }
            else
            {
                lua_pushnil( pState );
            }
        }

        int getEntityImpact( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            checkCount( pState, 1, "[Gameplay_Lua::getEntityImpact]  Wrong number of Arguments\n" );
            int32_t id = 0;
            // Nil when the id is not an integer, when there is no impact finder, or when the
            // finder returns null.
            pushImpactOrNil( pState, integerArgument( &id, pState, firstArgument( pState, 1 ) ) &&
                                             pObject->pImpactFinder != nullptr
                                         ? pObject->pImpactFinder->getEntityImpact( EntityId( id ) )
                                         : nullptr );
            return 1;
        }

        int getEquipmentSlotImpact( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            checkCount( pState, 2, "getEquipmentSlotImpact Wrong number of Arguments\n" );
            const int first = firstArgument( pState, 2 );
            int32_t id = 0;
            int32_t slot = 0;
            pushImpactOrNil( pState, integerArgument( &id, pState, first ) &&
                                             integerArgument( &slot, pState, first + 1 ) &&
                                             pObject->pImpactFinder != nullptr
                                         ? pObject->pImpactFinder->getEquipmentSlotImpact( EntityId( id ),
                                                                                           uint32_t( slot ) )
                                         : nullptr );
            return 1;
        }

        int getMaxPlayerCount( lua_State* pState, void*, void* )
        {
            // A fixed constant, not the current count that getPlayerCount reports.
            pushLuaInteger( pState, int32_t( MaxPlayerCount ) );
            return 1;
        }

        int getDamageSchoolModifier( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            checkCount( pState, 2, "[Gameplay_Lua::getDamageSchoolModifier] Wrong number of arguments.\n" );
            const int first = firstArgument( pState, 2 );
            int32_t elementType = 0;
            int32_t school = 0;
            if( !integerArgument( &elementType, pState, first ) || !integerArgument( &school, pState, first + 1 ) ||
                pObject->pDamageSchoolMap == nullptr )
            {
                lua_pushnil( pState );
                return 1;
            }
            pushLuaFloat( pState, pObject->pDamageSchoolMap->findDamageSchoolModifier( uint32_t( elementType ),
                                                                                     uint32_t( school ) ) );
            return 1;
        }

        int findNumberEnemiesInRange( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            checkCount( pState, 2, "[Gameplay_Lua::findNumberOfEnemiesInRange] Wrong number of arguments.\n" );
            const int first = firstArgument( pState, 2 );
            int32_t id = 0;
            Vector3 position = {};
            // The range must be a Lua number; a numeric string is rejected here, though
            // integerArgument may accept one for the id.
            if( !integerArgument( &id, pState, first ) || lua_type( pState, first + 1 ) != LUA_TNUMBER ||
                pObject->pPositionProvider == nullptr ||
                !pObject->pPositionProvider->getEntityTransform( &position, nullptr, EntityId( id ),
                                                                 CurrentTransformKey ) )
            {
                lua_pushnil( pState );
                return 1;
            }
            pushLuaInteger( pState, pObject->pPositionProvider->countEnemiesInRange( position,
                                                                                     toLuaFloat( pState, first + 1 ) ) );
            return 1;
        }

        int getTimeStandingStill( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            checkCount( pState, 1, "[Gameplay_Lua::getTimeStandingStill] Wrong number of arguments.\n" );
            int32_t id = 0;
            if( !integerArgument( &id, pState, firstArgument( pState, 1 ) ) || pObject->pEntityConfigProvider == nullptr )
            {
                lua_pushnil( pState );
                return 1;
            }
            const uint32_t ticks = pObject->pEntityConfigProvider->getTimeStandingStill( EntityId( id ) );
            // Ticks are turned into milliseconds at 33 per tick: 90 ticks report 2970.
            pushLuaUnsigned( pState, ticks * MillisecondsPerTick );
            return 1;
        }

        int getCRCFromString( lua_State* pState, void*, void* )
        {
            checkCount( pState, 1, "[Gameplay_Lua::getCRCFromString] Wrong number of arguments.\n" );
            const char* pText = eventName( pState, firstArgument( pState, 1 ) );
            if( pText == nullptr )
            {
                lua_pushnil( pState );
                return 1;
            }
            // The case-insensitive CRC, so "Foo" and "foo" give the same value here while naming
            // different event types in the send functions.
            pushLuaUnsigned( pState, computeStringCrc32IgnoreCase( pText ) );
            return 1;
        }

        int getItemSubcategoryFromItemId( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            checkCount( pState, 1, "[Gameplay_Lua::getItemSubcategoryFromItemId] Wrong number of arguments.\n" );
            int32_t id = 0;
            const ServerItemInfo* pItem = nullptr;
            if( integerArgument( &id, pState, firstArgument( pState, 1 ) ) && pObject->pItemRegistryAccessor != nullptr )
            {
                uint16_t index = InvalidItemIndex;
                // pItem starts null and stays so unless findItemById sets it, which is the nil
                // case below.
                pObject->pItemRegistryAccessor->findItemById( &index, &pItem, uint32_t( id ) );
            }
            if( pItem == nullptr )
            {
                lua_pushnil( pState );
                return 1;
            }
            pushLuaUnsigned( pState, pItem->subcategory );
            return 1;
        }

        int earnCredits( lua_State* pState, void*, void* pNative )
        {
            const GameplayLuaObject* pObject = objectOf( pNative );
            checkCount( pState, 2, "[Gameplay_Lua::earnCredits] Wrong number of arguments.\n" );
            const int first = firstArgument( pState, 2 );
            int32_t id = 0;
            int32_t credits = 0;
            // The credits must be a number type; fractions are truncated.
            if( !integerArgument( &id, pState, first ) || lua_type( pState, first + 1 ) != LUA_TNUMBER ||
                !toLuaTruncatedInteger( &credits, pState, first + 1 ) )
            {
                return 0;
            }
            EventHeader* pHeader = nullptr;
            // Only players (ids 0 to 3) earn credits.
            if( uint32_t( id ) >= MaxPlayerCount || pObject->pEventSystem == nullptr ||
                !pObject->pEventSystem->postEvent< EarnCreditsEventData >( &pHeader, nullptr ) )
            {
                return 0;
            }
            EarnCreditsEventData* pData = static_cast< EarnCreditsEventData* >( pHeader->pData );
            pData->entityId = EntityId( id );
            pData->credits = uint32_t( credits );
            return 0;
        }

        // The table gives each function's name, its handler and a flag; the order matches the
        // functions above.
        const LuaMethod s_gameplayMethods[] = {
            { "sendItemUseFeedbackEvent", &sendItemUseFeedbackEvent, true },
            { "sendGameplayEvent", &sendGameplayEvent, true },
            { "sendGameplayVoxelEvent", &sendGameplayVoxelEvent, true },
            { "sendHitEffectEvent", &sendHitEffectEvent, false },
            { "findItemId", &findItemId, false },
            { "getPlayerCount", &getPlayerCount, false },
            { "getPlayerClass", &getPlayerClass, false },
            { "getIslandLevel", &getIslandLevel, false },
            { "getEventLevel", &getEventLevel, false },
            { "getPIDEImpact", &getPIDEImpact, false },
            { "getEntityImpact", &getEntityImpact, false },
            { "getEquipmentSlotImpact", &getEquipmentSlotImpact, false },
            { "getMaxPlayerCount", &getMaxPlayerCount, false },
            { "getDamageSchoolModifier", &getDamageSchoolModifier, false },
            { "findNumberEnemiesInRange", &findNumberEnemiesInRange, false },
            { "getTimeStandingStill", &getTimeStandingStill, false },
            { "getCRCFromString", &getCRCFromString, false },
            { "getItemSubcategoryFromItemId", &getItemSubcategoryFromItemId, false },
            { "earnCredits", &earnCredits, true } };
        // Holds the table at 19 entries, the count the header's description states.
        static_assert( sizeof( s_gameplayMethods ) / sizeof( s_gameplayMethods[ 0 ] ) == 19u );

        GameplayLuaObject* findGameplayObject( lua_State* pState )
        {
            // Leaves "g_system" on the stack; each caller restores the stack top afterwards.
            lua_getglobal( pState, "g_system" );
            // Callers treat a null result as no Gameplay object and change nothing.
            return static_cast< GameplayLuaObject* >( toLuaClassObject( pState, -1, g_gameplayLuaClass ) );
        }
    }  // namespace

    // The class name, the method table and its count, the object size used for the userdata, and
    // the constructor and resolver above.
    const LuaClassDescription g_gameplayLuaClass = { "Gameplay",
                                                     nullptr,
                                                     0u,
                                                     s_gameplayMethods,
                                                     uint32_t( sizeof( s_gameplayMethods ) / sizeof( s_gameplayMethods[ 0 ] ) ),
                                                     sizeof( GameplayLuaObject ),
                                                     &constructGameplay,
                                                     &resolveGameplay };

    void gameplay_lua_register_class( lua_State* pState )
    {
        LuaClass< g_gameplayLuaClass >::registerClass( pState, nullptr );
    }

    void gameplay_lua_setup_environment( lua_State* pState, const GameplayLuaEnvironment& environment )
    {
        // Saved so that the globals, the class and the call's leftovers are all popped at the end.
        const int top = lua_gettop( pState );
        // Must come before the constructor call below, because constructGameplay reads the service
        // pointers from this binding state.
        setLuaGameplayEnvironment( pState, environment );
        const auto setPointer = [ pState ]( const char* pName, const void* pValue ) {
            // Light userdata takes a non-const pointer, hence the cast; each service is published
            // as a raw address.
            lua_pushlightuserdata( pState, const_cast< void* >( pValue ) );
            lua_setglobal( pState, pName );
        };
        setPointer( "g_impactFinder", environment.pImpactFinder );
        setPointer( "g_eventSystem", environment.pEventSystem );
        setPointer( "g_positionProvider", environment.pPositionProvider );
        setPointer( "g_entityConfigProvider", environment.pEntityConfigProvider );
        setPointer( "g_ItemRegistryAccessor", environment.pItemRegistryAccessor );
        setPointer( "g_damageSchoolMap", environment.pDamageSchoolMap );
        setPointer( "g_inventoryAccessor", environment.pInventoryAccessor );
        gameplay_lua_register_class( pState );
        // Calls the registered class with pGameplayEvents as its one argument and keeps the one
        // result, the new object.
        lua_getglobal( pState, "Gameplay" );
        lua_pushlightuserdata( pState, const_cast< void* >( environment.pGameplayEvents ) );
        lua_call( pState, 1, 1 );
        // The name that findGameplayObject later looks up.
        lua_setglobal( pState, "g_system" );
        lua_settop( pState, top );
    }

    namespace GameplayLua
    {
        // The stack is left as it was (values that callers keep on it stay).
        void setIslandLevel( lua_State* pState, float level )
        {
            const int top = lua_gettop( pState );
            if( GameplayLuaObject* pObject = findGameplayObject( pState ); pObject != nullptr )
            {
                // Floored, so 2.7 becomes 2 and -0.5 becomes -1.
                pObject->islandLevel = std::floor( level );
            }
            lua_settop( pState, top );
        }

        void setEventLevel( lua_State* pState, float level )
        {
            const int top = lua_gettop( pState );
            if( GameplayLuaObject* pObject = findGameplayObject( pState ); pObject != nullptr )
            {
                pObject->eventLevel = std::floor( level );
            }
            lua_settop( pState, top );
        }

        void setPlayerCount( lua_State* pState, int32_t count )
        {
            const int top = lua_gettop( pState );
            if( GameplayLuaObject* pObject = findGameplayObject( pState ); pObject != nullptr )
            {
                // Stored as given, without flooring.
                pObject->playerCount = count;
            }
            lua_settop( pState, top );
        }
    }  // namespace GameplayLua
}  // namespace quor
