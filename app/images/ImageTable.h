#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

// One image of the collection compiled into the program.
struct ImageEntry {
    int32_t width;
    int32_t height;
    int32_t depth;
    const unsigned char* bytes; // pixel rows in the qCompress format
    uint32_t bytecount;
    int32_t colorcount;
    const uint32_t* palette; // ARGB colour table, or null
    bool hasalpha;
    const char* name; // UTF-8
};

// Generated at build time from the committed pictures; ends with an entry whose bytes are null.
extern const ImageEntry imagetable[];

// The image called exactly `name` (case-sensitive), decompressed anew; a null image when the
// collection has no such name or its data does not decode.
QImage lookupImage(const QString& name);

// How many times lookupImage() has walked the table and decompressed an image, so that tests can
// tell whether an answer came from a cache.
int imageTableWalks();
int imageDecompressions();
