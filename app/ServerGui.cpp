#include "ServerGui.h"

#include "ControlServer.h"
#include "MimeSourceFactory.h"
#include "SimpleServer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

ServerGui::ServerGui(quint16 port, int datarate, bool paused)
    : QWidget(nullptr), datarate(datarate) {
    setWindowTitle(QStringLiteral("ORVIX Test Server"));
    setWindowIcon(MimeSourceFactory::pixmapFromMimeSource(QStringLiteral("orvix_w_txt.png")));
    setMinimumWidth(250);

    simpleserver = new SimpleServer(this, port);

    auto* box = new QVBoxLayout(this);

    auto* header = new QLabel(tr("ORVIX Ethernet Server - Test App <span "
                                 "style=\"color:#0000CC\">%1</span><br>Connect with ORVIX on port "
                                 "4242.<br>Not for public release.<br>Written by: Kelbrin")
                                  .arg(QStringLiteral("v4")),
                              this);
    header->setTextFormat(Qt::RichText);
    header->setAlignment(Qt::AlignHCenter);
    header->setMargin(5);
    box->addWidget(header);

    logview = new QTextEdit(this);
    logview->setReadOnly(true);
    logview->setAcceptRichText(true);
    box->addWidget(logview);

    auto* raterow = new QWidget(this);
    auto* rate = new QSpinBox(raterow);
    ratebox = rate;
    rate->setRange(SimpleServer::minDatarate, SimpleServer::maxDatarate);
    rate->setSingleStep(10);
    rate->setValue(datarate);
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

    connect(simpleserver, &SimpleServer::newConnect, this, &ServerGui::newConnect);
    connect(simpleserver, &SimpleServer::portClosed, this, &ServerGui::connectionClosed);
    connect(rate, &QSpinBox::valueChanged, simpleserver, &SimpleServer::setdatarate);
    connect(pause, &QPushButton::toggled, simpleserver, &SimpleServer::on_pause);
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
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
    // The header names the usual port; this line names the one in use.
    QString text = tr("Listening on port %1, clients connected: %2")
                       .arg(simpleserver->serverPort())
                       .arg(clients);
    if (controlport)
        text += tr(", control channel on 127.0.0.1:%1").arg(controlport);
    statusline->setText(text);
}

ServerGui::~ServerGui() = default;

void ServerGui::newConnect(quint16 port) {
    logview->append(tr("Client port %1 <span style=\"color:#009900\">opened</span>\n").arg(port));
}

void ServerGui::connectionClosed(quint16 port) {
    logview->append(tr("Client port %1 <span style=\"color:#AA0000\">closed</span>\n").arg(port));
}
