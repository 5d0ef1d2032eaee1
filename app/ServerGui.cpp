/*
 * Builds the operator's window over a server core and keeps the two in step. The constructor lays
 * out the widgets, copies the core's rate and pause into them and only then connects the signals,
 * so setting up changes nothing in the core. Afterwards a change goes from a control to the core
 * and from the core back to the control, while the server's signals add log lines or refresh the
 * status line. showStatus() rebuilds that line whole from the present state, so whatever alters
 * something it shows has to end in a call to it.
 */
#include "ServerGui.h"

#include "ConnectionLog.h"
#include "ControlServer.h"
#include "FaultLogSummary.h"
#include "HostPort.h"
#include "LineBuilder.h"
#include "MimeSourceFactory.h"
#include "ProgramVersion.h"
#include "RateBox.h"
#include "ServerCore.h"
#include "SimpleServer.h"
#include "StateColours.h"
#include "VirtualClock.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The compiled-in picture, with the small sizes drawn for title bars and task bars.
QIcon programIcon() {
    QIcon icon(MimeSourceFactory::pixmapFromMimeSource(QStringLiteral("orvix_w_txt.png")));
    // A picture that failed to load leaves the icon null, and it is then returned without the
    // small sizes. Otherwise QIcon picks the best match among the files added.
    if (!icon.isNull())
        for (const QFileInfo& size : QDir(QStringLiteral(":/window-icon")).entryInfoList())
            icon.addFile(size.filePath());
    return icon;
}

} // namespace

ServerGui::ServerGui(ServerCore& core)
    : QWidget(nullptr), core(core), simpleServer(&core.server()) {
    setWindowTitle(QStringLiteral("ORVIX Test Server"));
    setWindowIcon(programIcon());
    setMinimumWidth(250);

    auto* box = new QVBoxLayout(this);
    box->addWidget(makeHeader());
    logview = new ConnectionLog(this);
    logview->setObjectName(QStringLiteral("logview"));
    // The summary writes through this function, which uses logview when called, so the log has to
    // be created first.
    faultlog =
        new FaultLogSummary([this](const QString& line) { logview->appendLine(line); }, this);
    box->addWidget(logview);
    box->addWidget(makeRateRow());
    makeButtons(*box);
    // At the foot of the window, as status lines are: the controls above keep their places.
    statusline = new QLabel(this);
    statusline->setObjectName(QStringLiteral("statusline"));
    statusline->setTextFormat(Qt::PlainText);
    // Whole at any width the window can take.
    statusline->setWordWrap(true);
    box->addWidget(statusline);
    // showStatus() reads pausebutton and writes to statusline, so both have to exist by now.
    showStatus();
    box->setContentsMargins(5, 5, 5, 5);

    // Set before wire(), so the core is not told its own state back. As toggled is not connected
    // yet, showPaused() is called by hand; it also works out the minimum height again, now with
    // the margins set above.
    pausebutton->setChecked(core.isPaused());
    showPaused(core.isPaused());
    wire();
}

QLabel* ServerGui::makeHeader() {
    auto* header = new QLabel(this);
    header->setObjectName(QStringLiteral("header"));
    header->setText(tr("ORVIX Ethernet Server - Test App <span "
                       "style=\"color:%1\">%2</span><br>Connect with ORVIX on port "
                       "%3.<br>Not for public release.<br>Written by: Kelbrin")
                        .arg(StateColours::version(header->palette().color(QPalette::Window)),
                             QStringLiteral("v%1").arg(ProgramVersion::major),
                             QString::number(simpleServer->serverPort())));
    header->setTextFormat(Qt::RichText);
    header->setAlignment(Qt::AlignHCenter);
    header->setMargin(5);
    return header;
}

