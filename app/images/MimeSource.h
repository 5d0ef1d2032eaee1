#pragma once

#include <QImage>

#include <utility>

// One named item served by a MimeSourceFactory; the only kind of item needed here is an image.
class MimeSource {
public:
    explicit MimeSource(QImage image) : picture(std::move(image)) {}

    const QImage& image() const { return picture; }

private:
    QImage picture;
};
