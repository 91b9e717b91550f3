#pragma once

#include "eventsystem/sources/global/event_system.h"

namespace quor
{
    class EntitySpawner;

    // The island's entity event handler: spawn and destroy events posted by gameplay code become requests to the
    // island's entity spawner. The island gives it the spawner before binding it to the event system; events that
    // arrive without one are dropped.
    class EntityEventHandler : public EventHandler
    {
      public:
        EntityEventHandler() : EventHandler( "EntityEventHandler" ) {}

        void setSpawner( EntitySpawner* pEntitySpawner ) { pSpawner = pEntitySpawner; }
        EntitySpawner* getSpawner() const { return pSpawner; }

        void handle( const EventHeader* pEvent ) override;
        // DestroyEventData, then SpawnEventData.
        void appendHandledEventTypes( EventTypeList* pList ) const override;

      private:
        EntitySpawner* pSpawner = nullptr;
    };
}  // namespace quor
