#pragma once

#include <QPlainTextEdit>
#include <QStringList>

// The window's connection log: a read-only view that keeps the most recent lines only, so that a
// server left running for days keeps its memory and its responsiveness. Lines are rich text;
// those added in one pass of the event loop are inserted and laid out together, so that a burst
// of connections costs one layout rather than one per line.
class ConnectionLog : public QPlainTextEdit {
public:
    static constexpr int maxLines = 10000;

    explicit ConnectionLog(QWidget* parent);

    // Shows `html` as a new line at the end, on the next pass of the event loop.
    void appendLine(const QString& html);

private:
    void flush();

    QStringList pending;
    bool flushQueued = false;
};
