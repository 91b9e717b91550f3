#pragma once

namespace quor
{
    struct GameFramework;

    // The content services' steps of the framework: the content system, the resource system, the generic resource
    // types and the core resource package. Shutdown calls release only what exists.
    namespace framework
    {
        bool createContentSystem( GameFramework* pContext );
        void destroyContentSystem( GameFramework* pContext );
        bool createResourceSystem( GameFramework* pContext );
        void destroyResourceSystem( GameFramework* pContext );
        bool registerGenericResourceTypes( GameFramework* pContext, bool firstCall );
        bool unregisterGenericResourceTypes( GameFramework* pContext );
        bool loadCoreResourcePackage( GameFramework* pContext, bool firstCall );
        void removeCoreResourcePackage( GameFramework* pContext );
        // Once per frame while a resource system exists.
        void updateResourceSystem( GameFramework* pContext );
    }
}
