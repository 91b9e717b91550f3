#pragma once

#include <cstdint>

namespace quor
{
    struct GameFramework;

    // The file system's steps of the framework: creation with its fixed mounts, the game-build mounts and the
    // package mount. Initialize calls answer done; shutdown calls release only what exists.
    namespace framework
    {
        void createFileSystem( GameFramework* pContext );
        void destroyFileSystem( GameFramework* pContext );
        bool mountApp( GameFramework* pContext );
        void unmountApp( GameFramework* pContext );
        bool mountGamebuild( GameFramework* pContext );
        void unmountGamebuild( GameFramework* pContext );
        bool mountPackage( GameFramework* pContext, bool firstCall );
        void unmountPackage( GameFramework* pContext );
        void traceMountTree( GameFramework* pContext );
    }
}
