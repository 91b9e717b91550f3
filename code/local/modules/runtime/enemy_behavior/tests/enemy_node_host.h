/*
 * Builds the enemy behaviour function table and a host context that points at the fixture's enemy,
 * data, update context and services, so a test can call any node function by its enum value and
 * then inspect state. The constructor must finish first, because create() and
 * createEnemyBTFunctionTable fill what the host points at. The destructor frees the table.
 */
#pragma once

// The fixture's enemy with the island's enemy function table, a host context and a time of day, for calling node
// functions one by one.

#include "enemy_test_fixture.h"

#include "component_core/sources/global/day_time_state.h"

#include "dataschema/sources/global/reflection_declaration.h"


namespace quor
{
    namespace enemytest
    {
        template< typename T >
        T makeEnemyRecord()
        {
            // Value-initialises every field, then stamps the record type's reflection signature,
            // which the node functions check before they read anything.
            T record{};
            record.crc = getReflectionType< T >()->signatureCrc;
            return record;
        }

        struct EnemyNodeHost : EnemyFixture
        {
            BTFunctionTable table{};
            EnemyBTHostContext host{};
            DayTimeState dayTime;

            EnemyNodeHost()
            {
                EXPECT_EQ( create(), 0 );
                EXPECT_TRUE( createEnemyBTFunctionTable( &table, &allocator ) );
                services.pDayTime = &dayTime;
                // This signature marks the context as an enemy host; node functions refuse a
                // context that carries any other value.
                host.base.crc = EnemyBTHostContextCrc;
                host.pFunctions = &table;
                host.pEnemy = pEnemy;
                host.pData = &data();
                host.pUpdate = &context;
                host.pServices = &services;
                host.timeStep = TickLength;
                // Copied once here; the tick() calls that tests make later do not update this
                // field.
                host.tick = context.tick;
            }
            ~EnemyNodeHost() { destroyBTFunctionTable( &table, &allocator ); }

            BTNodeState call( EnemyBtFunctions function, const BTNodeParamBase* pRecord = nullptr )
            {
                // Indexes the table by the enum's value. The const_cast only fits the entry
                // signature; a null record suits nodes that take none.
                return table.pEntries[ uint32_t( function ) ].function( &host.base,
                                                                        const_cast< BTNodeParamBase* >( pRecord ) );
            }
            uint16_t& flags() { return pEnemy->socketFlags; }
        };
    }  // namespace enemytest
}  // namespace quor
