// Registers the compiled-in image collection with the default factory when the program loads and
// takes it out again at exit. This file is built as an object library linked straight into the
// executable: in a static library nothing would refer to it and the linker would drop it.
#include "MimeSourceFactory_orvix.h"

namespace {

MimeSourceFactory_orvix* imagefactory = nullptr;

class ImageFactoryRegistration {
public:
    ImageFactoryRegistration() {
        if (!imagefactory) {
            imagefactory = new MimeSourceFactory_orvix;
            MimeSourceFactory::defaultFactory()->addFactory(imagefactory);
        }
    }

    ~ImageFactoryRegistration() {
        if (imagefactory) {
            MimeSourceFactory::defaultFactory()->removeFactory(imagefactory);
            delete imagefactory;
            imagefactory = nullptr;
        }
    }

    ImageFactoryRegistration(const ImageFactoryRegistration&) = delete;
    ImageFactoryRegistration& operator=(const ImageFactoryRegistration&) = delete;
};

// Constructed after the default factory (its constructor creates it), so destroyed before it.
const ImageFactoryRegistration registration;

} // namespace
