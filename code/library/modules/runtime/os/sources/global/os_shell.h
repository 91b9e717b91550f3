#pragma once

#include "base/sources/global/error.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Clipboard formats by index: 0 "TEXT", 1 "application/editorcore_serialization".
    enum ClipboardFormat : uint32_t
    {
        ClipboardFormat_Text = 0,
        ClipboardFormat_EditorSerialization = 1,
    };

    // This platform layer has no clipboard and no shell associations: these answer ErrorId_NotSupported (the
    // buffer of getClipboardText is left empty).
    ErrorId setClipboardText( const char* pText, uint32_t formatIndex );
    ErrorId getClipboardText( char* pBuffer, size_t capacity );
    ErrorId openWithShell( const char* pPath );

    namespace debug
    {
        // Opens a file or web address with the handler the system associates with it (openWithShell above);
        // false when that fails or the text is longer than 2,048 characters.
        bool openWithShell( const char* pTarget );
    }  // namespace debug
}  // namespace quor
