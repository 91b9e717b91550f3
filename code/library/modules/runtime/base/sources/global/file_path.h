#pragma once

#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"

#include <cstdint>

namespace quor
{
    // Which text FilePath::text holds; every setter makes it stale.
    enum FilePathComposedState : uint32_t
    {
        FilePathComposedState_Stale = 0,
        FilePathComposedState_FullPath = 1,
        FilePathComposedState_DirectoryPath = 2,
        FilePathComposedState_FileName = 3,
        FilePathComposedState_LastDirectoryComponent = 4,
    };

    // A path split into prefix (drive "C:" or network "//server"), directory (normalised, '/' separated, ending
    // with '/' when not empty), file name and extension (with its '.'), each in a fixed field; texts are composed
    // on demand into text. '\' is accepted on input and stored as '/'. Over-long parts are cut. Never allocates;
    // the getters write into the value, so even reading needs the value to itself.
    struct FilePath
    {
        static constexpr uint64_t TextCapacity = 260u;       // 259 characters
        static constexpr uint64_t PrefixCapacity = 64u;      // 63 characters
        static constexpr uint64_t DirectoryCapacity = 255u;  // 254 characters
        static constexpr uint64_t FileNameCapacity = 255u;   // 254 characters
        static constexpr uint64_t ExtensionCapacity = 256u;  // the '.' and 254 characters

        char text[ TextCapacity ];
        FilePathComposedState composedState;
        char prefix[ PrefixCapacity ];
        char directory[ DirectoryCapacity ];
        char fileName[ FileNameCapacity ];
        char extension[ ExtensionCapacity ];

        FilePath();
        explicit FilePath( const char* pText, bool isDirectory = false );

        void clear();
        // A null text leaves the path empty. With isDirectory the whole text (after the prefix) is the directory.
        void parse( const char* pText, bool isDirectory );
        // base (a directory) + relative; "../" climbs out of the base. An absolute relative path stands alone.
        void combine( const char* pBase, const char* pRelative, bool relativeIsDirectory );
        // target relative to the directory base; empty unless both are absolute.
        void makeRelative( const char* pBase, const char* pTarget );

        const char* buildFullPath();
        const char* getFullPath();
        const char* getDirectoryPath();
        const char* getFileName();
        // The directory's last component with its '/'.
        const char* getLastDirectoryComponent();
        // The same as the last three, composed again even when the text already holds them.
        const char* buildDirectoryPath();
        const char* buildFileName();
        const char* buildLastDirectoryComponent();

        const char* getPrefixPart() const { return prefix; }
        const char* getDirectoryPart() const { return directory; }
        const char* getFileNamePart() const { return fileName; }
        const char* getExtensionPart() const { return extension; }

        void appendDirectory( const char* pText );
        void setDirectory( const char* pText );
        // Name with extension: the last '.' starts the extension.
        void setFileName( const char* pText );
        void setBaseName( const char* pText );
        // One leading '.' of the text is skipped; the stored extension starts with '.'.
        void setExtension( const char* pText );
        void setPrefix( const char* pText );
        // 'A'-'Z' to 'a'-'z' in the file name and extension; lowerCasePath also in the prefix and the directory.
        void lowerCaseFileName();
        void lowerCasePath();

        bool isAbsolute() const;
        bool isEmpty();
        // The directory's components (without '/'); false when the list filled up first.
        bool splitDirectoryComponents( StringRangeArray* pComponents ) const;

    private:
        void setFileNameAndExtension( const char* pText );
        void invalidate();
    };

    // The full path; composes it first when the text holds something else, which changes the path object.
    void formatFilePath( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( FilePath, formatFilePath );

    // The runs of characters between '/' as ranges; false when the list is full (and cannot grow) before the text
    // ends, the ranges added so far staying in it.
    bool splitPathComponents( StringRangeArray* pComponents, const char* pText );

    // One path text of up to 255 characters whose trailing components can be removed.
    struct PathRecord
    {
        static constexpr uint64_t TextCapacity = 256u;

        char text[ TextCapacity ];
        uint32_t removedComponentCount;

        void set( const char* pText );
        bool isEqual( const char* pText ) const;
        // Each step strips a trailing '/' and the characters back to the previous '/'.
        void removeTrailingComponents( uint32_t count );
    };
}
