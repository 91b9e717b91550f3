#pragma once

#include "base/sources/global/list.h"
#include "base/sources/global/native_thread.h"
#include "file/sources/global/file_command.h"
#include "file/sources/global/file_wake.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    struct DirectoryWatch;
    struct EventNotifier;

    // One pending change of a directory watch as readWatchEvents hands it out.
    struct FileWatchEvent
    {
        char name[ 260 ];  // relative to the watched folder
        uint8_t kind;      // DirectoryWatchEventKind
    };
    static_assert( sizeof( FileWatchEvent::name ) == 260u );

    struct FileWatchEventArray
    {
        FileWatchEvent* pEvents;
        uint64_t count;
        uint64_t capacity;
    };

    // What the router hands commands to. Commands arrive with paths already relative to the mount; the device
    // answers each one through its finished list.
    class FileDevice
    {
      public:
        virtual void destroy( bool freeObject ) = 0;
        virtual void freeMountData( MemoryAllocator* pAllocator, void* pMountData ) = 0;
        virtual void submitCommand( FileDeviceCommand* pCommand ) = 0;
        virtual FileDeviceCommand* takeFinishedCommand() = 0;
        virtual ErrorId cancelCommand( FileDeviceCommand* pCommand ) = 0;
        virtual ErrorId readWatchEvents( FileWatchEventArray* pEvents, uint64_t deviceFile ) = 0;
        virtual const char* getName() const = 0;
        virtual void printMountData( WriteStream* pStream, const void* pMountData ) = 0;

      protected:
        ~FileDevice() = default;
    };

    constexpr uint64_t FileDeviceMountTextCapacity = 255u;  // 254 characters

    struct NativeFileDeviceMountData
    {
        char path[ FileDeviceMountTextCapacity ];  // the mounted folder, absolute
    };
    static_assert( sizeof( NativeFileDeviceMountData ) == 255u );

    struct MemoryFileDeviceMountData
    {
        char fileName[ FileDeviceMountTextCapacity ];
        const void* pBlock;
        uint64_t size;
    };

    // Serves mounted native folders on a worker thread of its own ("NativeFileDevice"). Consecutive reads of one
    // open file are gathered and carried out in ascending position.
    class NativeFileDevice final : public FileDevice
    {
      public:
        static constexpr uint64_t BatchCapacity = 1024u;

        NativeFileDevice();
        NativeFileDevice( const NativeFileDevice& ) = delete;
        NativeFileDevice& operator=( const NativeFileDevice& ) = delete;

        // Mutex, event, batch array and thread; ErrorId_OutOfMemory with everything undone on failure.
        ErrorId start( MemoryAllocator* pAllocator, DirectoryWatch* pWatch, EventNotifier* pNotifier );
        // Joins the worker; commands still submitted are not carried out.
        void stop();
        // The notifier's wake request: when set, the notifier is signalled only while its thread sleeps.
        void setNotifierWake( file::WakeFlag* pWake ) { m_pNotifierWake = pWake; }

        void destroy( bool freeObject ) override;
        void freeMountData( MemoryAllocator* pAllocator, void* pMountData ) override;
        void submitCommand( FileDeviceCommand* pCommand ) override;
        FileDeviceCommand* takeFinishedCommand() override;
        ErrorId cancelCommand( FileDeviceCommand* pCommand ) override;
        ErrorId readWatchEvents( FileWatchEventArray* pEvents, uint64_t deviceFile ) override;
        const char* getName() const override { return "Native"; }
        void printMountData( WriteStream* pStream, const void* pMountData ) override;

      private:
        static uint32_t threadMain( NativeThread* pThread );
        uint32_t fillBatch();
        void processCommand( FileDeviceCommand* pCommand );
        void finishCommand( FileDeviceCommand* pCommand, ErrorId error );

        MemoryAllocator* m_pAllocator;
        NativeThread m_thread;
        Mutex m_mutex;  // "NativeFileDevice": the two lists
        EventNotifier* m_pNotifier;
        Event m_event;  // "NativeFileDevice": signalled only while the worker sleeps
        file::WakeFlag m_wake;
        file::WakeFlag* m_pNotifierWake;
        List m_submitted;
        List m_finished;
        // The lists' lengths, changed under the mutex; each side looks at them before it takes the mutex.
        std::atomic< uint32_t > m_submittedCount{ 0u };
        std::atomic< uint32_t > m_finishedCount{ 0u };
        [[maybe_unused]] FileDeviceCommand* m_pRunning;  // the command being carried out, outside both lists
        DirectoryWatch* m_pWatch;
        FileDeviceCommand** m_ppBatch;
        uint64_t m_batchCount;
        uint64_t m_batchCapacity;
    };

    // Makes a block of memory visible as one read-only file. It has no thread: every command is carried out when
    // it is submitted, on the "FileSystem" thread.
    class MemoryFileDevice final : public FileDevice
    {
      public:
        // The device file of the memory file.
        static constexpr uint64_t DeviceFile = 43u;

        MemoryFileDevice() : m_pNotifier( nullptr ), m_finished{} {}

        void setNotifier( EventNotifier* pNotifier ) { m_pNotifier = pNotifier; }
        EventNotifier* takeNotifier();

        void destroy( bool freeObject ) override;
        void freeMountData( MemoryAllocator* pAllocator, void* pMountData ) override;
        void submitCommand( FileDeviceCommand* pCommand ) override;
        FileDeviceCommand* takeFinishedCommand() override;
        ErrorId cancelCommand( FileDeviceCommand* pCommand ) override;
        ErrorId readWatchEvents( FileWatchEventArray* pEvents, uint64_t deviceFile ) override;
        const char* getName() const override { return "Memory"; }
        void printMountData( WriteStream* pStream, const void* pMountData ) override;

      private:
        EventNotifier* m_pNotifier;
        List m_finished;
    };
}
