#pragma once

#include "MimeSourceFactory.h"

// Serves the images compiled into the program: each is decompressed on its first request and
// kept in this factory's store from then on.
class MimeSourceFactory_orvix : public MimeSourceFactory {
public:
    ~MimeSourceFactory_orvix() override;

    const MimeSource* data(const QString& name) const override;
};
