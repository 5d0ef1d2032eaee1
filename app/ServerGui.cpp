#include "ServerGui.h"

#include "ConnectionLog.h"
#include "ControlServer.h"
#include "MimeSourceFactory.h"
#include "ProgramVersion.h"
#include "SimpleServer.h"
#include "StateColours.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

ServerGui::ServerGui(quint16 port, int datarate, bool paused)
    : QWidget(nullptr), datarate(datarate) {
    setWindowTitle(QStringLiteral("ORVIX Test Server"));
    QIcon icon(MimeSourceFactory::pixmapFromMimeSource(QStringLiteral("orvix_w_txt.png")));
    if (!icon.isNull()) // with the small sizes drawn for title bars and task bars
        for (const QFileInfo& size : QDir(QStringLiteral(":/window-icon")).entryInfoList())
            icon.addFile(size.filePath());
    setWindowIcon(icon);
    setMinimumWidth(250);

    simpleserver = new SimpleServer(this, port);

    auto* box = new QVBoxLayout(this);

    auto* header = new QLabel(this);
    header->setText(tr("ORVIX Ethernet Server - Test App <span "
                       "style=\"color:%1\">%2</span><br>Connect with ORVIX on port "
                       "%3.<br>Not for public release.<br>Written by: Kelbrin")
                        .arg(StateColours::version(header->palette().color(QPalette::Window)),
                             QStringLiteral("v%1").arg(ProgramVersion::major),
                             QString::number(simpleserver->serverPort())));
    header->setTextFormat(Qt::RichText);
    header->setAlignment(Qt::AlignHCenter);
    header->setMargin(5);
    box->addWidget(header);

    logview = new ConnectionLog(this);
    box->addWidget(logview);

    auto* raterow = new QWidget(this);
    auto* rate = new QSpinBox(raterow);
    ratebox = rate;
    rate->setRange(Datarate::minMs, Datarate::maxMs);
    rate->setSingleStep(10);
    rate->setValue(datarate);
    // A typed value applies when typing ends, not digit by digit; the arrows apply at once.
    rate->setKeyboardTracking(false);
    simpleserver->setdatarate(datarate);

    auto* row = new QHBoxLayout(raterow);
    row->setContentsMargins(0, 0, 0, 0);
    auto* ratelabel = new QLabel(QStringLiteral("Output data rate (ms)"), raterow);
    row->addWidget(ratelabel);
    row->addWidget(rate);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(5);
    box->addWidget(raterow);

    auto* pause = new QPushButton(QStringLiteral("Pause"), this);
    pause->setCheckable(true);
    pausebutton = pause;
    box->addWidget(pause);

    auto* quit = new QPushButton(tr("Quit"), this);
    quitbutton = quit;
    box->addWidget(quit);

    // At the foot of the window, as status lines are: the controls above keep their places.
    statusline = new QLabel(this);
    statusline->setTextFormat(Qt::PlainText);
    box->addWidget(statusline);
    showStatus(0);

    box->setContentsMargins(5, 5, 5, 5);

    // The platform's quit keys, and Ctrl+Q where it has none (Windows).
    auto* quitKeys = new QAction(this);
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (!keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q)))
        keys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    quitKeys->setShortcuts(keys);
    addAction(quitKeys);

    connect(simpleserver, &SimpleServer::newConnect, this, &ServerGui::newConnect);
    connect(simpleserver, &SimpleServer::portClosed, this, &ServerGui::connectionClosed);
    connect(rate, &QSpinBox::valueChanged, simpleserver, &SimpleServer::setdatarate);
    connect(pause, &QPushButton::toggled, simpleserver, &SimpleServer::on_pause);
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    connect(quitKeys, &QAction::triggered, qApp, &QCoreApplication::quit);
    connect(simpleserver, &SimpleServer::clientsChanged, this, &ServerGui::showStatus);

    // As if the operator pressed it, through the connection made above.
    pause->setChecked(paused);
}

void ServerGui::connectControl(ControlServer& control) {
    connect(&control, &ControlServer::rateRequested, ratebox, &QSpinBox::setValue);
    connect(&control, &ControlServer::pauseRequested, pausebutton, &QPushButton::setChecked);
    connect(&control, &ControlServer::quitRequested, quitbutton, &QPushButton::click);
    controlport = control.serverPort();
    showStatus(int(simpleserver->liveClients().size()));
}

void ServerGui::showStatus(int clients) {
    QString text = tr("Listening on port %1, clients connected: %2")
                       .arg(simpleserver->serverPort())
                       .arg(clients);
    if (controlport)
        text += tr("\nControl channel on 127.0.0.1:%1").arg(controlport);
    statusline->setText(text);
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

QColor ServerGui::logBackground() const {
    return logview->palette().color(QPalette::Base);
}
