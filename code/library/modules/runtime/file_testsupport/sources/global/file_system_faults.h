#pragma once

#include <cstdint>

namespace quor::test
{
    // A test double of the file system below one folder, through the file layer's change check: a full file system
    // (writes beyond a budget of bytes answer ENOSPC, and so does a new folder once the budget is used up) or a
    // read-only one (every change answers EROFS). Paths outside the folder are left alone. One at a time, for the
    // whole process; the programs of the test build take it as the switch -testFileSystemFault.
    enum class FileSystemFault
    {
        None,
        Full,
        ReadOnly,
    };
    void simulateFileSystemFault( FileSystemFault fault, const char* pFolder, uint64_t byteBudget = 0u );
    void stopFileSystemFault();
    // "full:<bytes>:<folder>" or "readonly:<folder>"; false (nothing simulated) for any other text.
    bool simulateFileSystemFault( const char* pFaultText );

    // Ends the simulation when it goes out of scope.
    struct ScopedFileSystemFault
    {
        ScopedFileSystemFault( FileSystemFault fault, const char* pFolder, uint64_t byteBudget = 0u )
        {
            simulateFileSystemFault( fault, pFolder, byteBudget );
        }
        ~ScopedFileSystemFault() { stopFileSystemFault(); }
        ScopedFileSystemFault( const ScopedFileSystemFault& ) = delete;
        ScopedFileSystemFault& operator=( const ScopedFileSystemFault& ) = delete;
    };
}
