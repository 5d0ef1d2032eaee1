#pragma once

#include <QList>
#include <QPixmap>
#include <QString>

#include <map>
#include <memory>

class MimeSource;

// Finds named items (images) for the program. The default factory answers from its own store,
// then asks every factory added to it, in the order they were added.
class MimeSourceFactory {
public:
    MimeSourceFactory();
    virtual ~MimeSourceFactory();

    MimeSourceFactory(const MimeSourceFactory&) = delete;
    MimeSourceFactory& operator=(const MimeSourceFactory&) = delete;

    // Lives until static clean-up; factories added to it are not owned by it.
    static MimeSourceFactory* defaultFactory();

    void addFactory(MimeSourceFactory* factory);
    void removeFactory(MimeSourceFactory* factory);

    // The item stored under `name`, or one found by an added factory; null if none has it.
    // The pointer stays owned by the factory that holds the item.
    virtual const MimeSource* data(const QString& name) const;

    // Keeps `image` as the item `name`, replacing an earlier one of that name.
    void setImage(const QString& name, const QImage& image);

    // The image named `name` from the default factory as a pixmap; else the file of that name;
    // else a warning (for a non-empty name) and a null pixmap.
    static QPixmap pixmapFromMimeSource(const QString& name);

private:
    std::map<QString, std::unique_ptr<MimeSource>> stored;
    QList<MimeSourceFactory*> factories;
};
