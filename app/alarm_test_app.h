#pragma once

#include <QApplication>

#include "exchange/socket_library.h"

// The application: sockets for its lifetime, and the main dialog as its only window.
class CzdvATMPOSAlarmTestApp : public QApplication {
    Q_OBJECT
  public:
    CzdvATMPOSAlarmTestApp(int& argc, char** argv);
    // Runs the main dialog modally; false, so the process ends when the dialog closes.
    bool InitInstance();

  private:
    zdv::SocketLibrary m_sockets;
};
