/*
 * Looks a name up in a factory's own store, then in the factories added to it; the first hit wins,
 * so a stored item hides one of the same name further down. Added factories are kept as plain
 * pointers, so each must be removed before it is deleted.
 */
#include "MimeSourceFactory.h"

#include "MimeSource.h"

MimeSourceFactory::MimeSourceFactory() = default;

// Defined here because destroying the store's unique_ptrs needs the complete MimeSource.
MimeSourceFactory::~MimeSourceFactory() = default;

MimeSourceFactory* MimeSourceFactory::defaultFactory() {
    static MimeSourceFactory instance;
    return &instance;
}

void MimeSourceFactory::addFactory(MimeSourceFactory* factory) {
    // Adding a factory to itself would make data() ask itself without end.
    if (factory && factory != this && !factories.contains(factory))
        factories.append(factory);
}

void MimeSourceFactory::removeFactory(MimeSourceFactory* factory) {
    factories.removeAll(factory);
}

const MimeSource* MimeSourceFactory::data(const QString& name) const {
    if (const auto it = stored.find(name); it != stored.end())
        return it->second.get();
    for (const MimeSourceFactory* factory : factories) {
        // The call is virtual, so an added factory may produce the item on demand.
        if (const MimeSource* source = factory->data(name))
            return source;
    }
    return nullptr;
}

void MimeSourceFactory::setImage(const QString& name, const QImage& image) {
    // Replacing an item destroys the earlier one, and pointers data() gave out for it dangle.
    stored[name] = std::make_unique<MimeSource>(image);
}

QPixmap MimeSourceFactory::pixmapFromMimeSource(const QString& name) {
    if (const MimeSource* source = defaultFactory()->data(name)) {
        if (!source->image().isNull())
            return QPixmap::fromImage(source->image());
    }
    QPixmap fromFile(name);
    if (!fromFile.isNull())
        return fromFile;
    if (!name.isEmpty())
        qWarning("QPixmap::fromMimeSource: Cannot find pixmap \"%s\" in the mime source factory",
                 qUtf8Printable(name));
    return QPixmap();
}
