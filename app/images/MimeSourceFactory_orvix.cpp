#include "MimeSourceFactory_orvix.h"

#include "ImageTable.h"

MimeSourceFactory_orvix::~MimeSourceFactory_orvix() = default;

const MimeSource* MimeSourceFactory_orvix::data(const QString& name) const {
    if (const MimeSource* cached = MimeSourceFactory::data(name))
        return cached;
    if (name.isNull())
        return nullptr;
    const QImage image = lookupImage(name);
    if (!image.isNull()) {
        // Caching is not a visible change of the factory, hence the const_cast.
        const_cast<MimeSourceFactory_orvix*>(this)->setImage(name, image);
    }
    return MimeSourceFactory::data(name);
}
