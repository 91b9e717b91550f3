#pragma once

#include <cstdint>

namespace quor
{
    struct GameFramework;

    // The file system's steps of the framework: creation with its fixed mounts, the game-build mounts and the
    // package mount. Initialize calls answer done; shutdown calls release only what exists.
    namespace framework
    {
        // Worker threads per pool for a number of processors and the framework's limit (-1: none).
        uint32_t getTaskWorkerCount( uint32_t processorCount, int32_t limit );
        void createTaskSystem( GameFramework* pContext );
        void destroyTaskSystem( GameFramework* pContext );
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
