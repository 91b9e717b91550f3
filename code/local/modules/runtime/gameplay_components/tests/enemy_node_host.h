/*
 * Sets up the enemy fixture with a host context ready for node calls. The constructor builds the
 * fixture, then the function table from the fixture's allocator, hooks RecordingDayTime into the
 * services and points the host at the enemy, its data, the update context and the services. call
 * dispatches by enum index, flags exposes the socket flags for direct setting, and the destructor
 * frees the table with the same allocator.
 */
#pragma once

// The fixture's enemy with the island's enemy function table and a host context, for calling node functions one by
// one, with a time of day that records what the functions ask of it.

#include "enemy_test_fixture.h"

#include "dataschema/sources/global/reflection_declaration.h"

#include <vector>

namespace quor
{
    namespace enemytest
    {
        // Value-initializes a record and sets its crc to the reflected type's signature crc, so
        // records built in tests carry their type's crc.
        template< typename T >
        T makeEnemyRecord()
        {
            T record{};
            record.crc = getReflectionType< T >()->signatureCrc;
            return record;
        }

        // Answers isNight from the night field, and records every value passed to setDayTime and
        // startTransition in call order, so a test can check both what was asked and how often.
        class RecordingDayTime final : public EnemyDayTime
        {
          public:
            bool isNight() const override { return night; }
            void setDayTime( float value ) override { jumps.push_back( value ); }
            void startTransition( float target ) override { transitions.push_back( target ); }

            bool night = false;
            std::vector< float > jumps;
            std::vector< float > transitions;
        };

        struct EnemyNodeHost : EnemyFixture
        {
            BTFunctionTable table{};
            EnemyBTHostContext host{};
            RecordingDayTime dayTime;

            EnemyNodeHost()
            {
                EXPECT_EQ( create(), 0 );
                EXPECT_TRUE( createEnemyBTFunctionTable( &table, &allocator ) );
                services.pDayTime = &dayTime;
                host.base.crc = EnemyBTHostContextCrc;
                host.pFunctions = &table;
                host.pEnemy = pEnemy;
                host.pData = &data();
                host.pUpdate = &context;
                host.pServices = &services;
                // The step length and the tick are taken from TickLength and the update context
                // once, at construction.
                host.timeStep = TickLength;
                host.tick = context.tick;
            }
            ~EnemyNodeHost() { destroyBTFunctionTable( &table, &allocator ); }

            BTNodeState call( EnemyBtFunctions function, const BTNodeParamBase* pRecord = nullptr )
            {
                return table.pEntries[ uint32_t( function ) ].function( &host.base,
                                                                        const_cast< BTNodeParamBase* >( pRecord ) );
            }
            uint16_t& flags() { return pEnemy->socketFlags; }
        };
    }  // namespace enemytest
}  // namespace quor
