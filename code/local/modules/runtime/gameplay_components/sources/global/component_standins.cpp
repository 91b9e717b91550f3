/*
 * Defines one empty update for each entry of QUOR_STAND_IN_COMPONENT_UPDATES, with the tick's
 * update signature, so the update table can name it like any other update.
 */
#include "gameplay_components/sources/global/component_standins.h"

namespace quor::standin
{
#define QUOR_DEFINE_STAND_IN_UPDATE( Type, name )                                                                      \
    void name( const ComponentUpdateRange&, const ComponentUpdateContext& ) {}
    QUOR_STAND_IN_COMPONENT_UPDATES( QUOR_DEFINE_STAND_IN_UPDATE )
#undef QUOR_DEFINE_STAND_IN_UPDATE
}  // namespace quor::standin