QWidget* ServerGui::makeRateRow() {
    auto* raterow = new QWidget(this);
    raterow->setObjectName(QStringLiteral("raterow"));
    ratebox = new RateBox(raterow);
    ratebox->setObjectName(QStringLiteral("ratebox"));
    ratebox->setRange(Datarate::minMs, Datarate::maxMs);
    ratebox->setSingleStep(10);
    // The range has to come first: a new spin box goes from 0 to 99 and cuts a value to fit, so a
    // rate of 500 would become 99.
    ratebox->setValue(core.rate());

    auto* row = new QHBoxLayout(raterow);
    auto* ratelabel = new QLabel(QStringLiteral("Output data rate (ms)"), raterow);
    ratelabel->setObjectName(QStringLiteral("ratelabel"));
    // A capture without recorded times plays one line every interval, so the box stays enabled for
    // it. Even a disabled box takes setValue(), so a rate changed in the core still shows.
    if (const ReplaySettings* replay = simpleServer->streamSettings().replay.get();
        replay && replay->capture.hasOffsets()) {
        // A capture's lines keep their recorded times: the interval has nothing to pace.
        const QString why = tr("Replaying a capture: its lines keep their recorded times. "
                               "--speed sets how fast it plays.");
        ratebox->setEnabled(false);
        ratebox->setToolTip(why);
        ratelabel->setToolTip(why);
    }
    row->addWidget(ratelabel);
    row->addWidget(ratebox);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(5);
    return raterow;
}

void ServerGui::makeButtons(QBoxLayout& box) {
    pausebutton = new QPushButton(QStringLiteral("Pause"), this);
    pausebutton->setObjectName(QStringLiteral("pausebutton"));
    pausebutton->setCheckable(true);
    box.addWidget(pausebutton);

    quitbutton = new QPushButton(tr("Quit"), this);
    quitbutton->setObjectName(QStringLiteral("quitbutton"));
    box.addWidget(quitbutton);
}

void ServerGui::wire() {
    // The platform's quit keys, and Ctrl+Q where it has none (Windows).
    auto* quitKeys = new QAction(this);
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (!keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q)))
        keys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    quitKeys->setShortcuts(keys);
    // A shortcut works only once its action belongs to a widget, and this action has no menu or
    // button to carry it.
    addAction(quitKeys);

    connect(simpleServer, &SimpleServer::newConnect, this, &ServerGui::newConnect);
    connect(simpleServer, &SimpleServer::portClosed, this, &ServerGui::connectionClosed);
    // The operator's controls and the core's settings follow each other: a change made on the
    // control channel shows as if the operator had made it.
    connect(ratebox, &QSpinBox::valueChanged, &core, &ServerCore::setRate);
    connect(pausebutton, &QPushButton::toggled, &core, &ServerCore::setPaused);
    // These two close a circle with the two above. It ends by itself, since the widgets emit only
    // on a real change: a rate of 200 from the control channel sets the box to 200, the box calls
    // setRate(200), and a further setValue(200) would be silent.
    connect(&core, &ServerCore::rateChanged, ratebox, &QSpinBox::setValue);
    connect(&core, &ServerCore::pausedChanged, pausebutton, &QPushButton::setChecked);
    connect(&core, &ServerCore::quitRequested, quitbutton, &QPushButton::click);
    connect(&core, &ServerCore::controlOpened, this, &ServerGui::showStatus);
    connect(quitbutton, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    connect(quitKeys, &QAction::triggered, qApp, &QCoreApplication::quit);
    connect(simpleServer, &SimpleServer::faultFired, this, &ServerGui::faultFired);
    connect(simpleServer, &SimpleServer::clientsChanged, this, &ServerGui::showStatus);
    connect(simpleServer, &SimpleServer::listeningChanged, this, &ServerGui::showStatus);
    connect(simpleServer, &SimpleServer::clockAdvanced, this, &ServerGui::showStatus);
    connect(simpleServer, &SimpleServer::wasReset, this, &ServerGui::showStatus); // the clock
    connect(pausebutton, &QPushButton::toggled, this, &ServerGui::showPaused);
    connect(ratebox, &RateBox::refused, this, &ServerGui::showRefusedRate);
    // An applied rate drops the note about an earlier refused one; the empty string stands for no
    // note.
    connect(ratebox, &QSpinBox::valueChanged, this, [this] { showRefusedRate({}); });
}

// Gives, for example, "Listening on port 5000, clients connected: 2 (streams paused)". The control
// channel, the streams and a refused rate follow on lines of their own, each only when there is
// something to say.
void ServerGui::showStatus() {
    const QString listening = simpleServer->isListening()
                                  ? tr("Listening on port %1").arg(simpleServer->serverPort())
                                  : tr("Not listening (port %1)").arg(simpleServer->serverPort());
    QString text =
        tr("%1, clients connected: %2").arg(listening).arg(simpleServer->liveClients().size());
    if (pausebutton->isChecked())
        text += tr(" (streams paused)");
    if (const ControlServer* control = core.control())
        text += tr("\nControl channel on %1")
                    .arg(QString::fromLatin1(
                        HostPort::text(control->address().toString(), control->serverPort())));
    if (const QString streams = streamsText(); !streams.isEmpty())
        text += u'\n' + streams;
    if (!rateNote.isEmpty())
        text += u'\n' + rateNote;
    statusline->setText(text);
    keepStatusWhole();
}

