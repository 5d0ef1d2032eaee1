/*
 * Gathers lines in `pending` and inserts them into the document in one queued flush().
 * `flushQueued` keeps a burst of appendLine() calls to a single queued call, and flush() clears it
 * first so that later lines queue the next.
 */
#include "ConnectionLog.h"

#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include <utility>

ConnectionLog::ConnectionLog(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setMaximumBlockCount(maxLines);
}

void ConnectionLog::appendLine(const QString& html) {
    pending << html;
    if (pending.size() > maxLines) // would be dropped on arrival
        pending.removeFirst();
    if (!std::exchange(flushQueued, true))
        QMetaObject::invokeMethod(this, &ConnectionLog::flush, Qt::QueuedConnection);
}

void ConnectionLog::flush() {
    flushQueued = false;
    QScrollBar* bar = verticalScrollBar();
    // Read before inserting, which moves the maximum: a reader who has scrolled up is left there.
    const bool followingTheEnd = bar->value() == bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // One edit: one layout, and the oldest lines dropped once.
    cursor.beginEditBlock();
    for (const QString& line : std::exchange(pending, {})) {
        // An empty document already has a block for the first line.
        if (!document()->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        cursor.insertHtml(line);
    }
    cursor.endEditBlock();
    if (followingTheEnd)
        bar->setValue(bar->maximum());
}
