#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// Accepts connections from a listening socket on the platform's calls as they come, up to a
// batch in each turn of the event loop, and hands each to its owner. When descriptors run out it
// stops and says so (exhausted); when and how to try again is the owner's to decide. Accepting is
// ours rather than the listener's own, so that running out of descriptors pauses it instead of
// spinning on a failing accept.
class Acceptor : public QObject {
    Q_OBJECT

public:
    enum class Outcome { MoreMayWait, NoneWaiting, Exhausted };

    // Watches `listener` from now on; `accepted` takes each new connection, in non-blocking mode.
    Acceptor(qintptr listener, int batch, std::function<void(qintptr)> accepted,
             QObject* parent = nullptr);
    ~Acceptor() override;

    // Accepts up to a batch of the connections waiting now.
    Outcome acceptWaiting();
    // Off: connections wait in the listener's queue; on: they are accepted as they come.
    void setEnabled(bool on);
    bool isEnabled() const;

signals:
    // Descriptors (or memory) ran out: accepting is off until setEnabled(true).
    void exhausted();
    // A batch was accepted, or all that waited: the owner may look at what they took.
    void turnDone();

private:
    const qintptr listener;
    const int batch;
    const std::function<void(qintptr)> accepted;
    std::unique_ptr<QSocketNotifier> notifier;
};