void ServerGui::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    keepStatusWhole();
}

// Needed after a change of text and after a resize, since both alter how the line wraps. Only the
// height is constrained, so the width it was computed from stays as it is.
void ServerGui::keepStatusWhole() {
    // The status line wraps, and takes more lines the narrower the window is: the window may
    // not get lower than what its widgets need at the width it has.
    if (layout())
        setMinimumHeight(layout()->totalMinimumHeightForWidth(width()));
}

void ServerGui::showPaused(bool paused) {
    // Pressed at a glance, on any theme: the button says so and stands out from the window,
    // where the style draws buttons in the window's colours.
    pausebutton->setText(paused ? QStringLiteral("Paused - press to resume")
                                : QStringLiteral("Pause"));
    // A default palette sets no colours of its own, so giving it to the button brings back the
    // inherited ones.
    QPalette pressed;
    if (paused) {
        const QColor window = palette().color(QPalette::Window);
        pressed = palette();
        pressed.setColor(QPalette::Button, StateColours::pressed(window));
        pressed.setColor(QPalette::ButtonText, StateColours::pressedText(window));
    }
    pausebutton->setPalette(pressed); // released: the window's own again
    showStatus();
}

// An empty `typed` clears the note. On a refusal the box has already gone back, so its value is
// the rate in force: with 100 in force, typing 99999 gives a note ending in "100 ms stays in
// force".
void ServerGui::showRefusedRate(const QString& typed) {
    rateNote = typed.isEmpty() ? QString()
                               : tr("Rate %1 ms refused: %2 to %3 ms; %4 ms stays in force")
                                     .arg(typed)
                                     .arg(Datarate::minMs)
                                     .arg(Datarate::maxMs)
                                     .arg(ratebox->value());
    showStatus();
}

QString ServerGui::streamsText() const {
    QStringList parts;
    if (const ReplaySettings* replay = simpleServer->streamSettings().replay.get()) {
        const QString name = QFileInfo(replay->capture.path()).fileName();
        parts << (replay->capture.hasOffsets() ? tr("Replaying %1 (%2 records, %3x)")
                                                     .arg(name)
                                                     .arg(replay->capture.records())
                                                     .arg(QString::fromLatin1(replay->speed.text()))
                                               : tr("Replaying %1 (%2 lines, one every interval)")
                                                     .arg(name)
                                                     .arg(replay->capture.records()));
    }
    // Null unless the server runs on a virtual clock. The time is that of the last refresh, which
    // is why clockAdvanced and wasReset lead to showStatus().
    if (const VirtualClock* clock = simpleServer->virtualClock()) {
        QByteArray mjd;
        LineBuilder::appendFixed(mjd, LineBuilder::mjdFromMs(clock->nowMs()), 8, 0);
        parts << tr("Virtual clock: MJD %1").arg(QString::fromLatin1(mjd));
    }
    const StreamSettings& settings = simpleServer->streamSettings();
    // Compared with a default-constructed StreamSettings, so a seed given explicitly but equal to
    // the default is not mentioned.
    if (settings.seed != StreamSettings().seed)
        parts << tr("seed %1").arg(settings.seed);
    if (settings.ownWalks)
        parts << tr("walks of their own");
    return parts.join(QStringLiteral(", "));
}

ServerGui::~ServerGui() = default;

void ServerGui::newConnect(quint16 port) {
    logview->appendLine(tr("Client port %1 <span style=\"color:%2\">opened</span>\n")
                            .arg(QString::number(port), StateColours::opened(logBackground())));
}

void ServerGui::connectionClosed(quint16 port) {
    logview->appendLine(tr("Client port %1 <span style=\"color:%2\">closed</span>\n")
                            .arg(QString::number(port), StateColours::closed(logBackground())));
}

void ServerGui::faultFired(const FaultEvent& event) {
    // The colour goes in as a function, so it is looked up when the summary calls it and not
    // before.
    faultlog->fired(event, [this] { return StateColours::fault(logBackground()); });
}

QColor ServerGui::logBackground() const {
    // Base is the background of text views, which can differ from the Window colour used for the
    // header and the Pause button.
    return logview->palette().color(QPalette::Base);
}
